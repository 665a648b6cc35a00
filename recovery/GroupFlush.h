#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os {
class OutputFolder;
}

namespace recovery {

// One flush of the output's file system at a time, shared by the workers that wait for one. A
// worker whose files are written asks for a flush, and any flush that starts after the ask
// covers it, whoever makes it. Each worker flushing for itself waited for the others' writes too,
// and their flushes queued on the file system's journal one behind the other.
class GroupFlush {
public:
    // Brings the file system of `folder` to storage (OutputFolder::Sync) with a flush that starts
    // after this call; false with the errno in *error when that flush failed.
    bool Flush(os::OutputFolder& folder, int* error);

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::uint64_t asked_ = 0;    // asks so far
    std::uint64_t covered_ = 0;  // asks made before the last finished flush started
    bool running_ = false;
    bool ok_ = true;  // of the last finished flush, which covers every ask up to covered_
    int error_ = 0;
};

}  // namespace recovery
