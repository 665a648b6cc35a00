/*
 * Publishes a position under a mutex and blocks threads until it reaches theirs.
 */
#include "recovery/ReadFront.h"

namespace recovery {

void ReadFront::MoveTo(std::uint64_t at) {
    {
        // Without the lock, a waiter between its check and its sleep would miss the notify.
        std::lock_guard lock(mutex_);
        at_ = at;
    }
    moved_.notify_all();
}

void ReadFront::WaitFor(std::uint64_t at) {
    if (Reached(at)) return;
    std::unique_lock lock(mutex_);
    moved_.wait(lock, [&] { return at_ >= at; });
}

}  // namespace recovery
