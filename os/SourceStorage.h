#pragma once

#include "os/VolumePlacement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// Where the kernel's views of the system are read: the real ones, or a fake tree in tests.
struct SystemRoots {
    std::string sys = "/sys";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string proc = "/proc";  // the processes, for the daemons of FUSE file systems
    std::string dev = "/dev";    // device nodes, to ask a loop device what backs it
};

// The storage a scanned source occupies, to refuse a target folder whose writes would land on
// it: files written there could take the very clusters being recovered.
class SourceStorage {
public:
    // Examines `path` (a block device or an image file) as it is now: the device itself, or the
    // image; for a loop device (or a partition of one) also what backs it, down through loop
    // devices over loop devices to the file. A path that cannot be examined holds nothing.
    explicit SourceStorage(const std::string& path, SystemRoots roots = {});

    // True when writes to a file system on `folderDevice` (a folder's st_dev) land on the
    // source. That file system's storage is followed down by identity, never by name: a partition
    // to what its disk lies on, a block device to the devices device mapper and md list in
    // slaves/ and to the file or device behind a loop device; a file to the file system it lies on; a file
    // system without a device of its own to the image or device its mount table entry names,
    // and, for FUSE, to what its daemon holds (FuseDaemon). It holds when any step is a source
    // device, a partition of one or the whole disk of one, or the source image itself; and when
    // the chain goes deeper than a real one could, as it cannot then be told.
    //
    // On Windows `folderDevice` is an OutputFolder::DeviceId() (a volume serial number), and it
    // holds when the source is that volume or a disk that volume has an extent on.
    bool Holds(std::uint64_t folderDevice) const;

    // Holds for the file system that the folder `path` lies on, or would lie on once made in its
    // parent; false when neither can be examined (a create there would then say why).
    bool HoldsFolder(const std::string& path) const;

    // Whether `path` (a device, or a file on a file system) lies on rotational storage, where
    // reads in disk order beat reads at once; false where it cannot be told.
    static bool OnRotationalStorage(const std::string& path);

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
    VolumePlacement::Source placement_;   // Windows: what the source is, by volume name and disk extents
    std::vector<std::uint64_t> devices_;  // block devices holding the source; on Windows the serial
                                          // numbers of the volumes that lie on it
    std::vector<std::pair<std::uint64_t, std::uint64_t>> files_;  // st_dev and st_ino of image files
};

}  // namespace os
