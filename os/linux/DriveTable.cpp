#include "os/DriveTable.h"

#include "os/FileDevice.h"
#include "os/linux/Sysfs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace os {

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool IsFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The /dev name of a sysfs block entry: DEVNAME from its uevent, else the entry name with
// '!' standing for '/' (as in "cciss!c0d0").
std::string DevName(const fs::path& entry, std::string name) {
    std::ifstream uevent(entry / "uevent");
    for (std::string line; std::getline(uevent, line);)
        if (StartsWith(line, "DEVNAME=")) return line.substr(8);
    std::replace(name.begin(), name.end(), '!', '/');
    return name;
}

bool HasPartitions(const fs::path& disk) {
    std::error_code ec;
    for (const auto& child : fs::directory_iterator(disk, ec))
        if (IsFile(child.path() / "partition")) return true;
    return false;
}

// Fills a drive entry for a sysfs block entry, or returns false when it cannot hold a volume.
bool Describe(const fs::path& entry, const std::string& devRoot, DriveEntry* out) {
    const std::string name = entry.filename().string();
    // CD-ROMs (drive type 5) and RAM disks (type 6) are never offered.
    if (StartsWith(name, "sr") || StartsWith(name, "ram") || StartsWith(name, "zram")) return false;
    if (Sysfs::ReadLine((entry / "device" / "type").string()) == "5") return false;  // SCSI CD/DVD
    if (Sysfs::ReadLine((entry / "hidden").string()) == "1") return false;
    auto sectors = Sysfs::ReadLine((entry / "size").string());
    if (!sectors || sectors->empty() || *sectors == "0") return false;  // no medium, unused loop

    std::error_code ec;
    const fs::path real = fs::canonical(entry, ec);
    if (ec) return false;
    fs::path disk = real;
    if (IsFile(real / "partition")) {
        disk = real.parent_path();
        out->partition = std::atoi(Sysfs::ReadLine((real / "partition").string()).value_or("0").c_str());
    } else if (HasPartitions(real)) {
        return false;  // its partitions are offered instead
    }
    out->kind = Sysfs::ReadLine((disk / "removable").string()) == "1" ? DriveEntry::kRemovable : DriveEntry::kFixed;
    out->source = (fs::path(devRoot) / DevName(real, name)).string();
    out->offset = 0;
    out->length = std::strtoull(sectors->c_str(), nullptr, 10) * 512;  // sysfs counts 512-byte units
    out->image = false;
    out->deviceNumber = Sysfs::ParseDeviceNumber(Sysfs::ReadLine((real / "dev").string()).value_or(""));
    out->description = out->source;
    return true;
}

}  // namespace

std::uint32_t DriveTable::SystemLetters() { return 0; }

std::size_t DriveTable::AddBlockDevices(const std::string& sysRoot, const std::string& devRoot) {
    std::vector<fs::path> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "class" / "block", ec))
        names.push_back(entry.path());
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
        return NaturalLess(a.filename().string(), b.filename().string());
    });
    std::size_t added = 0;
    for (const fs::path& entry : names) {
        DriveEntry drive;
        if (!Describe(entry, devRoot, &drive)) continue;
        drive.letter = NextLetter();
        if (drive.letter == 0) break;
        entries_.push_back(std::move(drive));
        ++added;
    }
    return added;
}

}  // namespace os
