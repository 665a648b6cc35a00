#include "os/OpenFileLimit.h"

#include <windows.h>

namespace os {

namespace {

// Windows limits handles per process only by memory, at about 2^24.
constexpr std::uint64_t kHandles = 1u << 24;

}  // namespace

std::uint64_t OpenFileLimit::Raise() { return kHandles; }

std::uint64_t OpenFileLimit::Available() {
    DWORD open = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &open)) return kHandles / 2;
    return open < kHandles ? kHandles - open : 0;
}

// A process's handle table grows without holding up its threads.
void OpenFileLimit::Reserve(std::uint64_t more) { (void)more; }

}  // namespace os
