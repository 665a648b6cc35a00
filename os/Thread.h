#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace os {

// A thread on a stack this process keeps for its whole life, joined when it goes out of scope.
// The C library frees the stacks it makes itself as each thread ends (madvise, then munmap once
// its cache is full); when many threads end together, those calls flush the TLB of every CPU the
// process ran on, and the end of a parallel scan waits for them. A stack of our own is never
// handed back, so they do not happen.
class Thread {
public:
    Thread();
    // Starts `body` on a new thread; throws std::system_error when no thread can be made.
    explicit Thread(std::function<void()> body);
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread();

    // Waits for the body to return; does nothing when there is no thread or it was joined.
    void Join();

    // Starts `count` threads, the i-th running body(i). When the system refuses one, `refused`
    // runs, so that those started can end; they are joined, and the error goes on.
    static std::vector<Thread> StartAll(unsigned count, const std::function<void(unsigned)>& body,
                                        const std::function<void()>& refused) {
        std::vector<Thread> threads;
        threads.reserve(count);
        try {
            for (unsigned i = 0; i < count; ++i) threads.emplace_back([body, i] { body(i); });
        } catch (...) {
            refused();
            throw;
        }
        return threads;
    }

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace os
