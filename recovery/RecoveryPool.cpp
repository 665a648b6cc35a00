#include "recovery/RecoveryPool.h"

#include "ntfs/VolumeReader.h"
#include "os/FileDevice.h"
#include "os/OpenFileLimit.h"
#include "os/OutputFolder.h"
#include "os/Thread.h"
#include "recovery/ParallelScan.h"
#include "recovery/RecoveryPlan.h"
#include "recovery/Scanner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>

namespace recovery {

namespace {

// One chunk of records on its way: scanned by a worker, named on the calling thread, copied by
// the same worker, reported on the calling thread.
struct Chunk {
    enum class Stage { Scanned, Named, Copied };
    Stage stage = Stage::Scanned;
    std::vector<ScanRow> rows;
    std::vector<ntfs::RecordNumber> unreadable;
    std::vector<RecoveryPlace> places;      // one per row
    std::vector<RecoveryPlan::Look> looks;  // one per row: its unnumbered name, asked ahead
    std::vector<std::string> names;         // one per row, once named
    std::vector<RecoveryResult> results;
};

class Board {
public:
    Board(std::uint64_t chunks, std::uint64_t window) : chunks_(chunks), window_(window) {}

    // The next chunk to scan; false when there is none left, or the run stopped or failed.
    // `beforeWaiting` runs first (without the lock) when none can be given out yet: chunks are
    // given out only within the window of the last reported.
    bool Take(std::uint64_t* index, const std::function<void()>& beforeWaiting) {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return failed_ || next_ >= chunks_ || next_ < reported_ + window_; };
        if (!ready()) {
            lock.unlock();
            beforeWaiting();
            lock.lock();
        }
        changed_.wait(lock, ready);
        if (failed_ || next_ >= chunks_) return false;
        *index = next_++;
        return true;
    }
    void Scanned(std::uint64_t index, std::unique_ptr<Chunk> chunk) {
        std::lock_guard lock(mutex_);
        chunks_in_flight_[index] = std::move(chunk);
        changed_.notify_all();
    }
    // Waits for the names of a chunk this worker scanned: the chunk, which stays put and is the
    // worker's until it calls Copied; null when the run failed first.
    Chunk* WaitNamed(std::uint64_t index) {
        std::unique_lock lock(mutex_);
        Chunk* chunk = chunks_in_flight_.at(index).get();
        changed_.wait(lock, [&] { return failed_ || chunk->stage == Chunk::Stage::Named; });
        return failed_ ? nullptr : chunk;
    }
    void Copied(Chunk* chunk) { SetStage(chunk, Chunk::Stage::Copied); }
    void Named(Chunk* chunk) { SetStage(chunk, Chunk::Stage::Named); }

    // What the calling thread waits for: chunk `naming` scanned (returned to be named), or else
    // chunk `reporting` copied (`*done` set, the chunk handed over). False when neither will
    // come: every chunk given out is reported, or a worker failed.
    bool Next(std::uint64_t naming, std::uint64_t reporting, Chunk** toName, std::unique_ptr<Chunk>* done) {
        std::unique_lock lock(mutex_);
        *toName = nullptr;
        changed_.wait(lock, [&] {
            return failed_ || reporting >= chunks_ || At(naming, Chunk::Stage::Scanned) ||
                   At(reporting, Chunk::Stage::Copied);
        });
        if (failed_ || reporting >= chunks_) return false;
        if (Chunk* chunk = At(naming, Chunk::Stage::Scanned)) {
            *toName = chunk;
            return true;
        }
        auto it = chunks_in_flight_.find(reporting);
        *done = std::move(it->second);
        chunks_in_flight_.erase(it);
        reported_ = reporting + 1;
        changed_.notify_all();
        return true;
    }
    // No more chunks are given out; those given out still finish.
    void Stop() {
        std::lock_guard lock(mutex_);
        chunks_ = std::min(chunks_, next_);
        changed_.notify_all();
    }
    void Fail() {
        std::lock_guard lock(mutex_);
        failed_ = true;
        changed_.notify_all();
    }
    bool Failed() {
        std::lock_guard lock(mutex_);
        return failed_;
    }

private:
    Chunk* At(std::uint64_t index, Chunk::Stage stage) {
        auto it = chunks_in_flight_.find(index);
        return it != chunks_in_flight_.end() && it->second->stage == stage ? it->second.get() : nullptr;
    }
    void SetStage(Chunk* chunk, Chunk::Stage stage) {
        std::lock_guard lock(mutex_);
        chunk->stage = stage;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, std::unique_ptr<Chunk>> chunks_in_flight_;
    std::uint64_t chunks_;
    std::uint64_t window_;
    std::uint64_t next_ = 0;
    std::uint64_t reported_ = 0;
    bool failed_ = false;
};

// The folder part of a row's path: "/a/b" of "/a/b/name".
std::u16string FolderOf(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The name a row's file is stored under: "name", or "name:stream" for a named stream.
std::u16string Stored(const ScanRow& row, const RecoveryPlace& place) {
    return place.stream.empty() ? row.name : row.name + u":" + place.stream;
}

}  // namespace

unsigned RecoveryPool::Workers(unsigned requested, bool rotational) {
    if (requested != 0) return std::min(requested, 64u);
    if (rotational) return 1;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

bool RecoveryPool::Run(const OpenVolume& open, const os::OutputFolder& folder, std::u16string_view filterText,
                       RecoveryPlan& plan, const Options& options, const Configure& configure, const Report& report,
                       const Unreadable& unreadable, const Progress& progress, const StopRequested& stop) {
    std::unique_ptr<ntfs::VolumeReader> first = open();
    if (!first) return false;
    const std::uint64_t total = first->RecordCount();
    const std::uint64_t chunkRecords = std::max<std::uint64_t>(options.chunk, 1);
    const std::uint64_t chunks = (total + chunkRecords - 1) / chunkRecords;
    // Chunks start on read-ahead blocks: a worker's blocks then hold its own chunk's records,
    // which it reads again to copy the files.
    std::vector<std::uint64_t> starts(chunks + 1);
    for (std::uint64_t i = 0; i < chunks; ++i)
        starts[i] =
            std::min(total, ParallelScan::ChunkStart(*first, i, chunkRecords, os::FileDevice::kDefaultReadAheadBlock));
    starts[chunks] = total;
    // Every worker holds files and folders open. Under a low limit on descriptors fewer workers
    // each hold fewer, so that no file fails for want of one (EMFILE).
    const std::uint64_t descriptors = os::OpenFileLimit::Available();
    constexpr std::uint64_t leastPerWorker = 16;
    const std::uint64_t affordable = std::max<std::uint64_t>(1, descriptors / leastPerWorker);
    const unsigned workers = static_cast<unsigned>(
        std::clamp<std::uint64_t>(chunks, 1, std::min<std::uint64_t>(std::max(options.workers, 1u), affordable)));
    const auto perWorker = static_cast<std::size_t>(descriptors / workers);

    ClusterBitmap bitmap;
    GroupFlush flush(folder);
    const std::uint64_t window = 2 * std::uint64_t{workers};
    Board board(chunks, window);
    auto work = [&](std::unique_ptr<ntfs::VolumeReader> volume) {
        if (!volume) volume = open();
        if (!volume) return board.Fail();
        // The recoverer copies through the volume the scanner reads: it takes the volume over
        // at its first file, and keeps it as long as it lives, which is longer than the scanner.
        ntfs::VolumeReader& shared = *volume;
        os::OutputFolder target = folder;  // a handle of its own: a folder remembers names it numbered
        Recoverer recoverer([&volume] { return std::move(volume); }, target, false, Recoverer::WriteBack::Batch);
        recoverer.ShareBitmap(&bitmap);
        recoverer.ShareFlush(&flush);
        recoverer.LimitOpenFiles(perWorker, 2);
        if (configure) configure(recoverer);
        Scanner scanner(shared, filterText, &bitmap, options.scan);
        ScanRow row;
        // The records of this worker's chunk as the scan read them, for copying the files: read
        // again, they would cost a second pass over the records.
        const std::size_t recordSize = shared.fileRecordSize;
        std::vector<std::uint8_t> stored;
        std::vector<std::size_t> storedAt;  // per row: where its record lies in `stored`, or none
        constexpr std::size_t none = ~std::size_t{0};
        // Batches submitted and not yet collected, oldest first: one stays in flight while the
        // next is copied, so that its flush (where one is shared) runs meanwhile.
        struct Submitted {
            Chunk* chunk;
            std::vector<std::size_t> rows;  // the chunk's rows the batch holds, in the order given
            bool last;                      // the chunk's last batch: the chunk is done with it
        };
        std::deque<Submitted> submitted;
        auto collect = [&] {
            const Submitted& oldest = submitted.front();
            std::vector<RecoveryResult> settled = recoverer.Collect();
            for (std::size_t i = 0; i < oldest.rows.size() && i < settled.size(); ++i)
                oldest.chunk->results[oldest.rows[i]] = settled[i];
            if (oldest.last) board.Copied(oldest.chunk);
            submitted.pop_front();
        };
        auto collectAll = [&] {
            while (!submitted.empty()) collect();
        };
        for (std::uint64_t index; board.Take(&index, collectAll);) {
            auto scanned = std::make_unique<Chunk>();
            scanner.Restrict(starts[index], starts[index + 1]);
            stored.clear();
            storedAt.clear();
            for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;) {
                if (step == Scanner::Step::Unreadable) scanned->unreadable.push_back(row.record);
                if (step != Scanner::Step::Listed) continue;
                if (const std::uint8_t* raw = scanner.Stored(row.record)) {
                    storedAt.push_back(stored.size());
                    stored.insert(stored.end(), raw, raw + recordSize);
                } else {
                    storedAt.push_back(none);
                }
                scanned->places.push_back(
                    {options.keepFolders ? FolderOf(row.path) : std::u16string(), row.stream, row.sequence});
                scanned->rows.push_back(row);
            }
            // The folder is asked about the names here, on the workers: asked on the naming
            // thread, that would wait on the folder's lock while other workers name files in it.
            scanned->looks.reserve(scanned->rows.size());
            for (std::size_t i = 0; i < scanned->rows.size(); ++i)
                scanned->looks.push_back(
                    plan.LookAhead(scanned->places[i].folder, Stored(scanned->rows[i], scanned->places[i])));
            board.Scanned(index, std::move(scanned));
            Chunk* named = board.WaitNamed(index);
            if (!named) return;  // the run failed; the recoverer settles what it holds as it ends

            std::vector<std::size_t> order(named->rows.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            // Where streams go into their files, a named stream stays right after its file, in
            // disk order too, and in its file's batch.
            auto streamOfLast = [&](std::size_t i) {
                return target.NamedStreams() && i > 0 && !named->places[i].stream.empty() &&
                       named->rows[i].record == named->rows[i - 1].record;
            };
            if (options.diskOrder) {
                std::vector<std::uint64_t> where(named->rows.size());
                for (std::size_t i = 0; i < where.size(); ++i)
                    where[i] = streamOfLast(i) ? where[i - 1] : named->rows[i].firstCluster;
                std::stable_sort(order.begin(), order.end(),
                                 [&](std::size_t a, std::size_t b) { return where[a] < where[b]; });
            }
            named->results.assign(named->rows.size(), RecoveryResult{});
            std::vector<std::size_t> pending;  // rows whose files wait to be settled, in the order given
            auto submit = [&](bool last) {
                recoverer.Submit();
                submitted.push_back({named, std::move(pending), last});
                pending.clear();
                while (submitted.size() > 1 || recoverer.Collectable()) collect();
            };
            for (std::size_t k = 0; k < order.size(); ++k) {
                const std::size_t i = order[k];
                const ScanRow& file = named->rows[i];
                RecoveryResult& result = named->results[i];
                if (stop && stop()) {
                    result.reason = Reason::Stopped;
                    continue;
                }
                result = recoverer.RecoverAs(
                    file.record, file.name, named->names[i],
                    [&](std::uint64_t, std::uint64_t) { return !(stop && stop()); }, named->places[i],
                    storedAt[i] == none ? nullptr : stored.data() + storedAt[i]);
                if (result.pending) pending.push_back(i);
                if (recoverer.SettleDue() && !(k + 1 < order.size() && streamOfLast(order[k + 1]))) submit(false);
            }
            submit(true);
        }
        collectAll();
    };

    std::vector<os::Thread> threads = os::Thread::StartAll(
        workers, [&work, &first](unsigned i) { work(i == 0 ? std::move(first) : nullptr); },
        [&board] { board.Fail(); });  // the workers wait for names: failed, they stop at once

    bool stopping = false;
    Chunk* toName = nullptr;
    std::unique_ptr<Chunk> done;
    for (std::uint64_t naming = 0, reporting = 0; board.Next(naming, reporting, &toName, &done);) {
        if (!stopping && stop && stop()) {
            stopping = true;
            board.Stop();
        }
        if (toName) {
            // Names in record order: the worker that scanned the chunk waits for them.
            toName->names.reserve(toName->rows.size());
            for (std::size_t i = 0; i < toName->rows.size(); ++i) {
                const ScanRow& file = toName->rows[i];
                const RecoveryPlace& place = toName->places[i];
                toName->names.push_back(plan.Name(place.folder, Stored(file, place), toName->looks[i]));
            }
            board.Named(toName);
            ++naming;
            continue;
        }
        for (ntfs::RecordNumber record : done->unreadable) unreadable(record);
        for (std::size_t i = 0; i < done->rows.size(); ++i) {
            const RecoveryResult& result = done->results[i];
            plan.Done(done->places[i].folder, done->names[i], !result.fileName.empty());
            report(done->rows[i], done->places[i], result);
        }
        // A chunk is taken only within `window` chunks of the last reported, and looks ahead
        // after that; one batch more covers the chunk whose names are being done right now.
        plan.EndBatch(window + 2);
        done.reset();
        ++reporting;
        if (progress) progress(starts[reporting], total);
    }
    board.Stop();
    for (os::Thread& thread : threads) thread.Join();
    return !board.Failed();
}

}  // namespace recovery
