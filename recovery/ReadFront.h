#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace recovery {

// How far a reading thread has come through what it reads ahead for others, in its own unit
// (bytes, files): moved on by that one thread, waited for by any number of others. It only
// moves forward; MoveTo(UINT64_MAX) lets every waiter through.
class ReadFront {
public:
    void MoveTo(std::uint64_t at);
    bool Reached(std::uint64_t at) const { return at_ >= at; }
    void WaitFor(std::uint64_t at);

private:
    // A mutex and condition variable: the C++ library's atomic wait lost a wake-up here.
    std::mutex mutex_;
    std::condition_variable moved_;
    std::atomic<std::uint64_t> at_ = 0;  // read without the lock while it is far enough
};

}  // namespace recovery
