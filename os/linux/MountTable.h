#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// The mounts a process sees, from its mountinfo file (/proc/self/mountinfo, /proc/<pid>/mountinfo).
class MountTable {
public:
    struct Entry {
        std::uint64_t device = 0;  // the st_dev of the files on it
        std::string mountPoint;    // as the process sees it, escapes undone
        std::string type;          // "ext4", "fuseblk", "fuse.faultfs"...
        std::string source;        // "/dev/loop3", an image file, "tmpfs"...
    };

    // Every entry of the file at `path`; none when it cannot be read.
    static std::vector<Entry> Read(const std::string& path);

    // A mount table field with its octal escapes ("\040" for a space) undone.
    static std::string Unescape(const std::string& field);
};

}  // namespace os
