#pragma once

#include <cstdint>

namespace os {

// The process's limit on open descriptors (RLIMIT_NOFILE), for work that holds many files open
// at once: the soft limit is often 1024, kept low for programs that still use select().
class OpenFileLimit {
public:
    // Raises the soft limit to the hard one (at most 1,048,576, the kernel's usual ceiling).
    // Returns the soft limit in force afterwards.
    static std::uint64_t Raise();

    // Descriptors that can still be opened: the soft limit less those open now.
    static std::uint64_t Available();
};

}  // namespace os
