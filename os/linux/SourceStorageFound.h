#pragma once

#include "os/SourceStorage.h"
#include "os/linux/SystemRoots.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace os {

// The block devices and image files a source occupies on Linux, and the search from a folder's
// file system down to them.
class SourceStorage::Found {
public:
    // The device itself, or the image; for a loop device (or a partition of one) also what backs
    // it, down through loop devices over loop devices to the file.
    explicit Found(const std::string& path, SystemRoots roots = {});

    // `folderDevice` is a folder's st_dev. That file system's storage is followed down by identity,
    // never by name: a partition to what its disk lies on, a block device to the devices device
    // mapper and md list in slaves/ and to the file or device behind a loop device; a file to the
    // file system it lies on; a file system without a device of its own to the image or device
    // its mount table entry names, and, for FUSE, to what its daemon holds (FuseDaemon). It holds
    // when any step is a source device, a partition of one or the whole disk of one, or the source
    // image itself; and when the chain goes deeper than a real one could, as it cannot then be told.
    bool Holds(std::uint64_t folderDevice) const;
    bool HoldsFolder(const std::string& path) const;

private:
    struct Search;  // the steps taken by one Holds, so that a chain that loops ends

    // The same device, a partition of `source`, or its whole disk.
    bool Related(std::uint64_t device, std::uint64_t source) const;
    bool IsSourceDevice(std::uint64_t device) const;
    bool IsSourceFile(std::uint64_t device, std::uint64_t inode) const;
    // Adds the storage behind source device `device`: loop backings, down to a file.
    void AddBelow(std::uint64_t device, const std::string& node, int depth);

    bool FileSystemOnSource(std::uint64_t device, int depth, Search& search) const;
    bool BlockOnSource(std::uint64_t device, int depth, Search& search) const;
    bool BelowOnSource(std::uint64_t device, int depth, Search& search) const;
    bool FileOnSource(std::uint64_t device, std::uint64_t inode, int depth, Search& search) const;

    SystemRoots roots_;
    std::vector<std::uint64_t> devices_;                          // block devices holding the source
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files_;  // st_dev and st_ino of image files
};

}  // namespace os
