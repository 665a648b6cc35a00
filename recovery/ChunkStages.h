#pragma once

#include "recovery/RecoveryChunk.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace recovery {

// The chunks of a RecoveryPool in flight and the stage each has reached, for the workers, the
// calling thread and the disk-order reader to wait on. Chunks are given out only within
// `window` chunks of the last reported, so memory stays bounded however large the volume.
class ChunkStages {
public:
    ChunkStages(std::uint64_t chunks, std::uint64_t window) : chunks_(chunks), window_(window) {}

    // What a worker does next.
    enum class Task {
        Copy,  // its oldest chunk is named: copy it
        Scan,  // chunk *index is its to scan
        End,   // nothing left for it, or the run failed
    };
    // For a worker whose oldest chunk not yet copied is `oldest` (null for none), and that may
    // take another chunk to scan when `mayTake`. `beforeWaiting` runs first (without the lock)
    // when there is nothing to do yet.
    Task Next(const RecoveryChunk* oldest, bool mayTake, std::uint64_t* index,
              const std::function<void()>& beforeWaiting);
    // Hands a chunk just scanned over to be named; it stays where it is.
    RecoveryChunk* Scanned(std::unique_ptr<RecoveryChunk> chunk);
    void Named(RecoveryChunk* chunk) { SetStage(chunk, RecoveryChunk::Stage::Named); }
    void Copied(RecoveryChunk* chunk) { SetStage(chunk, RecoveryChunk::Stage::Copied); }
    // The disk-order reader is done with the chunk, and touches it no more.
    void Fetched(RecoveryChunk* chunk);

    // What the calling thread waits for: chunk `naming` scanned (returned to be named), or else
    // chunk `reporting` copied and fetched (`*done` set, the chunk handed over). False when neither will
    // come: every chunk given out is reported, or a worker failed.
    bool NextForCaller(std::uint64_t naming, std::uint64_t reporting, RecoveryChunk** toName,
                       std::unique_ptr<RecoveryChunk>* done);
    // For the disk-order reader: chunk `index` once scanned; null when it will never be (the
    // run was stopped before it was given out, or failed).
    RecoveryChunk* WaitScanned(std::uint64_t index);

    // No more chunks are given out; those given out still finish.
    void Stop();
    // Ends the run: every waiter is let go, and no disk-order front holds anyone up.
    void Fail();
    bool Failed();

private:
    RecoveryChunk* At(std::uint64_t index, RecoveryChunk::Stage stage);
    bool Reportable(std::uint64_t index);
    void SetStage(RecoveryChunk* chunk, RecoveryChunk::Stage stage);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::unique_ptr<RecoveryChunk>> inFlight_;
    std::uint64_t chunks_;
    std::uint64_t window_;
    std::uint64_t next_ = 0;
    std::uint64_t reported_ = 0;
    bool failed_ = false;
};

}  // namespace recovery
