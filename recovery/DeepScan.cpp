#include "recovery/DeepScan.h"

#include "ntfs/FileNameValue.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeReader.h"
#include "os/Device.h"
#include "recovery/ClaimMap.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/NameFilter.h"
#include "recovery/PathResolver.h"
#include "recovery/StreamLayout.h"
#include "recovery/StreamSizes.h"

#include <algorithm>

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

bool DeepScan::InsideMft(std::uint64_t at) const {
    for (const auto& [begin, end] : mftBytes_)
        if (at >= begin && at < end) return true;
    return false;
}

bool DeepScan::InCurrentMft(ntfs::VolumeReader& current, ntfs::RecordNumber number, std::uint16_t sequence) {
    if (number >= current.RecordCount()) return false;
    current_.resize(current.fileRecordSize);
    if (!current.ReadRawRecord(number, current_.data())) return false;
    return ntfs::CheckRecordHeader(current_.data(), current_.size()) == ntfs::RecordFault::None &&
           ntfs::ByteView(current_.data(), current_.size()).U16(ntfs::record::sequenceOffset) == sequence;
}

bool DeepScan::Run(Reach reach, ClusterBitmap& bitmap, const ClaimMap* newer, const Progress& progress) {
    std::unique_ptr<ntfs::VolumeReader> current = open_();
    if (!current || !current->valid || current->fileRecordSize == 0) return false;
    const std::uint64_t rs = current->fileRecordSize;
    os::Device& device = *current->Device();

    // The current $MFT's records, where they lie: found there, a record is no older one.
    mftBytes_.clear();
    if (const auto* mft = dynamic_cast<const ntfs::NonResidentAttribute*>(current->mftData)) {
        const std::uint64_t c = current->clusterSize, records = current->RecordCount() * rs;
        for (const ntfs::DataRun* run : mft->runs) {
            if (run->Sparse() || run->startVcn >= records / c + 1) continue;
            const std::uint64_t bytes = std::min(run->clusters * c, records - std::min(records, run->startVcn * c));
            mftBytes_.emplace_back(static_cast<std::uint64_t>(run->lcn) * c,
                                   static_cast<std::uint64_t>(run->lcn) * c + bytes);
        }
    }
    auto [begin, end] =
        reach == Reach::Volume ? std::pair<std::uint64_t, std::uint64_t>{0, device.Size()} : Area(*current);
    begin = (begin + rs - 1) / rs * rs;

    record_ = std::make_unique<ntfs::MftRecord>(*current);
    std::vector<std::uint8_t> piece(pieceBytes);
    std::uint64_t lastFound = begin;  // one past the last record found
    for (std::uint64_t at = begin; at < end;) {
        if (reach == Reach::MftArea && at - lastFound >= areaGap) break;
        const std::uint64_t n = std::min(pieceBytes, (end - at) / rs * rs);
        if (n == 0) break;
        const bool read = device.ReadAt(at, piece.data(), static_cast<std::size_t>(n));
        for (std::uint64_t slot = 0; slot < n; slot += rs) {
            // A piece that fails is read record by record, so that only what is lost is lost.
            if (!read && !device.ReadAt(at + slot, piece.data() + slot, static_cast<std::size_t>(rs))) {
                counts_.unreadable += rs;
                continue;
            }
            if (Examine(*current, bitmap, piece.data() + slot, at + slot)) lastFound = at + slot + rs;
        }
        at += n;
        if (progress && !progress(at - begin, end - begin)) return false;
    }

    if (newer) generation_.AddNewer(*newer, current->clusterSize);
    generation_.Resolve();
    for (ScanRow& row : rows_) row.recoverable = generation_.ShareLeft(row.record, row.recoverable);
    ResolvePaths();
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const ScanRow& a, const ScanRow& b) { return a.record < b.record; });
    return true;
}

bool DeepScan::Examine(ntfs::VolumeReader& current, ClusterBitmap& bitmap, const std::uint8_t* raw, std::uint64_t at) {
    const std::uint64_t rs = current.fileRecordSize;
    const ntfs::ByteView header(raw, rs);
    if (header.U32(ntfs::record::signatureOffset) != ntfs::record::signature || InsideMft(at)) return false;
    if (ntfs::CheckRecordHeader(raw, rs) != ntfs::RecordFault::None) return false;
    // Only a record that stores its number can be placed.
    if (header.U16(ntfs::record::updateSequenceOffset) < ntfs::record::numberedUpdateSequence) return false;
    const ntfs::RecordNumber number = header.U32(ntfs::record::numberOffset);
    ++counts_.records;
    // The system files of an older generation hold nothing of its users'.
    if (number < ntfs::sysrec::firstUser) return true;
    if (!seen_.insert(number).second) {
        ++counts_.repeated;
        return true;
    }
    const std::uint16_t sequence = header.U16(ntfs::record::sequenceOffset);
    if (InCurrentMft(current, number, sequence)) {
        ++counts_.inMft;
        return true;
    }

    ntfs::MftRecord& record = *record_;
    record.volume = &current;
    if (!record.Load(number, raw)) return true;
    std::uint32_t clusterSize = 0;
    const bool derived = OlderGeneration::DeriveClusterSize(record, &clusterSize);
    // Attributes count in the cluster size of the volume they are built for.
    ntfs::VolumeReader* volume = derived ? generation_.Volume(clusterSize) : &current;
    if (!volume) return true;
    record.volume = volume;
    record.attributeMask = ntfs::mask::scan;
    record.compressedAllowed = options_.compressed;
    const std::uint16_t flags = record.Flags();
    const bool extension = record.Bytes().U64(ntfs::record::baseRecordOffset) & ntfs::record::referenceMask;
    const bool parsed = record.ParseAttributes();
    if (derived) generation_.AddRecord(number, record);

    char16_t name[nameCapacity];
    const int length = record.GetFileName(name, nameCapacity);
    const ntfs::FileNameValue* source = record.FileNameSource();
    if (extension || length <= 0) return true;
    if (flags & ntfs::record::directory) {
        std::u16string folder(name, static_cast<std::size_t>(length));
        std::replace(folder.begin(), folder.end(), u'/', u'_');
        folders_[number] = {std::move(folder), source ? source->ParentReference() : 0, sequence,
                            (flags & ntfs::record::inUse) != 0};
        return true;
    }
    if (!parsed) return true;
    for (ntfs::Attribute* a : record.Attributes(ntfs::attr::data))
        if (a->Flags() & ntfs::attr::flagScanExcluded) return true;
    std::u16string upper(name, static_cast<std::size_t>(length));
    UpperCaseAscii(upper);
    if (!WildcardMatch(upper, pattern_)) return true;
    if (!derived) {
        ++counts_.underived;
        return true;
    }

    ScanRow row;
    row.record = number;
    row.sequence = sequence;
    row.name.assign(name, static_cast<std::size_t>(length));
    row.outsideAt = at;
    row.inUseThen = (flags & ntfs::record::inUse) != 0;
    row.clusterSize = clusterSize != 0 ? clusterSize : current.clusterSize;
    record.GetTimes(&row.modifiedLocal, nullptr, nullptr);
    if (ntfs::StandardInfoAttribute* info = record.StandardInformation()) {
        row.modifiedUtc = info->ModificationTime();
        row.createdUtc = info->value.U64(ntfs::stdinfo::creationTimeOffset);
        row.changedUtc = info->value.U64(ntfs::stdinfo::changeTimeOffset);
        row.accessedUtc = info->value.U64(ntfs::stdinfo::accessTimeOffset);
    }
    if (ntfs::Attribute* stream = record.FindDataStream(nullptr)) {
        const StreamSizes sizes = StreamSizes::Of(*stream);
        row.size = sizes.stated;
        row.damaged = sizes.damage;
        row.recoverable = generation_.FreeShare(current, bitmap, *stream, number);
        row.attributeId = stream->Instance();
        if (options_.runs) row.runs = StreamLayout::Of(*stream, sizes.stated);
    } else {
        row.recoverable = 100;
    }
    rows_.push_back(std::move(row));
    parents_.push_back(source ? source->ParentReference() : 0);
    return true;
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

void DeepScan::ResolvePaths() {
    std::vector<ScanRow> kept;
    std::vector<const FolderTable::Node*> up;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        ScanRow& row = rows_[i];
        const FolderTable::Node* folder = FolderOf(parents_[i]);
        row.orphan = folder->orphan;
        up.clear();
        for (const FolderTable::Node* node = folder; node && node->parent; node = node->parent) up.push_back(node);
        row.path.clear();
        for (auto it = up.rbegin(); it != up.rend(); ++it) row.path += u"/" + (*it)->name;
        std::u16string name = row.name;
        std::replace(name.begin(), name.end(), u'/', u'_');
        row.path += u"/" + name;
        if (!underUpper_.empty()) {
            std::u16string head = row.path.substr(0, underUpper_.size());
            UpperCaseAscii(head);
            if (head != underUpper_) continue;
        }
        kept.push_back(std::move(row));
    }
    rows_ = std::move(kept);
    parents_.clear();
}

}  // namespace recovery
