#include "os/Thread.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Touches `bytes` of the stack below the caller and returns an address inside them.
__attribute__((noinline)) std::uintptr_t UseStack(std::size_t bytes) {
    std::vector<char> probe;  // keeps the frame from being folded away
    char* frame = static_cast<char*>(__builtin_alloca(bytes));
    std::memset(frame, 1, bytes);
    probe.push_back(frame[bytes - 1]);
    return reinterpret_cast<std::uintptr_t>(frame) + static_cast<std::uintptr_t>(probe.size());
}

TEST(Thread, RunsItsBodyOnAReusedStackAndJoinsWhenItGoes) {
    std::uintptr_t first = 0;
    std::uintptr_t second = 0;
    {
        os::Thread thread([&first] { first = UseStack(4u << 20); });  // half the stack, well past glibc's guard size
        thread.Join();
        thread.Join();  // a second join does nothing
    }
    {
        os::Thread moved;
        moved = os::Thread([&second] { second = UseStack(4u << 20); });
    }  // joined on the way out, so `second` is set
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // The stack given back by the first thread carried the second.
    const std::uintptr_t apart = first > second ? first - second : second - first;
    EXPECT_LT(apart, std::uintptr_t{8} << 20);
}

}  // namespace
