#include "recovery/ParallelScan.h"

#include "ntfs/VolumeReader.h"
#include "recovery/Scanner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace recovery {

namespace {

struct Chunk {
    std::string out;
    std::uint64_t rows = 0;
    std::vector<ntfs::RecordNumber> unreadable;
};

// Chunks done by the workers and not yet delivered; workers wait while too many are ahead, so
// memory stays bounded however large the volume.
class Board {
public:
    explicit Board(std::uint64_t window) : window_(window) {}

    // The next chunk to scan, or false when the scan is over or stopped.
    bool Take(std::uint64_t count, std::uint64_t* index) {
        std::unique_lock lock(mutex_);
        ahead_.wait(lock, [&] { return stopped_ || next_ < delivered_ + window_; });
        if (stopped_ || next_ >= count) return false;
        *index = next_++;
        return true;
    }
    void Put(std::uint64_t index, Chunk chunk) {
        std::lock_guard lock(mutex_);
        done_.emplace(index, std::move(chunk));
        ready_.notify_all();
    }
    // Waits for chunk `index`; false when the scan was stopped first.
    bool Get(std::uint64_t index, Chunk* chunk) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || done_.count(index) != 0; });
        if (done_.count(index) == 0) return false;
        *chunk = std::move(done_[index]);
        done_.erase(index);
        delivered_ = index + 1;
        ahead_.notify_all();
        return true;
    }
    void Stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        ahead_.notify_all();
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ahead_;
    std::condition_variable ready_;
    std::map<std::uint64_t, Chunk> done_;
    std::uint64_t next_ = 0;
    std::uint64_t delivered_ = 0;
    std::uint64_t window_;
    bool stopped_ = false;
};

}  // namespace

bool ParallelScan::Run(const OpenVolume& open, std::u16string_view filterText, unsigned threads, const Format& format,
                       const Deliver& deliver, std::uint64_t chunkRecords, ClaimMap* claims) {
    std::unique_ptr<ntfs::VolumeReader> first = open();
    if (!first) return false;
    const std::uint64_t total = first->RecordCount();
    const std::uint64_t chunks = (total + chunkRecords - 1) / chunkRecords;
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(chunks, 1, threads));

    Board board(2 * threads);
    std::atomic<bool> failed = false;
    auto work = [&](std::unique_ptr<ntfs::VolumeReader> volume) {
        if (!volume) volume = open();
        if (!volume) {
            failed = true;
            board.Stop();
            return;
        }
        Scanner scanner(*volume, filterText);
        scanner.CollectClaims(claims);
        ScanRow row;
        for (std::uint64_t index; board.Take(chunks, &index);) {
            Chunk chunk;
            scanner.Restrict(index * chunkRecords, (index + 1) * chunkRecords);
            for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;) {
                if (step == Scanner::Step::Unreadable) chunk.unreadable.push_back(row.record);
                if (step != Scanner::Step::Listed) continue;
                format(row, chunk.out);
                ++chunk.rows;
            }
            board.Put(index, std::move(chunk));
        }
    };

    std::vector<std::thread> workers;
    workers.emplace_back(work, std::move(first));
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back(work, nullptr);

    Chunk chunk;
    for (std::uint64_t index = 0; index < chunks && board.Get(index, &chunk); ++index) {
        if (!deliver(chunk.out, chunk.rows, chunk.unreadable, std::min(total, (index + 1) * chunkRecords), total))
            break;
    }
    board.Stop();
    for (std::thread& worker : workers) worker.join();
    return !failed;
}

}  // namespace recovery
