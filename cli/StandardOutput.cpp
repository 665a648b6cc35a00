/*
 * Passes text to stdout and keeps the first failure in one variable shared by all callers, so
 * later calls fail at once and Finish reports the original cause.
 */
#include "cli/StandardOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {
int firstError = 0;  // the errno of the first failed write or flush
}  // namespace

bool StandardOutput::Write(std::string_view text) {
    if (firstError != 0) return false;
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        // EIO stands in when errno was left at 0, since 0 here means no failure.
        firstError = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool StandardOutput::Flush() {
    if (firstError != 0) return false;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) firstError = errno != 0 ? errno : EIO;
    return firstError == 0;
}

bool StandardOutput::Finish() {
    if (Flush()) return true;
    std::fprintf(stderr, "vantreo-cli: cannot write to standard output: %s\n", std::strerror(firstError));
    return false;
}

}  // namespace cli
