#include "recovery/ParallelScan.h"

#include "ntfs/VolumeReader.h"
#include "os/FileDevice.h"
#include "os/Thread.h"
#include "recovery/ChunkPlan.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/FolderTable.h"
#include "recovery/MftFetch.h"
#include "recovery/PathResolver.h"
#include "recovery/Scanner.h"
#include "recovery/WorkerCount.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace recovery {

namespace {

struct Chunk {
    ParallelScan::Output out;
    std::uint64_t rows = 0;
    std::vector<ntfs::RecordNumber> unreadable;
    std::unique_ptr<ClaimMap> claims;  // of this chunk's files, when claims are collected
};

// Chunks ahead of the delivery that each worker may have scanned.
constexpr std::uint64_t chunksAheadPerThread = 8;

// Chunks done by the workers and not yet delivered, in a ring of slots. A worker takes the next
// chunk and fills its slot without a lock; the delivering thread waits only for the one slot it
// needs, and a worker only while a whole window of chunks is ahead of the delivery, so memory
// stays bounded however large the volume. (Each wait has a mutex and condition variable: the C++
// library's atomic wait lost a wake-up here. Each side stores its own flag before it reads the
// other's, all sequentially consistent, so a waiter is always either seen or told.)
class DeliveryRing {
public:
    DeliveryRing(std::uint64_t count, std::uint64_t window) : slots_(window), count_(count), window_(window) {}

    // The next chunk to scan, or false when the scan is over or stopped.
    bool Take(std::uint64_t* index) {
        const std::uint64_t next = next_.fetch_add(1);
        if (next >= count_ || stopped_) return false;
        if (next >= delivered_ + window_) {
            std::unique_lock lock(mutex_);
            ++workersWaiting_;
            ahead_.wait(lock, [&] { return stopped_ || next < delivered_ + window_; });
            --workersWaiting_;
            if (stopped_) return false;
        }
        *index = next;
        return true;
    }
    void Put(std::uint64_t index, Chunk chunk) {
        Slot& slot = slots_[index % window_];
        slot.chunk = std::move(chunk);
        slot.ready = true;
        if (deliveryWaitsFor_ == index) {
            std::lock_guard lock(mutex_);
            ready_.notify_one();
        }
    }
    // Waits for chunk `index`, the one after the last delivered; false when the scan was stopped first.
    bool Get(std::uint64_t index, Chunk* chunk) {
        Slot& slot = slots_[index % window_];
        if (!slot.ready) {
            std::unique_lock lock(mutex_);
            deliveryWaitsFor_ = index;
            ready_.wait(lock, [&] { return stopped_ || slot.ready; });
            deliveryWaitsFor_ = kNone;
            if (!slot.ready) return false;
        }
        *chunk = std::move(slot.chunk);
        slot.ready = false;
        delivered_ = index + 1;
        if (workersWaiting_ != 0) {
            std::lock_guard lock(mutex_);
            ahead_.notify_all();
        }
        return true;
    }
    void Stop() {
        stopped_ = true;
        std::lock_guard lock(mutex_);
        ahead_.notify_all();
        ready_.notify_all();
    }

private:
    struct Slot {
        Chunk chunk;
        std::atomic<bool> ready = false;
    };
    static constexpr std::uint64_t kNone = UINT64_MAX;

    std::vector<Slot> slots_;
    const std::uint64_t count_;
    const std::uint64_t window_;
    std::atomic<std::uint64_t> next_ = 0;
    std::atomic<std::uint64_t> delivered_ = 0;
    std::atomic<std::uint64_t> deliveryWaitsFor_ = kNone;
    std::atomic<unsigned> workersWaiting_ = 0;
    std::atomic<bool> stopped_ = false;
    std::mutex mutex_;
    std::condition_variable ahead_;
    std::condition_variable ready_;
};

}  // namespace

bool ParallelScan::Run(const OpenVolume& open, std::u16string_view filterText, unsigned threads, const Format& format,
                       const Deliver& deliver, std::uint64_t chunkRecords, const ScanOptions& options,
                       ClaimMap* claims) {
    return Run(
        open, filterText, threads, [&format](const ScanRow& row, Output& out) { format(row, out.text); },
        [&deliver](Output&& out, std::uint64_t rows, const std::vector<ntfs::RecordNumber>& unreadable,
                   std::uint64_t done,
                   std::uint64_t total) { return deliver(out.text, rows, unreadable, done, total); },
        chunkRecords, options, claims);
}

bool ParallelScan::Run(const OpenVolume& open, std::u16string_view filterText, unsigned threads,
                       const FormatMarked& format, const DeliverMarked& deliver, std::uint64_t chunkRecords,
                       const ScanOptions& options, ClaimMap* claims) {
    std::unique_ptr<ntfs::VolumeReader> first = open();
    if (!first) return false;
    const ChunkPlan plan(*first, chunkRecords, os::FileDevice::kDefaultReadAheadBlock);
    const std::uint64_t chunks = plan.Count();
    threads = WorkerCount::ForChunks(threads, chunks);

    ClusterBitmap bitmap;
    FolderTable folders(PathResolver::orphanFolder);  // each folder read once, whichever thread meets it first
    // Chunks are delivered in order, so one late worker (a dense chunk, a virtual CPU taken away)
    // holds the others back once they are a window ahead: a wide window lets them go on.
    DeliveryRing ring(chunks, chunksAheadPerThread * threads);
    std::atomic<bool> failed = false;
    std::atomic<bool> over = false;
    MftFetch fetch(*first);
    auto work = [&] {
        const std::unique_ptr<ntfs::VolumeReader> volume = open();
        if (!volume) {
            failed = true;
            ring.Stop();
            return;
        }
        Scanner scanner(*volume, filterText, &bitmap, options, &folders);
        ScanRow row;
        std::size_t lastText = 0;  // bytes of this worker's last chunk: the next one's are alike
        for (std::uint64_t index; ring.Take(&index);) {
            fetch.WaitForRecords(*volume->Device(), plan.First(index), plan.End(index));
            Chunk chunk;
            chunk.out.text.reserve(lastText + lastText / 4);
            // Each chunk keeps its own claims, without a lock shared with other threads.
            if (claims) chunk.claims = std::make_unique<ClaimMap>();
            scanner.CollectClaims(chunk.claims.get());
            scanner.Restrict(plan.First(index), plan.End(index));
            for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;) {
                if (step == Scanner::Step::Unreadable) {
                    chunk.unreadable.push_back(row.record);
                    if (row.damaged != Reason::None) chunk.out.damaged.push_back(row.record);
                }
                if (step != Scanner::Step::Listed) continue;
                format(row, chunk.out);
                ++chunk.rows;
            }
            lastText = chunk.out.text.size();
            ring.Put(index, std::move(chunk));
        }
    };

    os::Thread ahead([&] {
        bitmap.Prepare(*first);
        fetch.Run(over);
    });

    // `first` stays with the fetch and $Bitmap; every worker opens a volume of its own. Should
    // the system refuse one, those started stop as they do at the end.
    std::vector<os::Thread> workers = os::Thread::StartAll(
        threads, [&work](unsigned) { work(); },
        [&] {
            over = true;
            ring.Stop();
        });
    Chunk chunk;
    for (std::uint64_t index = 0; index < chunks && ring.Get(index, &chunk); ++index) {
        if (claims && chunk.claims) claims->Merge(std::move(*chunk.claims));
        if (!deliver(std::move(chunk.out), chunk.rows, chunk.unreadable, plan.End(index), plan.Total())) break;
    }
    over = true;
    ring.Stop();
    for (os::Thread& worker : workers) worker.Join();
    ahead.Join();
    return !failed;
}

}  // namespace recovery
