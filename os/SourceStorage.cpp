/*
 * Tells whether writing to a folder's device would reach a scanned source. The constructor settles
 * once what the source is: block device numbers, plus device and inode for an image file. Holds
 * then compares the folder's device with these, first down through the sysfs device stack, then by
 * way of the mount table. Both are read afresh at each call, while the list of loop devices stays
 * as the constructor found it.
 */
#include "os/SourceStorage.h"

#include "os/Sysfs.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace os {

namespace fs = std::filesystem;

namespace {

constexpr int maxStackDepth = 8;  // device mapper over md over partitions, and so on

// A mount table field with its octal escapes ("\040" for a space) undone.
std::string Unescape(const std::string& field) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A backslash without three octal digits
        // after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace

SourceStorage::SourceStorage(const std::string& path, std::string sysRoot, std::string mountInfo)
    : sysRoot_(std::move(sysRoot)), mountInfo_(std::move(mountInfo)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISBLK(st.st_mode)) {
        // st_rdev is the device the node stands for; st_dev would be the file system the node lies
        // on.
        devices_.push_back(st.st_rdev);
        return;
    }
    if (!S_ISREG(st.st_mode)) return;
    image_ = true;
    imageDevice_ = st.st_dev;
    imageInode_ = st.st_ino;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(sysRoot_) / "block", ec)) {
        if (entry.path().filename().string().rfind("loop", 0) != 0) continue;
        auto backing = Sysfs::ReadLine((entry.path() / "loop" / "backing_file").string());
        struct stat b {};
        // Compared by device and inode, so a loop device set up through another path or a hard
        // link to the image is found too.
        if (!backing || ::stat(backing->c_str(), &b) != 0 || b.st_dev != st.st_dev || b.st_ino != st.st_ino) continue;
        if (auto dev = Sysfs::ReadLine((entry.path() / "dev").string()))
            if (const std::uint64_t number = Sysfs::ParseDeviceNumber(*dev)) devices_.push_back(number);
    }
}

// Sibling partitions are not related: with 8:1 as the source and 8:0 its disk, 8:0 and 8:1 match
// but 8:2 does not. With 8:0 as the source, all three match.
bool SourceStorage::Related(std::uint64_t device, std::uint64_t source) const {
    return device == source || Sysfs::WholeDiskOf(sysRoot_, device) == source ||
           Sysfs::WholeDiskOf(sysRoot_, source) == device;
}

bool SourceStorage::OnSourceDevice(std::uint64_t device, int depth) const {
    for (std::uint64_t source : devices_)
        if (Related(device, source)) return true;
    // Checked after the comparison: a device at depth 8 is still compared, but its slaves are not
    // visited.
    if (depth >= maxStackDepth) return false;
    std::error_code ec;
    const fs::path slaves = fs::path(sysRoot_) / "dev" / "block" / Sysfs::DeviceNumberText(device) / "slaves";
    for (const auto& slave : fs::directory_iterator(slaves, ec)) {
        auto dev = Sysfs::ReadLine((slave.path() / "dev").string());
        if (dev && OnSourceDevice(Sysfs::ParseDeviceNumber(*dev), depth + 1)) return true;
    }
    return false;
}

// A FUSE mount has an anonymous device number with no block device behind it in sysfs, so only the
// source field of its mount line can tie it to the storage.
bool SourceStorage::MountedFromSource(std::uint64_t folderDevice) const {
    std::ifstream table(mountInfo_);
    const std::string wanted = Sysfs::DeviceNumberText(folderDevice);
    for (std::string line; std::getline(table, line);) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream fields(line);
        std::string id, parent, number;
        fields >> id >> parent >> number;
        if (number != wanted) continue;
        // The number of optional fields varies, so the separator is searched for. Spaces inside
        // fields are escaped, so a path cannot imitate it.
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type, source;
        tail >> type >> source;
        struct stat st {};
        if (source.empty() || ::stat(Unescape(source).c_str(), &st) != 0) continue;
        if (image_ && S_ISREG(st.st_mode) && st.st_dev == imageDevice_ && st.st_ino == imageInode_) return true;
        if (S_ISBLK(st.st_mode) && OnSourceDevice(st.st_rdev, 0)) return true;
    }
    return false;
}

bool SourceStorage::Holds(std::uint64_t folderDevice) const {
    if (devices_.empty() && !image_) return false;
    return OnSourceDevice(folderDevice, 0) || MountedFromSource(folderDevice);
}

}  // namespace os
