#pragma once

#include <cstdint>

namespace recovery {

// How many workers a run over a volume's chunks takes.
class WorkerCount {
public:
    // One per core, at most `most`.
    static unsigned PerCore(unsigned most = defaultMost);
    // `requested` (0: PerCore), never more than there are chunks, and at least one.
    static unsigned ForChunks(unsigned requested, std::uint64_t chunks);
    // The same, and no more than `descriptors` open files allow when each worker needs at least
    // `perWorker` of them: under a low limit fewer workers each hold fewer, so that no file fails
    // for want of one (EMFILE).
    static unsigned ForChunks(unsigned requested, std::uint64_t chunks, std::uint64_t descriptors,
                              std::uint64_t perWorker);

    static constexpr unsigned defaultMost = 16;
};

}  // namespace recovery
