#include "recovery/DeepScan.h"

#include "ntfs/FileNameValue.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeReader.h"
#include "os/Device.h"
#include "os/Thread.h"
#include "recovery/ClaimMap.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/NameFilter.h"
#include "recovery/PathResolver.h"
#include "recovery/StreamLayout.h"
#include "recovery/StreamSizes.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace recovery {

namespace {

// Read at once: large enough that the device streams, a whole number of records of any size.
constexpr std::uint64_t pieceBytes = 1 << 20;
constexpr int nameCapacity = ntfs::filename::bufferUnits;

std::uint16_t SequenceOf(std::uint64_t reference) {
    return static_cast<std::uint16_t>(reference >> ntfs::record::referenceSequenceShift);
}

}  // namespace

DeepScan::DeepScan(OlderGeneration::OpenVolume open, std::u16string_view filterText, const ScanOptions& options)
    : open_(open),
      pattern_(PrepareFilter(filterText)),
      options_(options),
      generation_(std::move(open)),
      tree_(PathResolver::orphanFolder) {
    if (!options_.under.empty()) {
        underUpper_ = Scanner::NormalizeFolder(options_.under);
        if (underUpper_.back() != u'/') underUpper_ += u'/';
        UpperCaseAscii(underUpper_);
    }
}

DeepScan::~DeepScan() = default;

std::pair<std::uint64_t, std::uint64_t> DeepScan::Area(const ntfs::VolumeReader& volume) {
    const auto* mft = volume.mftData ? dynamic_cast<const ntfs::NonResidentAttribute*>(volume.mftData) : nullptr;
    const std::uint64_t c = volume.clusterSize;
    const std::uint64_t size = volume.Device() ? volume.Device()->Size() : 0;
    if (!mft || c == 0 || mft->runs.Count() == 0) return {0, 0};
    const ntfs::DataRun& first = *mft->runs.At(0);
    if (first.Sparse() || first.startVcn != 0 || static_cast<std::uint64_t>(first.lcn) > size / c) return {0, 0};
    const std::uint64_t records = volume.RecordCount() * volume.fileRecordSize;
    const std::uint64_t begin = static_cast<std::uint64_t>(first.lcn) * c + std::min(records, first.clusters * c);
    return {std::min(begin, size), size};
}

struct DeepScan::Found {
    enum class Kind {
        System,     // records 0 to 15 of its generation: nothing of a user's
        InMft,      // the record the current $MFT holds
        Other,      // neither a folder nor a file that is listed
        Folder,     // a folder, for the paths
        File,       // a file listed: `row`
        Underived,  // a file whose record does not give its cluster size
    };
    Kind kind = Kind::Other;
    ntfs::RecordNumber number = 0;
    Folder folder = {};
    ScanRow row = {};
    std::uint64_t parent = 0;  // the file's folder, as a reference
    // Its claims, when its cluster size is known.
    ntfs::RecordNumber claimant = 0;
    ClaimMap::Evidence evidence = {};
    OlderGeneration::Units units = {};
    bool listed = false;                      // a File kept by Merge: its row goes into Rows()
    const FolderTable::Node* node = nullptr;  // its folder, once resolved
};

namespace {

// Whether the bytes at `raw` are a record this scan counts: a sound header and update sequence,
// and the record's own number stored (NTFS 3.1).
bool Sound(const std::uint8_t* raw, std::uint64_t size) {
    const ntfs::ByteView header(raw, size);
    return header.U32(ntfs::record::signatureOffset) == ntfs::record::signature &&
           ntfs::CheckRecordHeader(raw, size) == ntfs::RecordFault::None &&
           header.U16(ntfs::record::updateSequenceOffset) >= ntfs::record::numberedUpdateSequence;
}

bool Inside(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& extents, std::uint64_t at) {
    for (const auto& [begin, end] : extents)
        if (at >= begin && at < end) return true;
    return false;
}

// One worker's examination of the pieces it is given, with volumes of its own.
class Examiner {
public:
    Examiner(const OlderGeneration::OpenVolume& open, const ScanOptions& options, const std::u16string& pattern,
             const std::vector<std::pair<std::uint64_t, std::uint64_t>>& mftBytes, ClusterBitmap& bitmap,
             const OlderGeneration& generation)
        : open_(open),
          options_(options),
          pattern_(pattern),
          mftBytes_(mftBytes),
          bitmap_(bitmap),
          generation_(generation),
          current_(open()) {
        if (current_) record_ = std::make_unique<ntfs::MftRecord>(*current_);
    }
    bool Ready() const { return record_ != nullptr; }

    // Reads the piece's bytes through this worker's own volume and examines its sound records.
    void Take(DeepScan::Piece& piece) {
        const std::uint64_t rs = current_->fileRecordSize;
        os::Device& device = *current_->Device();
        buffer_.resize(static_cast<std::size_t>(piece.size));
        std::uint8_t* data = buffer_.data();
        if (!device.ReadOnce(piece.at, data, static_cast<std::size_t>(piece.size))) {
            // Read record by record, so that only what is lost is lost.
            for (std::uint64_t slot = 0; slot < piece.size; slot += rs)
                if (!device.ReadAt(piece.at + slot, data + slot, static_cast<std::size_t>(rs))) {
                    std::fill_n(data + slot, rs, std::uint8_t{0});
                    piece.unreadable += rs;
                }
        }
        for (std::uint64_t slot = 0; slot + rs <= piece.size; slot += rs) {
            const std::uint8_t* raw = data + slot;
            if (!Sound(raw, rs) || Inside(mftBytes_, piece.at + slot)) continue;
            piece.lastFound = piece.at + slot + rs;
            DeepScan::Found& found = piece.found.emplace_back();
            Examine(raw, piece.at + slot, found);
        }
    }

private:
    void Examine(const std::uint8_t* raw, std::uint64_t at, DeepScan::Found& found) {
        using Kind = DeepScan::Found::Kind;
        const ntfs::ByteView header(raw, current_->fileRecordSize);
        const ntfs::RecordNumber number = header.U32(ntfs::record::numberOffset);
        found.number = number;
        found.kind = Kind::Other;
        if (number < ntfs::sysrec::firstUser) {
            found.kind = Kind::System;
            return;
        }
        const std::uint16_t sequence = header.U16(ntfs::record::sequenceOffset);
        if (InCurrentMft(number, sequence)) {
            found.kind = Kind::InMft;
            return;
        }
        ntfs::MftRecord& record = *record_;
        record.volume = current_.get();
        if (!record.Load(number, raw)) return;
        std::uint32_t clusterSize = 0;
        const bool derived = OlderGeneration::DeriveClusterSize(record, &clusterSize);
        // Attributes count in the cluster size of the volume they are built for.
        ntfs::VolumeReader* volume = derived ? Sized(clusterSize) : current_.get();
        if (!volume) return;
        record.volume = volume;
        record.attributeMask = ntfs::mask::scan;
        const std::uint16_t flags = record.Flags();
        const bool extension = record.Bytes().U64(ntfs::record::baseRecordOffset) & ntfs::record::referenceMask;
        const bool parsed =
            record.ParseAttributes() || (options_.compressed && record.parseFault == ntfs::ParseFault::Compressed);
        if (derived) OlderGeneration::ClaimsOf(number, record, &found.claimant, &found.evidence, &found.units);

        char16_t name[nameCapacity];
        const int length = record.GetFileName(name, nameCapacity);
        const ntfs::FileNameValue* source = record.FileNameSource();
        if (extension || length <= 0) return;
        if (flags & ntfs::record::directory) {
            found.kind = Kind::Folder;
            found.folder.name.assign(name, static_cast<std::size_t>(length));
            std::replace(found.folder.name.begin(), found.folder.name.end(), u'/', u'_');
            found.folder.parent = source ? source->ParentReference() : 0;
            found.folder.sequence = sequence;
            found.folder.live = (flags & ntfs::record::inUse) != 0;
            return;
        }
        if (!parsed) return;
        for (ntfs::Attribute* a : record.Attributes(ntfs::attr::data))
            if (a->Flags() & ntfs::attr::flagScanExcluded) return;
        upper_.assign(name, static_cast<std::size_t>(length));
        UpperCaseAscii(upper_);
        if (!WildcardMatch(upper_, pattern_)) return;
        if (!derived) {
            found.kind = Kind::Underived;
            return;
        }
        found.kind = Kind::File;
        found.parent = source ? source->ParentReference() : 0;
        ScanRow& row = found.row;
        row.record = number;
        row.sequence = sequence;
        row.name.assign(name, static_cast<std::size_t>(length));
        row.outsideAt = at;
        row.inUseThen = (flags & ntfs::record::inUse) != 0;
        row.clusterSize = clusterSize != 0 ? clusterSize : current_->clusterSize;
        SetTimes(record, row);
        row.recoverable = 100;
        if (ntfs::Attribute* stream = record.FindDataStream(nullptr)) {
            const StreamSizes sizes = StreamSizes::Of(*stream);
            row.size = sizes.stated;
            row.damaged = sizes.damage;
            row.recoverable = generation_.FreeShare(*current_, bitmap_, *stream, number);
            row.attributeId = stream->Instance();
            if (options_.runs) row.runs = StreamLayout::Of(*stream, sizes.stated);
        }
    }

    // Whether the current $MFT holds record `number` with sequence `sequence`.
    bool InCurrentMft(ntfs::RecordNumber number, std::uint16_t sequence) {
        if (number >= current_->RecordCount()) return false;
        stored_.resize(current_->fileRecordSize);
        if (!current_->ReadRawRecord(number, stored_.data())) return false;
        return ntfs::CheckRecordHeader(stored_.data(), stored_.size()) == ntfs::RecordFault::None &&
               ntfs::ByteView(stored_.data(), stored_.size()).U16(ntfs::record::sequenceOffset) == sequence;
    }

    ntfs::VolumeReader* Sized(std::uint32_t clusterSize) {
        auto& slot = sized_[clusterSize];
        if (!slot) slot = OlderGeneration::OpenSized(open_, clusterSize);
        return slot.get();
    }

    const OlderGeneration::OpenVolume& open_;
    const ScanOptions& options_;
    const std::u16string& pattern_;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& mftBytes_;
    ClusterBitmap& bitmap_;
    const OlderGeneration& generation_;
    std::unique_ptr<ntfs::VolumeReader> current_;
    std::unique_ptr<ntfs::MftRecord> record_;
    std::map<std::uint32_t, std::unique_ptr<ntfs::VolumeReader>> sized_;
    std::vector<std::uint8_t> stored_;
    std::vector<std::uint8_t> buffer_;  // the piece being examined
    std::u16string upper_;
};

}  // namespace

bool DeepScan::Run(Reach reach, ClusterBitmap& bitmap, const ClaimMap* newer, const Progress& progress) {
    std::unique_ptr<ntfs::VolumeReader> current = open_();
    if (!current || !current->valid || current->fileRecordSize == 0) return false;
    const std::uint64_t rs = current->fileRecordSize;
    bitmap.Prepare(*current);

    NoteMftBytes(*current);
    // Not a structured binding: the lambda below takes these, which clang 14 refuses of one.
    const std::pair<std::uint64_t, std::uint64_t> range =
        reach == Reach::Volume ? std::pair<std::uint64_t, std::uint64_t>{0, current->Device()->Size()} : Area(*current);
    const std::uint64_t begin = (range.first + rs - 1) / rs * rs;
    const std::uint64_t end = range.second;

    // Pieces are read and examined by the workers side by side, a batch of neighbours at a time;
    // this thread takes what they found in the order it lies while they go on with the next batch.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<Piece> batches[2];
    std::vector<std::unique_ptr<Examiner>> examiners(threads);
    std::uint64_t lastFound = begin;  // one past the last record found
    std::uint64_t at = begin;         // where the pieces taken so far end
    bool ended = false;               // the area ended inside the last batch
    // The next batch's pieces, from `at`; none when the volume or the area ended.
    auto plan = [&](std::vector<Piece>& batch) {
        batch.clear();
        if (ended || (reach == Reach::MftArea && at - lastFound >= areaGap)) return;
        for (std::uint64_t next = at; batch.size() < threads && next < end;) {
            const std::uint64_t n = std::min(pieceBytes, (end - next) / rs * rs);
            if (n == 0) break;
            Piece& piece = batch.emplace_back();
            piece.at = next;
            piece.size = n;
            next += n;
        }
    };
    std::vector<Piece>* merging = nullptr;  // examined, not taken yet
    std::vector<Piece> taken;               // merged: their rows go into rows_ at the end, at once
    for (int turn = 0;; turn ^= 1) {
        std::vector<Piece>& batch = batches[turn];
        plan(batch);
        std::atomic<bool> failed{false};
        std::vector<os::Thread> running;
        for (std::size_t i = 0; i < batch.size(); ++i)
            running.emplace_back([&, i] {
                // Each worker opens its volumes on its own thread, once.
                if (!examiners[i])
                    examiners[i] =
                        std::make_unique<Examiner>(open_, options_, pattern_, mftBytes_, bitmap, generation_);
                if (!examiners[i]->Ready()) {
                    failed = true;
                    return;
                }
                examiners[i]->Take(batch[i]);
            });
        if (merging) TakeMerged(*merging, taken);
        for (os::Thread& worker : running) worker.Join();
        if (failed) return false;
        // Taken in order, while records go on: past a gap the area has ended.
        std::size_t kept = 0;
        for (const Piece& piece : batch) {
            if (reach == Reach::MftArea && piece.at - lastFound >= areaGap) break;
            counts_.unreadable += piece.unreadable;
            if (piece.lastFound != 0) lastFound = piece.lastFound;
            at = piece.at + piece.size;
            ++kept;
        }
        ended = ended || kept < batch.size();
        batch.resize(kept);
        if (batch.empty()) break;
        merging = &batch;
        if (progress && !progress(at - begin, end - begin)) return false;
    }

    if (newer) generation_.AddNewer(*newer, current->clusterSize);
    generation_.Resolve();
    List(taken);
    return true;
}

void DeepScan::List(std::vector<Piece>& taken) {
    const bool ordered = ResolvePaths(taken);
    if (format_ && ordered) {
        FormatPieces(taken);
        return;
    }
    ListRows(taken);
    if (format_) FormatListed();
}

void DeepScan::FormatRows(ParallelScan::FormatMarked format, std::uint64_t limit) {
    format_ = std::move(format);
    formatLimit_ = limit;
}

void DeepScan::NoteMftBytes(const ntfs::VolumeReader& current) {
    const std::uint64_t rs = current.fileRecordSize;
    mftBytes_.clear();
    const auto* mft = dynamic_cast<const ntfs::NonResidentAttribute*>(current.mftData);
    if (!mft) return;
    const std::uint64_t c = current.clusterSize, records = current.RecordCount() * rs;
    for (const ntfs::DataRun* run : mft->runs) {
        if (run->Sparse() || run->startVcn >= records / c + 1) continue;
        const std::uint64_t bytes = std::min(run->clusters * c, records - std::min(records, run->startVcn * c));
        mftBytes_.emplace_back(static_cast<std::uint64_t>(run->lcn) * c,
                               static_cast<std::uint64_t>(run->lcn) * c + bytes);
    }
}

void DeepScan::TakeMerged(std::vector<Piece>& merging, std::vector<Piece>& taken) {
    for (Piece& piece : merging) {
        for (Found& f : piece.found) Merge(f);
        // Only the rows listed are kept: memory grows with them, not with what was read.
        std::erase_if(piece.found, [](const Found& f) { return !f.listed; });
        if (piece.found.empty()) continue;
        if (piece.found.size() * 2 < piece.found.capacity()) piece.found.shrink_to_fit();
        taken.push_back(std::move(piece));
    }
}

void DeepScan::ListRows(std::vector<Piece>& taken) {
    // Moved once into room made for all of them, not grown row by row.
    std::size_t listed = rows_.size();
    for (const Piece& piece : taken)
        for (const Found& f : piece.found) listed += f.listed;
    rows_.reserve(listed);
    for (Piece& piece : taken)
        for (Found& f : piece.found)
            if (f.listed) rows_.push_back(std::move(f.row));
    taken.clear();
    // Found in the order they lie, which in an old $MFT is their order already.
    auto byNumber = [](const ScanRow& a, const ScanRow& b) { return a.record < b.record; };
    if (!std::is_sorted(rows_.begin(), rows_.end(), byNumber)) std::stable_sort(rows_.begin(), rows_.end(), byNumber);
}

void DeepScan::Merge(Found& f) {
    ++counts_.records;
    if (f.kind == Found::Kind::System) return;
    if (!seen_.insert(f.number).second) {
        ++counts_.repeated;
        return;
    }
    if (f.kind == Found::Kind::InMft) {
        ++counts_.inMft;
        return;
    }
    if (!f.units.empty()) generation_.Add(f.claimant, f.evidence, f.units);
    switch (f.kind) {
        case Found::Kind::Folder: folders_[f.number] = std::move(f.folder); break;
        case Found::Kind::File: f.listed = true; break;
        case Found::Kind::Underived: ++counts_.underived; break;
        default: break;
    }
}

const FolderTable::Node* DeepScan::FolderOf(std::uint64_t reference) {
    // Up to the root, a folder already resolved, or a break; then down again, each folder kept.
    std::vector<std::uint64_t> chain;
    std::unordered_set<std::uint64_t> visited;
    const FolderTable::Node* base = nullptr;
    for (std::uint64_t at = reference;;) {
        if ((at & ntfs::record::referenceMask) == ntfs::sysrec::root) {
            base = tree_.Root();
            break;
        }
        if ((base = tree_.Find(at))) break;
        const auto folder = folders_.find(at & ntfs::record::referenceMask);
        const std::uint16_t want = SequenceOf(at);
        // A live folder carries the sequence its files name; a deleted one that or the next.
        const bool sound = folder != folders_.end() && visited.insert(at).second &&
                           (folder->second.sequence == want ||
                            (!folder->second.live && folder->second.sequence == static_cast<std::uint16_t>(want + 1)));
        if (!sound) {
            base = tree_.AddBroken(at);
            break;
        }
        chain.push_back(at);
        at = folder->second.parent;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        // Past the deepest a path can be, the chain goes on from the orphan folder.
        const FolderTable::Node* parent = base->depth >= PathResolver::maxDepth ? tree_.Orphans() : base;
        base = tree_.Add(*it,
                         {folders_[*it & ntfs::record::referenceMask].name, parent, parent->depth + 1, parent->orphan});
    }
    return base;
}

bool DeepScan::ResolvePaths(std::vector<Piece>& taken) {
    // Each row's folder on this thread, as the folder table grows; then the rows on several.
    const FolderTable::Node* folder = nullptr;
    std::uint64_t parent = 0;
    bool ordered = true;
    ntfs::RecordNumber last = 0;
    for (Piece& piece : taken)
        for (Found& f : piece.found) {
            if (!f.listed) continue;
            if (!folder || f.parent != parent) folder = FolderOf(parent = f.parent);
            f.node = folder;
            ordered = ordered && f.row.record >= last;
            last = f.row.record;
        }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::atomic<std::size_t> next{0};
    std::vector<os::Thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::vector<const FolderTable::Node*> up;
            for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < taken.size();)
                for (Found& f : taken[p].found) {
                    if (!f.listed) continue;
                    Place(f, up);
                    taken[p].listed += f.listed;
                    taken[p].live += f.listed && f.row.inUseThen;
                }
        });
    for (os::Thread& worker : workers) worker.Join();
    for (const Piece& piece : taken) {
        counts_.listed += piece.listed;
        counts_.live += piece.live;
    }
    return ordered;
}

void DeepScan::FormatPieces(std::vector<Piece>& taken) {
    // Where each piece's rows start among all listed, for the limit.
    std::vector<std::uint64_t> first(taken.size());
    for (std::size_t p = 1; p < taken.size(); ++p) first[p] = first[p - 1] + taken[p - 1].listed;
    formatted_.assign(taken.size(), {});
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::atomic<std::size_t> next{0};
    std::vector<os::Thread> workers;
    for (unsigned t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < taken.size();) {
                std::uint64_t row = first[p];
                for (const Found& f : taken[p].found) {
                    if (!f.listed) continue;
                    if (formatLimit_ != 0 && row >= formatLimit_) break;
                    format_(f.row, formatted_[p]);
                    ++row;
                }
                // Freed here, side by side, rather than all on one thread at the end.
                taken[p].found = {};
            }
        });
    for (os::Thread& worker : workers) worker.Join();
    taken.clear();
}

void DeepScan::FormatListed() {
    const std::size_t count = formatLimit_ != 0
                                  ? static_cast<std::size_t>(std::min<std::uint64_t>(formatLimit_, rows_.size()))
                                  : rows_.size();
    const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    const std::size_t slice = std::max<std::size_t>((count + threads - 1) / threads, 1024);
    formatted_.assign((count + slice - 1) / slice, {});
    std::vector<os::Thread> workers;
    for (std::size_t i = 0; i < formatted_.size(); ++i)
        workers.emplace_back([&, i] {
            for (std::size_t r = i * slice; r < std::min(count, (i + 1) * slice); ++r) format_(rows_[r], formatted_[i]);
        });
    for (os::Thread& worker : workers) worker.Join();
    rows_ = {};
}

void DeepScan::Place(Found& f, std::vector<const FolderTable::Node*>& up) const {
    ScanRow& row = f.row;
    row.recoverable = generation_.ShareLeft(row.record, row.recoverable);
    row.orphan = f.node->orphan;
    up.clear();
    for (const FolderTable::Node* node = f.node; node && node->parent; node = node->parent) up.push_back(node);
    row.path.clear();
    for (auto it = up.rbegin(); it != up.rend(); ++it) row.path += u"/" + (*it)->name;
    std::u16string name = row.name;
    std::replace(name.begin(), name.end(), u'/', u'_');
    row.path += u"/" + name;
    if (!underUpper_.empty()) {
        std::u16string head = row.path.substr(0, underUpper_.size());
        UpperCaseAscii(head);
        f.listed = head == underUpper_;
    }
}

}  // namespace recovery
