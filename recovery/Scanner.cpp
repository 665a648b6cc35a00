#include "recovery/Scanner.h"

#include "ntfs/FileNameValue.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeReader.h"
#include "recovery/NameFilter.h"
#include "recovery/StreamLayout.h"
#include "recovery/StreamSizes.h"
#include "recovery/UnreadClusters.h"

#include <algorithm>

namespace recovery {

namespace {
constexpr int nameCapacity = ntfs::filename::bufferUnits;
}  // namespace

Scanner::Scanner(ntfs::VolumeReader& volume, std::u16string_view filterText, ClusterBitmap* bitmap,
                 const ScanOptions& options, FolderTable* folders)
    : volume_(volume),
      pattern_(PrepareFilter(filterText)),
      options_(options),
      record_(volume),
      ownBitmap_(bitmap ? nullptr : std::make_unique<ClusterBitmap>()),
      bitmap_(bitmap ? bitmap : ownBitmap_.get()) {
    if (!options_.under.empty()) {
        options_.paths = true;
        underUpper_ = NormalizeFolder(options_.under);
        if (underUpper_.back() != u'/') underUpper_ += u'/';
        UpperCaseAscii(underUpper_);
    }
    if (options_.paths) paths_ = std::make_unique<PathResolver>(volume, folders);
}

// Starting from "/" and dropping a '/' that follows another makes the leading slash optional and
// merges runs: "a//b/" gives "/a/b". An empty text gives "/".
std::u16string Scanner::NormalizeFolder(std::u16string_view text) {
    std::u16string folder(u"/");
    for (char16_t c : text) {
        if (c == u'/' && folder.back() == u'/') continue;
        folder += c;
    }
    if (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    return folder;
}

bool Scanner::Beneath(const std::u16string& path) const {
    if (underUpper_.empty()) return true;
    if (path.size() < underUpper_.size()) return false;
    std::u16string head = path.substr(0, underUpper_.size());
    UpperCaseAscii(head);
    return head == underUpper_;
}

std::uint64_t Scanner::RecordCount() const { return volume_.RecordCount(); }

// Queued rows belong to the former range and would otherwise come out first. Clearing the batch
// makes the new range read its records again, and clearing batchFailedEnd_ lets it try batches
// again.
void Scanner::Restrict(ntfs::RecordNumber first, ntfs::RecordNumber end) {
    current_ = std::max(first, firstRecord);
    end_ = end;
    pending_.clear();
    batchCount_ = 0;
    batchFailedEnd_ = 0;
}

// Needs `number` below both end_ and RecordCount(), as Next has checked, or the subtractions for
// the count would wrap. With records of 1024 bytes a batch holds 64; from record 16 with end_ at
// 50 it holds 34.
const std::uint8_t* Scanner::Batched(ntfs::RecordNumber number) {
    const std::uint64_t size = volume_.fileRecordSize;
    if (number >= batchFirst_ && number - batchFirst_ < batchCount_)
        return batch_.data() + (number - batchFirst_) * size;
    if (number < batchFailedEnd_ || size == 0) return nullptr;
    // As far as the scan goes, in one read: records one at a time would each cost a call down
    // to the device and a copy through its read-ahead.
    const std::uint64_t count =
        std::min({std::max<std::uint64_t>(batchBytes / size, 1), end_ - number, RecordCount() - number});
    // Emptied before the buffer is reused, so that after a failed read neither this method nor
    // Stored finds old records in it.
    batchCount_ = 0;
    if (count < 2) return nullptr;
    batch_.resize(count * size);
    if (!volume_.ReadRawRecords(number, count, batch_.data())) {
        // The records of a failed batch are then loaded one by one, so one that cannot be read
        // does not take its neighbours with it.
        batchFailedEnd_ = number + count;
        return nullptr;
    }
    batchFirst_ = number;
    batchCount_ = count;
    return batch_.data();
}

const std::uint8_t* Scanner::Stored(ntfs::RecordNumber number) const {
    if (number < batchFirst_ || number - batchFirst_ >= batchCount_) return nullptr;
    return batch_.data() + (number - batchFirst_) * volume_.fileRecordSize;
}

Scanner::Step Scanner::Next(ScanRow& row) {
    if (!pending_.empty()) {
        row = std::move(pending_.back());
        pending_.pop_back();
        return Step::Listed;
    }
    if (current_ >= end_ || current_ >= RecordCount()) return Step::End;
    bool listed = false;
    const bool examined = Examine(row, &listed);
    ++current_;
    // A failed read leaves no record number behind; a record that read but is damaged keeps it.
    if (!examined && (readFailed_ || headerLost_)) {
        row = ScanRow{};
        row.record = current_ - 1;
        if (headerLost_) row.damaged = Reason::RecordDamaged;
        return Step::Unreadable;
    }
    if (!examined) return Step::Skipped;
    return listed ? Step::Listed : Step::Examined;
}

bool Scanner::Examine(ScanRow& row, bool* listed) {
    record_.attributeMask = ntfs::mask::scan;
    readFailed_ = false;
    headerLost_ = false;
    // The flags lie in the header, outside the fixed-up words: testing them before the parse
    // drops live files and directories without building their attributes, and a record read
    // ahead with them even without loading it. Deleted folders are loaded for their claims.
    const std::uint16_t dropped = claims_ ? ntfs::record::inUse : ntfs::record::inUse | ntfs::record::directory;
    // A record with a damaged header falls through to the load, which tells why it fails.
    const std::uint8_t* stored = Batched(current_);
    if (stored && (ntfs::ByteView(stored, volume_.fileRecordSize).U16(ntfs::record::flagsOffset) & dropped) &&
        ntfs::CheckRecordHeader(stored, volume_.fileRecordSize) == ntfs::RecordFault::None)
        return false;
    if (!record_.Load(current_, stored)) {
        readFailed_ = record_.loadFault == ntfs::RecordFault::Unreadable;
        // Marked in use by $MFT's bitmap, it held a file: a file the scan cannot tell about.
        headerLost_ = !readFailed_ && volume_.MftBitmapUse(current_) == ntfs::RecordUse::InUse;
        return false;
    }
    if (record_.Flags() & ntfs::record::inUse) return false;
    // Whatever a deleted record held, its file may have written over another's clusters.
    if (claims_) claims_->AddRecord(current_, record_);
    if (record_.Flags() & ntfs::record::directory) return false;
    // An extension record holds attributes of the file its base reference names, not a file of
    // its own: its names, if any, belong to that file.
    if (record_.Bytes().U64(ntfs::record::baseRecordOffset) & ntfs::record::referenceMask) return false;
    // Compressed files are listed only when asked for, their records built whole all the same.
    if (!record_.ParseAttributes() && !(options_.compressed && record_.parseFault == ntfs::ParseFault::Compressed))
        return false;
    for (ntfs::Attribute* a : record_.Attributes(ntfs::attr::data))
        if (a->Flags() & ntfs::attr::flagScanExcluded) return false;

    char16_t name[nameCapacity];
    const int length = record_.GetFileName(name, nameCapacity);
    if (length <= 0) return false;
    upper_.assign(name, static_cast<std::size_t>(length));
    UpperCaseAscii(upper_);
    if (!WildcardMatch(upper_, pattern_)) return true;

    // A fresh row that keeps the memory of the last one's texts.
    ScanRow fresh;
    fresh.name.swap(row.name);
    fresh.stream.swap(row.stream);
    fresh.path.swap(row.path);
    fresh.runs.swap(row.runs);
    fresh.stream.clear();
    fresh.path.clear();
    fresh.runs.clear();
    row = std::move(fresh);
    row.record = current_;
    row.sequence = record_.SequenceNumber();
    row.name.assign(name, static_cast<std::size_t>(length));
    if (paths_) {
        // The folder of the name listed: the $FILE_NAME that gave it.
        const ntfs::FileNameValue* source = record_.FileNameSource();
        paths_->PathOf(source ? source->ParentReference() : 0, row.name, &row.orphan, row.path);
        if (!Beneath(row.path)) return true;
    }
    *listed = true;
    SetTimes(record_, row);
    if (ntfs::Attribute* stream = record_.FindDataStream(nullptr)) {
        const StreamSizes sizes = StreamSizes::Of(*stream);
        row.size = sizes.stated;
        row.damaged = sizes.damage;
        row.recoverable = bitmap_->FreeShare(volume_, *stream);
        Place(*stream, row);
        row.attributeId = stream->Instance();
        if (options_.runs) row.runs = StreamLayout::Of(*stream, sizes.stated);
        if (ntfs::NonResidentAttribute* runs = stream->AsNonResident())
            for (std::size_t i = 0; i < runs->runs.Count() && row.firstCluster == 0; ++i)
                if (!runs->runs.At(i)->Sparse()) row.firstCluster = static_cast<std::uint64_t>(runs->runs.At(i)->lcn);
    }
    if (options_.streams) QueueStreams(row);
    return true;
}

void Scanner::Place(ntfs::Attribute& stream, ScanRow& row) {
    row.unread = UnreadClusters::Touch(volume_, stream);
    row.clusters.clear();
    if (!options_.clusters) return;
    std::vector<UnreadClusters::Bytes> bytes;
    UnreadClusters::Collect(volume_, stream, &bytes);
    for (const UnreadClusters::Bytes& b : bytes) row.clusters.emplace_back(b.begin, b.end);
}

void Scanner::QueueStreams(const ScanRow& file) {
    for (ntfs::Attribute* a : record_.Attributes(ntfs::attr::data)) {
        char16_t name[nameCapacity];
        if (a->GetName(name, nameCapacity) <= 0) continue;
        ScanRow row = file;
        row.stream = name;
        const StreamSizes sizes = StreamSizes::Of(*a);
        row.size = sizes.stated;
        row.damaged = sizes.damage;
        row.recoverable = bitmap_->FreeShare(volume_, *a);
        Place(*a, row);
        row.attributeId = a->Instance();
        row.runs = options_.runs ? StreamLayout::Of(*a, sizes.stated) : std::vector<ByteRun>{};
        pending_.push_back(std::move(row));
    }
    std::reverse(pending_.begin(), pending_.end());
}

}  // namespace recovery
