#include "recovery/ChunkStages.h"

#include <algorithm>
#include <optional>

namespace recovery {

ChunkStages::Task ChunkStages::Next(const RecoveryChunk* oldest, bool mayTake, std::uint64_t* index,
                                    const std::function<void()>& beforeWaiting) {
    std::unique_lock lock(mutex_);
    auto decide = [&]() -> std::optional<Task> {
        if (failed_) return Task::End;
        if (oldest && oldest->stage == RecoveryChunk::Stage::Named) return Task::Copy;
        if (mayTake && next_ < chunks_ && next_ < reported_ + window_) return Task::Scan;
        if (!oldest && next_ >= chunks_) return Task::End;
        return std::nullopt;
    };
    if (!decide()) {
        lock.unlock();
        beforeWaiting();
        lock.lock();
    }
    std::optional<Task> task;
    changed_.wait(lock, [&] { return (task = decide()).has_value(); });
    if (*task == Task::Scan) *index = next_++;
    return *task;
}

RecoveryChunk* ChunkStages::Scanned(std::unique_ptr<RecoveryChunk> chunk) {
    std::lock_guard lock(mutex_);
    RecoveryChunk* kept = chunk.get();
    inFlight_[chunk->index] = std::move(chunk);
    changed_.notify_all();
    return kept;
}

bool ChunkStages::NextForCaller(std::uint64_t naming, std::uint64_t reporting, RecoveryChunk** toName,
                                std::unique_ptr<RecoveryChunk>* done) {
    std::unique_lock lock(mutex_);
    *toName = nullptr;
    changed_.wait(lock, [&] {
        return failed_ || reporting >= chunks_ || At(naming, RecoveryChunk::Stage::Scanned) || Reportable(reporting);
    });
    if (failed_ || reporting >= chunks_) return false;
    if (RecoveryChunk* chunk = At(naming, RecoveryChunk::Stage::Scanned)) {
        *toName = chunk;
        return true;
    }
    auto it = inFlight_.find(reporting);
    *done = std::move(it->second);
    inFlight_.erase(it);
    reported_ = reporting + 1;
    changed_.notify_all();
    return true;
}

void ChunkStages::Fetched(RecoveryChunk* chunk) {
    std::lock_guard lock(mutex_);
    chunk->fetchDone = true;
    changed_.notify_all();
}

bool ChunkStages::Reportable(std::uint64_t index) {
    const RecoveryChunk* chunk = At(index, RecoveryChunk::Stage::Copied);
    return chunk && chunk->fetchDone;
}

RecoveryChunk* ChunkStages::WaitScanned(std::uint64_t index) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || index >= chunks_ || inFlight_.count(index) != 0; });
    if (failed_ || index >= chunks_) return nullptr;
    return inFlight_.at(index).get();
}

void ChunkStages::Stop() {
    std::lock_guard lock(mutex_);
    chunks_ = std::min(chunks_, next_);
    changed_.notify_all();
}

void ChunkStages::Fail() {
    std::lock_guard lock(mutex_);
    failed_ = true;
    for (auto& [index, chunk] : inFlight_) chunk->fetched.MoveTo(UINT64_MAX);
    changed_.notify_all();
}

bool ChunkStages::Failed() {
    std::lock_guard lock(mutex_);
    return failed_;
}

RecoveryChunk* ChunkStages::At(std::uint64_t index, RecoveryChunk::Stage stage) {
    auto it = inFlight_.find(index);
    return it != inFlight_.end() && it->second->stage == stage ? it->second.get() : nullptr;
}

void ChunkStages::SetStage(RecoveryChunk* chunk, RecoveryChunk::Stage stage) {
    std::lock_guard lock(mutex_);
    chunk->stage = stage;
    changed_.notify_all();
}

}  // namespace recovery
