#include "os/Thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

namespace os {

namespace {

// Stacks made so far and not in use. They are only ever reused, never unmapped: the set is as
// large as the most threads the process ran at once.
class StackPool {
public:
    static constexpr std::size_t kBytes = 8u << 20;  // the usual default stack limit

    static StackPool& Instance() {
        static StackPool* pool = new StackPool;  // never destroyed: threads may end after exit begins
        return *pool;
    }

    void* Take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                void* stack = free_.back();
                free_.pop_back();
                return stack;
            }
        }
        // Pages are committed only as the stack grows into them; the lowest page is the guard.
        void* stack = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED) return nullptr;
        mprotect(stack, static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), PROT_NONE);
        return stack;
    }

    void Give(void* stack) {
        std::lock_guard lock(mutex_);
        free_.push_back(stack);
    }

private:
    std::mutex mutex_;
    std::vector<void*> free_;
};

}  // namespace

struct Thread::State {
    std::function<void()> body;
    pthread_t id{};
    void* stack = nullptr;
    bool joined = false;

    static void* Start(void* self) {
        static_cast<State*>(self)->body();
        return nullptr;
    }
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
    state_->body = std::move(body);
    state_->stack = StackPool::Instance().Take();
    if (!state_->stack) throw std::system_error(errno, std::generic_category(), "no stack for a thread");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // The guard page is part of the block, so glibc's own guard is not added.
    pthread_attr_setstack(&attributes, state_->stack, StackPool::kBytes);
    const int error = pthread_create(&state_->id, &attributes, &State::Start, state_.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        StackPool::Instance().Give(state_->stack);
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    }
}

Thread::Thread() = default;

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
    if (this != &other) {
        Join();
        state_ = std::move(other.state_);
    }
    return *this;
}

Thread::~Thread() { Join(); }

void Thread::Join() {
    if (!state_ || state_->joined) return;
    pthread_join(state_->id, nullptr);
    state_->joined = true;
    StackPool::Instance().Give(state_->stack);
}

}  // namespace os
