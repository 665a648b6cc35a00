#pragma once

#include "os/OutputFolder.h"
#include "os/Thread.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace recovery {

// Flushes of the output's file system shared by the workers that wait for one, made one at a
// time on a thread of the GroupFlush's own. A worker whose files are written asks for a flush,
// and any flush that starts after the ask covers it. The worker can go on copying while the flush
// runs and wait for it later: waited for at once, the flushes kept every worker idle for half
// of a run into ext4. Each worker flushing for itself waited for the others' writes too, and
// their flushes queued on the file system's journal one behind the other.
class GroupFlush {
public:
    // Flushes the file system of `folder` (OutputFolder::Sync), through a handle of its own.
    // Throws std::system_error when its thread cannot be made.
    explicit GroupFlush(const os::OutputFolder& folder);
    ~GroupFlush();  // makes the flushes asked for that are still to come, then ends its thread
    GroupFlush(const GroupFlush&) = delete;
    GroupFlush& operator=(const GroupFlush&) = delete;

    struct Ticket {
        std::uint64_t ask = 0;
        std::uint64_t failures = 0;  // flushes failed before the ask
    };
    // Asks for a flush that starts after this call, and returns at once.
    Ticket Ask();
    // Waits for the flush that covers `ticket`. False with the errno in *error when a flush
    // failed since the ask: that one, or a later one, which may concern the same files.
    bool Wait(const Ticket& ticket, int* error);
    // True when the flush that covers `ticket` has finished: Wait returns at once.
    bool Finished(const Ticket& ticket);

    const os::OutputFolder& Folder() const { return folder_; }

private:
    void Run();  // the flushing thread: flushes while asks wait for one

    os::OutputFolder folder_;
    std::mutex mutex_;
    std::condition_variable asked_;     // to the flushing thread
    std::condition_variable finished_;  // to the askers
    std::uint64_t asks_ = 0;            // asks so far
    std::uint64_t covered_ = 0;         // asks made before the last finished flush started
    std::uint64_t failures_ = 0;        // flushes that failed
    int error_ = 0;                     // of the last that failed
    bool ending_ = false;
    os::Thread thread_;  // last: starts once the rest is set
};

}  // namespace recovery
