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
    // system itself. A daemon is a process holding /dev/fuse open whose command line names a
    // path on that file system (its mount point). Empty when none is found: mounted from another
    // mount namespace, started with the mount point as an inherited descriptor, or not readable.
    static std::vector<struct stat> Holdings(std::uint64_t device, const std::string& procRoot = "/proc");
};

}  // namespace os
