#include "recovery/GroupFlush.h"

#include "os/OutputFolder.h"

namespace recovery {

bool GroupFlush::Flush(os::OutputFolder& folder, int* error) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ask = ++asked_;
    while (covered_ < ask) {
        if (running_) {
            finished_.wait(lock);
            continue;
        }
        running_ = true;
        const std::uint64_t covering = asked_;
        lock.unlock();
        int flushError = 0;
        const bool ok = folder.Sync(&flushError);
        lock.lock();
        running_ = false;
        covered_ = covering;
        ok_ = ok;
        error_ = flushError;
        finished_.notify_all();
    }
    *error = error_;
    return ok_;
}

}  // namespace recovery
