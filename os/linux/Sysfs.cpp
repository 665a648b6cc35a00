/*
 * Reads block-device facts from sysfs, where dev/block/MAJOR:MINOR leads to a device's directory.
 * The other methods build on ReadLine and the two conversions between device numbers and their
 * text. Failures come back as nothing, 0 or false, so callers cannot tell a missing attribute from
 * an unreadable one.
 */
#include "os/linux/Sysfs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace os {

std::optional<std::string> Sysfs::ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::uint64_t Sysfs::ParseDeviceNumber(const std::string& text) {
    unsigned major = 0, minor = 0;
    char end = 0;
    // The %c catches trailing text: "8:17" converts two items and is accepted, "8:17x" converts
    // three and gives 0.
    if (std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &end) != 2) return 0;
    return makedev(major, minor);
}

std::string Sysfs::DeviceNumberText(std::uint64_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::uint64_t Sysfs::WholeDiskOf(const std::string& sysRoot, std::uint64_t device) {
    namespace fs = std::filesystem;
    const fs::path node = fs::path(sysRoot) / "dev" / "block" / DeviceNumberText(device);
    std::error_code ec;
    if (!fs::exists(node / "partition", ec)) return 0;
    // The entry is a symbolic link, and only its resolved path has the disk as parent: 8:17 may
    // resolve to .../sda/sda1, whose parent's dev file reads "8:16".
    const fs::path real = fs::canonical(node, ec);
    if (ec) return 0;
    auto parent = ReadLine((real.parent_path() / "dev").string());
    return parent ? ParseDeviceNumber(*parent) : 0;
}

bool Sysfs::OnRotationalStorage(const std::string& path, const std::string& sysRoot) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const std::uint64_t device = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    // The queue directory belongs to the whole disk, so a partition is looked up through its disk.
    const std::uint64_t disk = WholeDiskOf(sysRoot, device);
    const auto rotational =
        ReadLine(sysRoot + "/dev/block/" + DeviceNumberText(disk ? disk : device) + "/queue/rotational");
    return rotational && *rotational == "1";
}

}  // namespace os
