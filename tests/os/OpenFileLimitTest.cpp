#include "os/OpenFileLimit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace os {
namespace {

// Slots in this process's table of descriptors, as the kernel reports them.
std::uint64_t TableSize() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("FDSize:", 0) == 0) return std::stoull(line.substr(7));
    return 0;
}

std::size_t OpenNow() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

// The table is grown up front, for threads about to open many files, and nothing stays open.
TEST(OpenFileLimitTest, ReserveGrowsTheTableAndLeavesNothingOpen) {
    const std::uint64_t limit = OpenFileLimit::Raise();
    const std::uint64_t before = TableSize();
    ASSERT_GT(before, 0u) << "no FDSize in /proc/self/status";
    const std::uint64_t more = std::min<std::uint64_t>(4 * before, limit / 2);
    if (more <= before) GTEST_SKIP() << "the limit on descriptors (" << limit << ") leaves no room to grow";
    const std::size_t open = OpenNow();
    OpenFileLimit::Reserve(more);
    EXPECT_GE(TableSize(), more);
    EXPECT_EQ(OpenNow(), open);
}

}  // namespace
}  // namespace os
