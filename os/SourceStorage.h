#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// The storage a scanned source occupies, to refuse a target folder whose writes would land on
// it: files written there could take the very clusters being recovered.
class SourceStorage {
public:
    // Examines `path` (a block device or an image file) as it is now: the device itself, or the
    // image and the loop devices that <sysRoot>/block/loop*/loop/backing_file say it backs.
    // A path that cannot be examined holds nothing.
    explicit SourceStorage(const std::string& path, std::string sysRoot = "/sys",
                           std::string mountInfo = "/proc/self/mountinfo");

    // True when a file system on `folderDevice` (a folder's st_dev) writes onto the source:
    // it is a source device, a partition of one or the whole disk of one (directly or through
    // the devices it is built on, as device mapper lists them in slaves/), or it is a mount
    // whose source in the mount table is the image or such a device (an ntfs-3g FUSE mount).
    bool Holds(std::uint64_t folderDevice) const;

private:
    // The same device, a partition of `source`, or its whole disk.
    bool Related(std::uint64_t device, std::uint64_t source) const;
    bool OnSourceDevice(std::uint64_t device, int depth) const;
    bool MountedFromSource(std::uint64_t folderDevice) const;

    std::string sysRoot_;
    std::string mountInfo_;
    std::vector<std::uint64_t> devices_;  // block devices holding the source
    bool image_ = false;
    std::uint64_t imageDevice_ = 0;  // st_dev and st_ino of an image file
    std::uint64_t imageInode_ = 0;
};

}  // namespace os
