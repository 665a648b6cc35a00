#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace os {

// Where a FUSE file system keeps what it serves, as far as the system tells: the kernel knows
// only the daemon's channel, so the daemons are found among the processes, and what they hold
// stands for where the files written through them land.
class FuseDaemon {
public:
    // The files, folders and block devices that the daemons of FUSE file system `device` (an
    // st_dev) hold open, and the folders their command lines name; never anything on that file
    // system itself. A daemon is a process holding /dev/fuse open whose command line names the
    // mount point, by name as its mount table has it: absolute, relative to its folder, or, as a
    // daemon moves to / when it detaches, relative to any folder (the end of the mount point).
    // That last may take in a daemon of another mount point of the same last name, which only
    // adds to what is followed. Empty when none is found: out of sight (another PID namespace,
    // /proc entries of others not readable) or given its mount point as an inherited descriptor.
    static std::vector<struct stat> Holdings(std::uint64_t device, const std::string& procRoot = "/proc");
};

}  // namespace os
