#include "recovery/Scanner.h"

#include "ntfs/NonResidentAttribute.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeReader.h"
#include "recovery/NameFilter.h"
#include "recovery/StreamSizes.h"

#include <algorithm>

namespace recovery {

namespace {
constexpr int nameCapacity = 260;
}  // namespace

Scanner::Scanner(ntfs::VolumeReader& volume, std::u16string_view filterText, ClusterBitmap* bitmap)
    : volume_(volume),
      pattern_(PrepareFilter(filterText)),
      record_(volume),
      ownBitmap_(bitmap ? nullptr : std::make_unique<ClusterBitmap>()),
      bitmap_(bitmap ? bitmap : ownBitmap_.get()) {}

std::uint64_t Scanner::RecordCount() const { return volume_.RecordCount(); }

void Scanner::Restrict(ntfs::RecordNumber first, ntfs::RecordNumber end) {
    current_ = std::max(first, firstRecord);
    end_ = end;
}

Scanner::Step Scanner::Next(ScanRow& row) {
    if (current_ >= end_ || current_ >= RecordCount()) return Step::End;
    bool listed = false;
    const bool examined = Examine(row, &listed);
    ++current_;
    // A failed read leaves no record number behind; a record that read but is damaged keeps it.
    if (!examined && record_.recordNumber == ntfs::noRecord) {
        row = ScanRow{};
        row.record = current_ - 1;
        return Step::Unreadable;
    }
    if (!examined) return Step::Skipped;
    return listed ? Step::Listed : Step::Examined;
}

bool Scanner::Examine(ScanRow& row, bool* listed) {
    record_.attributeMask = ntfs::mask::scan;
    // The flags lie in the header, outside the fixed-up words: testing them before the parse
    // drops live files and directories without building their attributes.
    if (!record_.Load(current_) || (record_.Flags() & (ntfs::record::inUse | ntfs::record::directory)))
        return false;
    // An extension record holds attributes of the file its base reference names, not a file of
    // its own: its names, if any, belong to that file.
    if (record_.Bytes().U64(ntfs::record::baseRecordOffset) & ntfs::record::referenceMask) return false;
    if (!record_.ParseAttributes()) return false;
    for (ntfs::Attribute* a = record_.FirstAttribute(ntfs::attr::data); a; a = record_.NextAttribute(ntfs::attr::data))
        if (a->Flags() & ntfs::attr::flagScanExcluded) return false;

    char16_t name[nameCapacity];
    const int length = record_.GetFileName(name, nameCapacity);
    if (length <= 0) return false;
    if (claims_) {
        auto* runs = dynamic_cast<ntfs::NonResidentAttribute*>(record_.FindDataStream(nullptr));
        ntfs::StandardInfoAttribute* info = record_.StandardInformation();
        if (runs && info) claims_->Add(current_, ClaimMap::WrittenTime(info->CreationTime(), info->ModificationTime()), *runs);
    }
    std::u16string upper(name, static_cast<std::size_t>(length));
    UpperCaseAscii(upper);
    if (!WildcardMatch(upper, pattern_)) return true;

    *listed = true;
    row = ScanRow{};
    row.record = current_;
    row.name.assign(name, static_cast<std::size_t>(length));
    record_.GetTimes(&row.modifiedLocal, nullptr, nullptr);
    if (ntfs::StandardInfoAttribute* info = record_.StandardInformation()) row.modifiedUtc = info->ModificationTime();
    if (ntfs::Attribute* stream = record_.FindDataStream(nullptr)) {
        const StreamSizes sizes = StreamSizes::Of(*stream);
        row.size = sizes.stated;
        row.damaged = sizes.damage;
        row.recoverable = bitmap_->FreeShare(volume_, *stream);
    }
    return true;
}

}  // namespace recovery
