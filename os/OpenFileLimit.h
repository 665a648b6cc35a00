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

    // Makes room in the process's table of descriptors for `more` beyond those open now (up to
    // the soft limit), before the threads that will open them start: the table grows as
    // descriptors past its end are opened, and each growth while other threads run waits until
    // every one of them has been off its CPU.
    static void Reserve(std::uint64_t more);
};

}  // namespace os
