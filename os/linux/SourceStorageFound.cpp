#include "os/linux/SourceStorageFound.h"

#include "os/linux/FuseDaemon.h"
#include "os/linux/LoopDevice.h"
#include "os/linux/MountTable.h"
#include "os/linux/Sysfs.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace os {

namespace fs = std::filesystem;

namespace {

// Steps from a folder down to a disk: a file system, a loop device, its file, the file system
// that file lies on, device mapper or md, a partition, its disk... Real stacks take a handful;
// only a chain built to loop or to wear the check out goes past this.
constexpr int maxDepth = 32;

bool IsFuse(const std::string& type) { return type == "fuse" || type == "fuseblk" || type.rfind("fuse.", 0) == 0; }

// One thing that stores another: a block device (by number) or a file (by st_dev and st_ino).
struct Storage {
    bool block = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

std::optional<Storage> StorageOf(const struct stat& st) {
    if (S_ISBLK(st.st_mode)) return Storage{true, st.st_rdev, 0};
    if (S_ISREG(st.st_mode)) return Storage{false, st.st_dev, st.st_ino};
    return std::nullopt;
}

// What backs loop device `device` (nothing for any other device): as the kernel holds it, asked
// through `node` or the node of that name under roots.dev, and as its sysfs path names it. Both,
// since a node may be missing and a path may be gone (" (deleted)") or, in another mount
// namespace, name something else: a step too many only refuses more.
std::vector<Storage> LoopBackings(const SystemRoots& roots, std::uint64_t device, std::string node) {
    const fs::path sysDevice = fs::path(roots.sys) / "dev" / "block" / Sysfs::DeviceNumberText(device);
    std::error_code ec;
    if (!fs::is_directory(sysDevice / "loop", ec)) return {};
    std::vector<Storage> backings;
    if (node.empty()) {
        const fs::path real = fs::canonical(sysDevice, ec);
        if (!ec) node = (fs::path(roots.dev) / real.filename()).string();
    }
    struct stat st {};
    if (!node.empty() && ::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device)
        if (const auto backing = LoopDevice::BackingOf(node))
            backings.push_back(backing->rdevice != 0 ? Storage{true, backing->rdevice, 0}
                                                     : Storage{false, backing->device, backing->inode});
    if (const auto path = Sysfs::ReadLine((sysDevice / "loop" / "backing_file").string()))
        if (::stat(path->c_str(), &st) == 0)
            if (const auto storage = StorageOf(st)) backings.push_back(*storage);
    return backings;
}

}  // namespace

struct SourceStorage::Found::Search {
    std::vector<MountTable::Entry> mounts;
    std::set<std::uint64_t> fileSystems;
    std::set<std::uint64_t> blocks;
    std::set<std::uint64_t> below;
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;
};

SourceStorage::Found::Found(const std::string& path, SystemRoots roots) : roots_(std::move(roots)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISBLK(st.st_mode)) {
        devices_.push_back(st.st_rdev);
        AddBelow(st.st_rdev, path, 0);
    } else if (S_ISREG(st.st_mode)) {
        files_.emplace_back(st.st_dev, st.st_ino);
    }
}

void SourceStorage::Found::AddBelow(std::uint64_t device, const std::string& node, int depth) {
    if (depth >= maxDepth) return;
    // A partition of a loop device lies in the loop device's file as well.
    if (const std::uint64_t disk = Sysfs::WholeDiskOf(roots_.sys, device)) return AddBelow(disk, "", depth + 1);
    for (const Storage& backing : LoopBackings(roots_, device, node)) {
        if (!backing.block) {
            if (!IsSourceFile(backing.device, backing.inode)) files_.emplace_back(backing.device, backing.inode);
        } else if (std::find(devices_.begin(), devices_.end(), backing.device) == devices_.end()) {
            devices_.push_back(backing.device);
            AddBelow(backing.device, "", depth + 1);
        }
    }
}

bool SourceStorage::Found::Related(std::uint64_t device, std::uint64_t source) const {
    return device == source || Sysfs::WholeDiskOf(roots_.sys, device) == source ||
           Sysfs::WholeDiskOf(roots_.sys, source) == device;
}

bool SourceStorage::Found::IsSourceDevice(std::uint64_t device) const {
    return std::any_of(devices_.begin(), devices_.end(), [&](std::uint64_t source) { return Related(device, source); });
}

bool SourceStorage::Found::IsSourceFile(std::uint64_t device, std::uint64_t inode) const {
    return std::find(files_.begin(), files_.end(), std::make_pair(device, inode)) != files_.end();
}

bool SourceStorage::Found::FileSystemOnSource(std::uint64_t device, int depth, Search& search) const {
    if (depth > maxDepth) return true;
    if (major(device) != 0) return BlockOnSource(device, depth, search);
    // A file system without a device of its own (FUSE, Btrfs, network, overlay...).
    if (!search.fileSystems.insert(device).second) return false;
    bool fuse = false;
    for (const MountTable::Entry& mount : search.mounts) {
        if (mount.device != device) continue;
        fuse = fuse || IsFuse(mount.type);
        struct stat st {};
        if (mount.source.empty() || mount.source[0] != '/' || ::stat(mount.source.c_str(), &st) != 0) continue;
        const auto storage = StorageOf(st);
        if (!storage) continue;
        if (storage->block ? BlockOnSource(storage->device, depth + 1, search)
                           : FileOnSource(storage->device, storage->inode, depth + 1, search))
            return true;
    }
    if (!fuse) return false;
    for (const struct stat& st : FuseDaemon::Holdings(device, roots_.proc)) {
        const bool onSource = S_ISDIR(st.st_mode)   ? FileSystemOnSource(st.st_dev, depth + 1, search)
                              : S_ISBLK(st.st_mode) ? BlockOnSource(st.st_rdev, depth + 1, search)
                                                    : FileOnSource(st.st_dev, st.st_ino, depth + 1, search);
        if (onSource) return true;
    }
    return false;
}

bool SourceStorage::Found::BlockOnSource(std::uint64_t device, int depth, Search& search) const {
    if (depth > maxDepth) return true;
    if (!search.blocks.insert(device).second) return false;
    return IsSourceDevice(device) || BelowOnSource(device, depth, search);
}

bool SourceStorage::Found::BelowOnSource(std::uint64_t device, int depth, Search& search) const {
    if (depth > maxDepth) return true;
    if (!search.below.insert(device).second) return false;
    // The disk of a partition is below it only for what the disk itself lies on: the partitions
    // beside this one are not.
    if (const std::uint64_t disk = Sysfs::WholeDiskOf(roots_.sys, device))
        if (BelowOnSource(disk, depth + 1, search)) return true;
    std::error_code ec;
    const fs::path slaves = fs::path(roots_.sys) / "dev" / "block" / Sysfs::DeviceNumberText(device) / "slaves";
    for (const auto& slave : fs::directory_iterator(slaves, ec)) {
        const auto number = Sysfs::ReadLine((slave.path() / "dev").string());
        if (number && BlockOnSource(Sysfs::ParseDeviceNumber(*number), depth + 1, search)) return true;
    }
    for (const Storage& backing : LoopBackings(roots_, device, ""))
        if (backing.block ? BlockOnSource(backing.device, depth + 1, search)
                          : FileOnSource(backing.device, backing.inode, depth + 1, search))
            return true;
    return false;
}

bool SourceStorage::Found::FileOnSource(std::uint64_t device, std::uint64_t inode, int depth, Search& search) const {
    if (depth > maxDepth) return true;
    if (!search.files.emplace(device, inode).second) return false;
    return IsSourceFile(device, inode) || FileSystemOnSource(device, depth + 1, search);
}

bool SourceStorage::Found::Holds(std::uint64_t folderDevice) const {
    if (devices_.empty() && files_.empty()) return false;
    Search search;
    search.mounts = MountTable::Read(roots_.mountInfo);
    return FileSystemOnSource(folderDevice, 0, search);
}

bool SourceStorage::Found::HoldsFolder(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return Holds(st.st_dev);
    const std::string parent = fs::path(path).lexically_normal().parent_path().string();
    if (::stat(parent.empty() ? "." : parent.c_str(), &st) == 0) return Holds(st.st_dev);
    return false;
}

}  // namespace os
