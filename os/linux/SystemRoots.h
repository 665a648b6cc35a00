#pragma once

#include <string>

namespace os {

// Where the kernel's views of the system are read: the real ones, or a fake tree in tests.
struct SystemRoots {
    std::string sys = "/sys";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string proc = "/proc";  // the processes, for the daemons of FUSE file systems
    std::string dev = "/dev";    // device nodes, to ask a loop device what backs it
};

}  // namespace os
