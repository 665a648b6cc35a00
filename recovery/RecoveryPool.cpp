#include "recovery/RecoveryPool.h"

#include "ntfs/VolumeReader.h"
#include "os/FileDevice.h"
#include "os/OpenFileLimit.h"
#include "os/OutputFolder.h"
#include "os/Thread.h"
#include "recovery/ChunkPlan.h"
#include "recovery/ChunkStages.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/FolderTable.h"
#include "recovery/MftFetch.h"
#include "recovery/PathResolver.h"
#include "recovery/RecoveryPlan.h"
#include "recovery/WorkerCount.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <numeric>

namespace recovery {

namespace {

// Chunks in flight per worker: one it copies or that waits for its names, one it scans
// meanwhile, and one copied that waits for those before it to be reported.
constexpr std::uint64_t chunksPerWorker = 3;
// Chunks a worker holds scanned and not yet copied: one waiting for its names, one more.
constexpr std::size_t chunksHeldPerWorker = 2;
// How many batches of the plan a look stays good for beyond the pool's window: a chunk is
// taken only within the window of the last reported and looks ahead after that, and one batch
// more covers the chunk whose names are being done right now.
constexpr std::uint64_t lookSpanBeyondWindow = 2;
// Files and folders each worker must be able to hold open for it to be worth starting.
constexpr std::uint64_t leastDescriptorsPerWorker = 16;
// In disk order, clusters of files this close after those before them are read together, the
// gap too: what the system reads ahead of a read on such a disk anyway.
constexpr std::uint64_t diskOrderGap = os::FileDevice::kDefaultReadAheadBlock;
// Descriptors beyond the workers' that the run opens: volumes, the reader's, the flush's.
constexpr std::uint64_t spareDescriptors = 64;
// Batches a worker holds open at once: one submitted while the next is filled.
constexpr std::size_t batchesPerWorker = 2;

// The name a row's file is stored under: "name", or "name:stream" for a named stream.
std::u16string Stored(const ScanRow& row, const RecoveryPlace& place) {
    return place.stream.empty() ? row.name : row.name + u":" + place.stream;
}

// What the threads of one run share.
struct Shared {
    Shared(const RecoveryPool::OpenVolume& openVolume, const os::OutputFolder& outputFolder, std::u16string_view filter,
           RecoveryPlan& namePlan, const RecoveryPool::Options& runOptions, RecoveryPool::Listener& runListener,
           const ChunkPlan& chunkPlan, ChunkStages& chunkStages, MftFetch& mftFetch)
        : open(openVolume),
          folder(outputFolder),
          filterText(filter),
          plan(namePlan),
          options(runOptions),
          listener(runListener),
          chunks(chunkPlan),
          stages(chunkStages),
          mft(mftFetch) {}
    const RecoveryPool::OpenVolume& open;
    const os::OutputFolder& folder;
    std::u16string_view filterText;
    RecoveryPlan& plan;
    const RecoveryPool::Options& options;
    RecoveryPool::Listener& listener;
    const ChunkPlan& chunks;
    ChunkStages& stages;
    MftFetch& mft;
    ClusterBitmap bitmap;
    FolderTable folders{PathResolver::orphanFolder};
    GroupFlush flush{folder};
    std::size_t descriptorsPerWorker = 0;
};

// One worker: scans chunks, and copies the files of each once the calling thread has named them.
class PoolWorker {
public:
    explicit PoolWorker(Shared& shared) : s_(shared) {}
    void Run();

private:
    // A batch submitted and not yet collected; one stays in flight while the next is copied, so
    // that its flush (where one is shared) runs meanwhile.
    struct Submitted {
        RecoveryChunk* chunk;
        std::vector<std::size_t> rows;  // the chunk's rows the batch holds, in the order given
        bool last;                      // the chunk's last batch: the chunk is done with it
    };

    void Work(Recoverer& recoverer, Scanner& scanner);
    std::unique_ptr<RecoveryChunk> Scan(Scanner& scanner, std::uint64_t index);
    // Keeps a listed row and its record as the scan read it.
    void Keep(RecoveryChunk& chunk, const Scanner& scanner, const ScanRow& row) const;
    void Copy(Recoverer& recoverer, RecoveryChunk& chunk);
    void CopyFile(Recoverer& recoverer, RecoveryChunk& chunk, std::size_t row, std::size_t position);
    // Whether the file's clusters are in the cache already: then it need not wait for the reader.
    bool Cached(const ScanRow& file) const;
    void Submit(Recoverer& recoverer, RecoveryChunk& chunk, bool last);
    void Collect(Recoverer& recoverer);
    void CollectAll(Recoverer& recoverer);
    bool StopRequested() const { return s_.listener.StopRequested(); }
    // Whether row `i` is a named stream of the file of the row before it, which it goes into
    // where the target keeps named streams.
    bool StreamOfLast(const RecoveryChunk& chunk, std::size_t i) const {
        return s_.folder.NamedStreams() && i > 0 && !chunk.places[i].stream.empty() &&
               chunk.rows[i].record == chunk.rows[i - 1].record;
    }

    Shared& s_;
    std::unique_ptr<ntfs::VolumeReader> volume_;  // until the recoverer takes it over
    ntfs::VolumeReader* scanned_ = nullptr;       // that volume, which the scanner reads
    std::deque<RecoveryChunk*> held_;             // scanned and not yet copied, oldest first
    std::deque<Submitted> submitted_;             // oldest first
    std::vector<std::size_t> pending_;            // rows whose files wait to be settled, in the order given
    std::vector<std::uint8_t> spare_;             // room for a chunk's records, from the last one copied
};

void PoolWorker::Run() {
    volume_ = s_.open();
    if (!volume_) return s_.stages.Fail();
    // The recoverer copies through the volume the scanner reads: it takes the volume over at its
    // first file, and keeps it as long as it lives, which is longer than the scanner.
    scanned_ = volume_.get();
    os::OutputFolder target = s_.folder;  // a handle of its own: a folder remembers names it numbered
    Recoverer recoverer([this] { return std::move(volume_); }, target, false, Recoverer::WriteBack::Batch);
    recoverer.ShareBitmap(&s_.bitmap);
    recoverer.ShareFlush(&s_.flush);
    recoverer.LimitOpenFiles(s_.descriptorsPerWorker, batchesPerWorker);
    s_.listener.Configure(recoverer);
    Scanner scanner(*scanned_, s_.filterText, &s_.bitmap, s_.options.scan, &s_.folders);
    Work(recoverer, scanner);
    CollectAll(recoverer);
}

void PoolWorker::Work(Recoverer& recoverer, Scanner& scanner) {
    // A worker goes on scanning its next chunk while the last waits for its names.
    for (;;) {
        std::uint64_t index = 0;
        const ChunkStages::Task task =
            s_.stages.Next(held_.empty() ? nullptr : held_.front(), held_.size() < chunksHeldPerWorker, &index,
                           [&] { CollectAll(recoverer); });
        // Done, or the run failed: the recoverer settles what it holds as it ends.
        if (task == ChunkStages::Task::End) return;
        if (task == ChunkStages::Task::Scan) {
            held_.push_back(s_.stages.Scanned(Scan(scanner, index)));
            continue;
        }
        RecoveryChunk* chunk = held_.front();
        held_.pop_front();
        Copy(recoverer, *chunk);
    }
}

std::unique_ptr<RecoveryChunk> PoolWorker::Scan(Scanner& scanner, std::uint64_t index) {
    auto chunk = std::make_unique<RecoveryChunk>();
    chunk->index = index;
    chunk->stored = std::move(spare_);
    chunk->stored.clear();
    s_.mft.WaitForRecords(*scanned_->Device(), s_.chunks.First(index), s_.chunks.End(index));
    scanner.Restrict(s_.chunks.First(index), s_.chunks.End(index));
    ScanRow row;
    for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;) {
        if (step == Scanner::Step::Unreadable) chunk->unreadable.emplace_back(row.record, row.damaged != Reason::None);
        if (step == Scanner::Step::Listed) Keep(*chunk, scanner, row);
    }
    // The folder is asked about the names here, on the workers: asked on the naming thread, that
    // would wait on the folder's lock while other workers name files in it.
    chunk->looks.reserve(chunk->rows.size());
    for (std::size_t i = 0; i < chunk->rows.size(); ++i)
        chunk->looks.push_back(s_.plan.LookAhead(chunk->places[i].folder, Stored(chunk->rows[i], chunk->places[i])));
    chunk->fetchDone = !s_.options.diskOrder;
    chunk->order.resize(chunk->rows.size());
    std::iota(chunk->order.begin(), chunk->order.end(), std::size_t{0});
    if (s_.options.diskOrder) {
        // A named stream that goes into its file stays right after it, in disk order too.
        std::vector<std::uint64_t> where(chunk->rows.size());
        for (std::size_t i = 0; i < where.size(); ++i)
            where[i] = StreamOfLast(*chunk, i) ? where[i - 1] : chunk->rows[i].firstCluster;
        std::stable_sort(chunk->order.begin(), chunk->order.end(),
                         [&](std::size_t a, std::size_t b) { return where[a] < where[b]; });
    }
    return chunk;
}

bool PoolWorker::Cached(const ScanRow& file) const {
    const os::Device& device = *scanned_->Device();
    return std::all_of(file.clusters.begin(), file.clusters.end(),
                       [&device](const auto& range) { return device.Cached(range.first, range.second - range.first); });
}

void PoolWorker::Keep(RecoveryChunk& chunk, const Scanner& scanner, const ScanRow& row) const {
    // In disk order the copy waits for the disk, not for the records, which the fetch of $MFT
    // left in the cache: the larger chunks keep none.
    const std::uint8_t* raw = s_.options.diskOrder ? nullptr : scanner.Stored(row.record);
    if (raw) {
        chunk.storedAt.push_back(chunk.stored.size());
        chunk.stored.insert(chunk.stored.end(), raw, raw + scanned_->fileRecordSize);
    } else {
        chunk.storedAt.push_back(RecoveryChunk::none);
    }
    chunk.places.push_back(
        {s_.options.keepFolders ? PathResolver::FolderOf(row.path) : std::u16string(), row.stream, row.sequence});
    chunk.rows.push_back(row);
}

void PoolWorker::Copy(Recoverer& recoverer, RecoveryChunk& chunk) {
    chunk.results.assign(chunk.rows.size(), RecoveryResult{});
    for (std::size_t position = 0; position < chunk.order.size(); ++position)
        CopyFile(recoverer, chunk, chunk.order[position], position);
    // The records go back to this worker's next scan: only the chunks it holds keep theirs.
    spare_ = std::move(chunk.stored);
    chunk.stored = {};
    Submit(recoverer, chunk, true);
}

void PoolWorker::CopyFile(Recoverer& recoverer, RecoveryChunk& chunk, std::size_t i, std::size_t position) {
    const ScanRow& file = chunk.rows[i];
    RecoveryResult& result = chunk.results[i];
    if (StopRequested()) {
        result.reason = Reason::Stopped;
        return;
    }
    if (s_.options.diskOrder && !chunk.fetched.Reached(position + 1) && !Cached(file))
        chunk.fetched.WaitFor(position + 1);
    result = recoverer.RecoverAs(
        file.record, file.name, chunk.names[i], [this](std::uint64_t, std::uint64_t) { return !StopRequested(); },
        chunk.places[i], chunk.storedAt[i] == RecoveryChunk::none ? nullptr : chunk.stored.data() + chunk.storedAt[i]);
    if (result.pending) pending_.push_back(i);
    // A named stream that goes into this file comes next, in this file's batch.
    const bool streamNext = position + 1 < chunk.order.size() && StreamOfLast(chunk, chunk.order[position + 1]);
    if (recoverer.SettleDue() && !streamNext) Submit(recoverer, chunk, false);
}

void PoolWorker::Submit(Recoverer& recoverer, RecoveryChunk& chunk, bool last) {
    recoverer.Submit();
    submitted_.push_back({&chunk, std::move(pending_), last});
    pending_.clear();
    while (submitted_.size() > 1 || recoverer.Collectable()) Collect(recoverer);
}

void PoolWorker::Collect(Recoverer& recoverer) {
    const Submitted& oldest = submitted_.front();
    std::vector<RecoveryResult> settled = recoverer.Collect();
    for (std::size_t i = 0; i < oldest.rows.size() && i < settled.size(); ++i)
        oldest.chunk->results[oldest.rows[i]] = settled[i];
    if (oldest.last) s_.stages.Copied(oldest.chunk);
    submitted_.pop_front();
}

void PoolWorker::CollectAll(Recoverer& recoverer) {
    while (!submitted_.empty()) Collect(recoverer);
}

// Reads a chunk's files into the system's cache in the order the workers copy them, telling
// them through the chunk's front. Files whose clusters lie close together are read in one go,
// the gaps between them too: on a disk that seeks, reading past a small gap costs less than a seek.
void FetchChunk(RecoveryChunk& chunk, os::Device& device, const std::function<bool()>& stop) {
    std::uint64_t from = 0, to = 0;  // the stretch of the volume to read next
    std::size_t covered = 0;         // files of `order` that lie wholly before `to`
    auto read = [&] {
        if (to > from && !stop()) device.Fetch(from, to - from, [&stop](std::uint64_t) { return !stop(); });
        chunk.fetched.MoveTo(covered);
        from = to = 0;
    };
    for (std::size_t position = 0; position < chunk.order.size(); ++position) {
        for (const auto& [begin, end] : chunk.rows[chunk.order[position]].clusters) {
            if (to > from && (begin < from || begin > to + diskOrderGap)) read();
            if (to == from) from = begin;
            to = std::max(to, end);
        }
        covered = position + 1;
    }
    read();
}

// On storage whose seeks cost more than its transfers: reads each chunk's files into the
// system's cache, chunk after chunk, so that the disk is read in the order of its clusters
// however many workers write the files.
void ReadInDiskOrder(Shared& s, os::Device& device) {
    const std::function<bool()> stop = [&s] { return s.listener.StopRequested(); };
    for (std::uint64_t index = 0;; ++index) {
        RecoveryChunk* chunk = s.stages.WaitScanned(index);
        if (!chunk) return;
        FetchChunk(*chunk, device, stop);
        s.stages.Fetched(chunk);
    }
}

// The run on the calling thread: names each chunk's files in record order as it is scanned,
// and reports each chunk's files in record order once they are copied.
class PoolRun {
public:
    PoolRun(Shared& shared, std::uint64_t window) : s_(shared), window_(window) {}
    void Run();

private:
    void Name(RecoveryChunk& chunk);
    void Report(RecoveryChunk& chunk);

    Shared& s_;
    std::uint64_t window_;
    bool stopping_ = false;
};

void PoolRun::Run() {
    RecoveryChunk* toName = nullptr;
    std::unique_ptr<RecoveryChunk> done;
    for (std::uint64_t naming = 0, reporting = 0; s_.stages.NextForCaller(naming, reporting, &toName, &done);) {
        if (!stopping_ && s_.listener.StopRequested()) {
            stopping_ = true;
            s_.stages.Stop();
        }
        if (toName) {
            Name(*toName);
            ++naming;
            continue;
        }
        Report(*done);
        done.reset();
        ++reporting;
        s_.listener.Progress(s_.chunks.End(reporting - 1), s_.chunks.Total());
    }
}

void PoolRun::Name(RecoveryChunk& chunk) {
    // Names in record order: the worker that scanned the chunk waits for them.
    chunk.names.reserve(chunk.rows.size());
    for (std::size_t i = 0; i < chunk.rows.size(); ++i) {
        const RecoveryPlace& place = chunk.places[i];
        chunk.names.push_back(s_.plan.Name(place.folder, Stored(chunk.rows[i], place), chunk.looks[i]));
    }
    s_.stages.Named(&chunk);
}

void PoolRun::Report(RecoveryChunk& chunk) {
    for (const auto& [record, headerless] : chunk.unreadable) s_.listener.Unreadable(record, headerless);
    for (std::size_t i = 0; i < chunk.rows.size(); ++i) {
        const RecoveryResult& result = chunk.results[i];
        s_.plan.Done(chunk.places[i].folder, chunk.names[i], !result.fileName.empty());
        s_.listener.Report(chunk.rows[i], chunk.places[i], result);
    }
    s_.plan.EndBatch(window_ + lookSpanBeyondWindow);
}

// Descriptors each of `workers` may hold open, and room made for all of them before any starts.
std::size_t ShareDescriptors(std::uint64_t available, unsigned workers) {
    const std::uint64_t perWorker = available / workers;
    const std::uint64_t used = std::min<std::uint64_t>(perWorker, Recoverer::DescriptorsWanted(batchesPerWorker));
    os::OpenFileLimit::Reserve(used * workers + spareDescriptors);
    return static_cast<std::size_t>(perWorker);
}

}  // namespace

unsigned RecoveryPool::Workers(unsigned requested) {
    return requested != 0 ? std::min(requested, 64u) : WorkerCount::PerCore();
}

bool RecoveryPool::Run(const OpenVolume& open, const os::OutputFolder& folder, std::u16string_view filterText,
                       RecoveryPlan& plan, const Options& options, Listener& listener) {
    std::unique_ptr<ntfs::VolumeReader> first = open();
    if (!first) return false;
    // Chunks start on read-ahead blocks: a worker's blocks then hold its own chunk's records.
    const ChunkPlan chunks(*first, options.chunk, os::FileDevice::kDefaultReadAheadBlock);
    const std::uint64_t available = os::OpenFileLimit::Available();
    const unsigned workers =
        WorkerCount::ForChunks(std::max(options.workers, 1u), chunks.Count(), available, leastDescriptorsPerWorker);
    const std::uint64_t window = chunksPerWorker * workers;
    ChunkStages stages(chunks.Count(), window);
    MftFetch mft(*first);
    Options used = options;
    used.scan.clusters = used.scan.clusters || options.diskOrder;
    Shared shared(open, folder, filterText, plan, used, listener, chunks, stages, mft);
    shared.descriptorsPerWorker = ShareDescriptors(available, workers);

    std::atomic<bool> over = false;
    std::unique_ptr<ntfs::VolumeReader> reader = options.diskOrder ? open() : nullptr;
    os::Thread ahead([&] {
        shared.bitmap.Prepare(*first);
        mft.Run(over);
        if (reader) ReadInDiskOrder(shared, *reader->Device());
    });
    // `first` stays with $Bitmap and the fetch; every worker opens a volume of its own. Should
    // the system refuse a thread, those started wait for names: failed, they stop at once.
    std::vector<os::Thread> threads = os::Thread::StartAll(
        workers, [&shared](unsigned) { PoolWorker(shared).Run(); },
        [&stages, &over] {
            over = true;
            stages.Fail();
        });
    if (options.diskOrder && !reader) stages.Fail();
    PoolRun(shared, window).Run();
    over = true;
    stages.Stop();
    for (os::Thread& thread : threads) thread.Join();
    const bool failed = stages.Failed();
    stages.Fail();  // lets the reader go, should it still wait for a chunk
    ahead.Join();
    return !failed;
}

}  // namespace recovery
