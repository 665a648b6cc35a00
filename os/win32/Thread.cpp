#include "os/Thread.h"

#include <process.h>
#include <system_error>

#include <windows.h>

namespace os {

namespace {

// As much stack as a Linux thread gets by default, so that work runs alike on both. Windows
// frees a thread's stack without touching other processors, so it is not kept here.
constexpr unsigned kStackBytes = 8u << 20;

unsigned __stdcall Start(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return 0;
}

}  // namespace

struct Thread::State {
    std::function<void()> body;
    HANDLE handle = nullptr;
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
    state_->body = std::move(body);
    const std::uintptr_t handle =
        ::_beginthreadex(nullptr, kStackBytes, Start, &state_->body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) throw std::system_error(errno, std::generic_category(), "thread");
    state_->handle = reinterpret_cast<HANDLE>(handle);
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
    if (!state_ || state_->handle == nullptr) return;
    ::WaitForSingleObject(state_->handle, INFINITE);
    ::CloseHandle(state_->handle);
    state_->handle = nullptr;
}

}  // namespace os
