/*
 * Numbers each ask, and lets one thread sync for all asks made so far while the askers wait for
 * their number to be covered.
 */
#include "recovery/GroupFlush.h"

namespace recovery {

GroupFlush::GroupFlush(const os::OutputFolder& folder) : folder_(folder), thread_([this] { Run(); }) {}

GroupFlush::~GroupFlush() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    asked_.notify_all();
    thread_.Join();
}

GroupFlush::Ticket GroupFlush::Ask() {
    std::lock_guard lock(mutex_);
    const Ticket ticket{++asks_, failures_};
    asked_.notify_one();
    return ticket;
}

bool GroupFlush::Wait(const Ticket& ticket, int* error) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return covered_ >= ticket.ask; });
    *error = failures_ == ticket.failures ? 0 : error_;
    return failures_ == ticket.failures;
}

bool GroupFlush::Finished(const Ticket& ticket) {
    std::lock_guard lock(mutex_);
    return covered_ >= ticket.ask;
}

void GroupFlush::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        asked_.wait(lock, [&] { return ending_ || covered_ < asks_; });
        // Reached with nothing pending only when ending, so asks still open at destruction are
        // flushed first.
        if (covered_ >= asks_) return;
        // Fixed before the lock is dropped: if ask 6 arrives while a sync covering 5 runs, 5 < 6
        // starts another round.
        const std::uint64_t covering = asks_;
        lock.unlock();
        int error = 0;
        const bool ok = folder_.Sync(&error);
        lock.lock();
        // Moves on after a failure too, or waiters would hang; they learn of it from failures_.
        covered_ = covering;
        if (!ok) {
            ++failures_;
            error_ = error;
        }
        finished_.notify_all();
    }
}

}  // namespace recovery
