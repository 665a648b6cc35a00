#include "os/OpenFileLimit.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace os {

namespace {

constexpr rlim_t kCeiling = rlim_t{1} << 20;

std::uint64_t SoftLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? kCeiling : limit.rlim_cur;
}

// Descriptors open now, counted in /proc/self/fd; the limit itself when they cannot be counted.
std::uint64_t InUse() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return SoftLimit();
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;  // less the one reading the folder
}

}  // namespace

std::uint64_t OpenFileLimit::Raise() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        const rlim_t wanted = std::min(limit.rlim_max, kCeiling);
        if (limit.rlim_cur < wanted) {
            limit.rlim_cur = wanted;
            ::setrlimit(RLIMIT_NOFILE, &limit);  // on failure the old limit holds, and is reported
        }
    }
    return SoftLimit();
}

std::uint64_t OpenFileLimit::Available() {
    const std::uint64_t limit = SoftLimit(), used = InUse();
    return limit > used ? limit - used : 0;
}

void OpenFileLimit::Reserve(std::uint64_t more) {
    const std::uint64_t top = std::min(InUse() + more, SoftLimit());
    if (top < 2) return;
    // The table is never made smaller: one descriptor opened at the top and closed leaves it grown.
    const int any = ::open("/", O_PATH | O_CLOEXEC);
    if (any < 0) return;
    const int high = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(top - 1));
    if (high >= 0) ::close(high);
    ::close(any);
}

}  // namespace os
