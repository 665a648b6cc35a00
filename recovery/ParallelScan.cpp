#include "recovery/ParallelScan.h"

#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"
#include "os/FileDevice.h"
#include "os/Thread.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/FolderTable.h"
#include "recovery/PathResolver.h"
#include "recovery/Scanner.h"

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

// Chunks done by the workers and not yet delivered, in a ring of slots. A worker takes the next
// chunk and fills its slot without a lock; the delivering thread waits only for the one slot it
// needs, and a worker only while a whole window of chunks is ahead of the delivery, so memory
// stays bounded however large the volume. (Each wait has a mutex and condition variable: the C++
// library's atomic wait lost a wake-up here. Each side stores its own flag before it reads the
// other's, all sequentially consistent, so a waiter is always either seen or told.)
class Board {
public:
    Board(std::uint64_t count, std::uint64_t window) : slots_(window), count_(count), window_(window) {}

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

// How far from its start $MFT is in the cache: moved on by one thread, waited for by others.
// (A mutex and condition variable: the C++ library's atomic wait lost a wake-up here.)
class Front {
public:
    void MoveTo(std::uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            bytes_ = bytes;
        }
        moved_.notify_all();
    }
    bool Reached(std::uint64_t bytes) const { return bytes_ >= bytes; }
    void WaitFor(std::uint64_t bytes) {
        if (Reached(bytes)) return;
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return bytes_ >= bytes; });
    }

private:
    std::mutex mutex_;
    std::condition_variable moved_;
    std::atomic<std::uint64_t> bytes_ = 0;  // read without the lock while it is far enough
};

// $MFT's runs, read into the system's cache in order by one thread while the Front tells the
// workers how far it has come.
class MftFetch {
public:
    explicit MftFetch(const ntfs::VolumeReader& volume) : device_(*volume.Device()) {
        const ntfs::NonResidentAttribute* mft = volume.mftData ? volume.mftData->AsNonResident() : nullptr;
        const std::uint64_t cluster = volume.clusterSize;
        if (!mft || cluster == 0) return;
        std::uint64_t vcn = 0;
        for (std::size_t i = 0; i < mft->runs.Count(); ++i) {
            const ntfs::DataRun& run = *mft->runs.At(i);
            const auto lcn = static_cast<std::uint64_t>(run.lcn);
            // From a run out of order or beyond any device on, the workers read for themselves.
            if (run.startVcn != vcn || run.clusters > kFar / cluster || vcn > kFar / cluster) return;
            if (!run.Sparse() && lcn <= kFar / cluster)
                extents_.push_back({vcn * cluster, lcn * cluster, run.clusters * cluster});
            vcn += run.clusters;
        }
    }

    // Fetches the runs, moving `front` on as it goes, until done, `over`, or a part that cannot
    // be read; then lets all through.
    void Run(Front& front, const std::atomic<bool>& over) const {
        for (const Extent& e : extents_) {
            const bool read = device_.Fetch(e.at, e.bytes, [&](std::uint64_t done) {
                front.MoveTo(e.mft + done);
                return !over;
            });
            if (!read || over) break;
        }
        front.MoveTo(UINT64_MAX);
    }

    // Whether bytes [from, to) of $MFT are all in `device`'s cache already.
    bool Cached(const os::Device& device, std::uint64_t from, std::uint64_t to) const {
        for (const Extent& e : extents_) {
            if (from >= to) return true;
            if (from < e.mft) return false;  // a sparse run: the fetch tells when it is past it
            if (from - e.mft >= e.bytes) continue;
            const std::uint64_t end = std::min(to, e.mft + e.bytes);
            if (!device.Cached(e.at + (from - e.mft), end - from)) return false;
            from = end;
        }
        return from >= to;
    }

private:
    struct Extent {
        std::uint64_t mft = 0;  // byte of $MFT
        std::uint64_t at = 0;   // byte of the volume
        std::uint64_t bytes = 0;
    };
    static constexpr std::uint64_t kFar = UINT64_MAX / 2;

    os::Device& device_;
    std::vector<Extent> extents_;
};

}  // namespace

std::uint64_t ParallelScan::ChunkStart(const ntfs::VolumeReader& volume, std::uint64_t index, std::uint64_t chunk,
                                       std::uint64_t blockBytes) {
    const std::uint64_t nominal = index * chunk;
    const auto* mft = dynamic_cast<const ntfs::NonResidentAttribute*>(volume.mftData);
    const std::uint64_t recordSize = volume.fileRecordSize;
    const std::uint64_t clusterSize = volume.clusterSize;
    if (index == 0 || !mft || recordSize == 0 || clusterSize == 0 || blockBytes == 0) return nominal;
    const std::uint64_t at = nominal * recordSize;
    const std::uint64_t vcn = at / clusterSize;
    const ntfs::DataRun* run = nullptr;
    std::size_t lo = 0;
    for (std::size_t hi = mft->runs.Count(); lo < hi;) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (mft->runs.At(mid)->lastVcn < vcn)
            lo = mid + 1;
        else
            hi = mid;
    }
    run = mft->runs.At(lo);
    if (!run || run->Sparse() || vcn < run->startVcn) return nominal;
    const std::uint64_t lcn = static_cast<std::uint64_t>(run->lcn) + (vcn - run->startVcn);
    const std::uint64_t byte = lcn * clusterSize + at % clusterSize;
    const std::uint64_t shift = (blockBytes - byte % blockBytes) % blockBytes;
    if (shift % recordSize != 0 || shift / recordSize >= chunk) return nominal;
    if ((at + shift) / clusterSize > run->lastVcn) return nominal;
    return nominal + shift / recordSize;
}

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
    const std::uint64_t total = first->RecordCount();
    const std::uint64_t chunks = (total + chunkRecords - 1) / chunkRecords;
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    threads = static_cast<unsigned>(std::clamp<std::uint64_t>(chunks, 1, threads));

    // Chunks start on read-ahead blocks, so that no block is read by two threads.
    std::vector<std::uint64_t> starts(chunks + 1);
    for (std::uint64_t i = 0; i < chunks; ++i)
        starts[i] = std::min(total, ChunkStart(*first, i, chunkRecords, os::FileDevice::kDefaultReadAheadBlock));
    starts[chunks] = total;

    ClusterBitmap bitmap;
    FolderTable folders(PathResolver::orphanFolder);  // each folder read once, whichever thread meets it first
    // Chunks are delivered in order, so one late worker (a dense chunk, a virtual CPU taken away)
    // holds the others back once they are a window ahead: 8 chunks a thread instead of 2 took a
    // fifth to a third off the scan of 200,000 records.
    Board board(chunks, 8 * threads);
    std::atomic<bool> failed = false;
    Front front;
    std::atomic<bool> over = false;
    const std::uint64_t recordSize = first->fileRecordSize;
    const MftFetch fetch(*first);
    auto work = [&] {
        const std::unique_ptr<ntfs::VolumeReader> volume = open();
        if (!volume) {
            failed = true;
            board.Stop();
            return;
        }
        Scanner scanner(*volume, filterText, &bitmap, options, &folders);
        ScanRow row;
        std::size_t lastText = 0;  // bytes of this worker's last chunk: the next one's are alike
        for (std::uint64_t index; board.Take(&index);) {
            // Warm, a chunk need not wait for the fetch to tell that its records are cached.
            const std::uint64_t from = starts[index] * recordSize, to = starts[index + 1] * recordSize;
            if (!front.Reached(to) && !fetch.Cached(*volume->Device(), from, to)) front.WaitFor(to);
            Chunk chunk;
            chunk.out.text.reserve(lastText + lastText / 4);
            // Each chunk keeps its own claims, without a lock shared with other threads.
            if (claims) chunk.claims = std::make_unique<ClaimMap>();
            scanner.CollectClaims(chunk.claims.get());
            scanner.Restrict(starts[index], starts[index + 1]);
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
            board.Put(index, std::move(chunk));
        }
    };

    // From a cold disk, many threads reading chunks of $MFT each make the disk serve small
    // requests out of order. So one thread reads it from the start in large pieces, as a copy
    // would, and a chunk is scanned once its records are in the cache. Warm, that costs a look
    // into the cache for each piece, and each chunk's worker looks for itself rather than wait
    // for this thread to be given a CPU.
    os::Thread ahead([&] {
        bitmap.Prepare(*first);
        fetch.Run(front, over);
    });

    // `first` stays with the fetch and $Bitmap; every worker opens a volume of its own. Should
    // the system refuse one, those started stop as they do at the end.
    std::vector<os::Thread> workers = os::Thread::StartAll(
        threads, [&work](unsigned) { work(); },
        [&] {
            over = true;
            board.Stop();
        });
    Chunk chunk;
    for (std::uint64_t index = 0; index < chunks && board.Get(index, &chunk); ++index) {
        if (claims && chunk.claims) claims->Merge(std::move(*chunk.claims));
        if (!deliver(std::move(chunk.out), chunk.rows, chunk.unreadable, starts[index + 1], total)) break;
    }
    over = true;
    board.Stop();
    for (os::Thread& worker : workers) worker.Join();
    ahead.Join();
    return !failed;
}

}  // namespace recovery
