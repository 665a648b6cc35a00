#include "recovery/WorkerCount.h"

#include <algorithm>
#include <thread>

namespace recovery {

unsigned WorkerCount::PerCore(unsigned most) {
    return std::clamp(std::thread::hardware_concurrency(), 1u, std::max(most, 1u));
}

unsigned WorkerCount::ForChunks(unsigned requested, std::uint64_t chunks) {
    const unsigned wanted = requested == 0 ? PerCore() : requested;
    return static_cast<unsigned>(std::clamp<std::uint64_t>(chunks, 1, wanted));
}

unsigned WorkerCount::ForChunks(unsigned requested, std::uint64_t chunks, std::uint64_t descriptors,
                                std::uint64_t perWorker) {
    const std::uint64_t affordable = std::max<std::uint64_t>(1, descriptors / std::max<std::uint64_t>(perWorker, 1));
    return static_cast<unsigned>(std::min<std::uint64_t>(ForChunks(requested, chunks), affordable));
}

}  // namespace recovery
