#pragma once

#include "ntfs/MftRecord.h"
#include "recovery/ClaimMap.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/PathResolver.h"
#include "recovery/ScanRow.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ntfs {
class VolumeReader;
}

namespace recovery {

// What a scan lists beyond the plain rule; the defaults keep to it.
struct ScanOptions {
    bool compressed = false;  // list compressed files too (their data is decoded)
    bool paths = false;       // resolve each row's folder into ScanRow::path
    bool streams = false;     // each named data stream of a listed file as a row of its own
    bool runs = false;        // fill ScanRow::runs: where each listed stream's bytes lie
    // Only files beneath this folder ("/a/b", case of a-z ignored); implies paths.
    std::u16string under = {};
    bool clusters = false;  // fill ScanRow::clusters
};

// Walks the file records of a volume from 16 to the end of $MFT, one record per call, and lists
// the deleted files: not in use, not a directory, neither compressed nor encrypted, with a name
// outside the DOS namespace that matches the filter.
class Scanner {
public:
    // `filterText` as the user typed it; "" lists every deleted file. Scanners on several threads
    // can share one `bitmap` of the same volume, and the `folders` found for paths; without them
    // the scanner keeps its own.
    Scanner(ntfs::VolumeReader& volume, std::u16string_view filterText, ClusterBitmap* bitmap = nullptr,
            const ScanOptions& options = {}, FolderTable* folders = nullptr);

    // `text` as a folder for ScanOptions::under: '/' first, no '/' at the end ("/" for the root).
    static std::u16string NormalizeFolder(std::u16string_view text);

    enum class Step {
        End,         // no record left
        Skipped,     // the record dropped out before its name was tested
        Examined,    // its name was tested and did not match
        Listed,      // it matched; the row is filled
        Unreadable,  // unreadable, or in use with no valid header (row.damaged set); row.record names it
    };
    // Examines the next record.
    Step Next(ScanRow& row);

    // Limits the scan to records [first, end) (and, as always, to 16 and up and to what $MFT
    // holds); Next goes on from `first`.
    void Restrict(ntfs::RecordNumber first, ntfs::RecordNumber end);

    // From now on, adds the clusters of every deleted record, listed or not, folders and
    // extension records included, to `claims` (which must outlive the scan), so that overlaps
    // can be found after it.
    void CollectClaims(ClaimMap* claims) { claims_ = claims; }

    // Record `number` as stored (fileRecordSize bytes) while a batch read ahead still holds it, so
    // that a caller about to open the file a row names need not read it again; null otherwise.
    // Good until the next call of Next.
    const std::uint8_t* Stored(ntfs::RecordNumber number) const;

    // The record Next will examine.
    ntfs::RecordNumber Current() const { return current_; }
    // Records that $MFT holds now.
    std::uint64_t RecordCount() const;

    static constexpr ntfs::RecordNumber firstRecord = ntfs::sysrec::firstUser;

private:
    bool Examine(ScanRow& row, bool* listed);
    // Record `number` as stored, from a batch read ahead; null when it must be read on its own.
    const std::uint8_t* Batched(ntfs::RecordNumber number);
    bool Beneath(const std::u16string& path) const;
    void QueueStreams(const ScanRow& file);
    // Sets the row's unread flag and, when asked, its clusters, from `stream`.
    void Place(ntfs::Attribute& stream, ScanRow& row);

    ntfs::VolumeReader& volume_;
    std::u16string pattern_;
    ScanOptions options_;
    std::u16string underUpper_;  // options_.under, upper-cased, with a '/' at the end
    ntfs::MftRecord record_;
    std::u16string upper_;  // the name being matched, upper-cased
    // Records read in one go: [batchFirst_, batchFirst_ + batchCount_), or those up to
    // batchFailedEnd_ where such a read failed.
    std::vector<std::uint8_t> batch_;
    ntfs::RecordNumber batchFirst_ = 0;
    std::uint64_t batchCount_ = 0;
    ntfs::RecordNumber batchFailedEnd_ = 0;
    // Large enough to make a call down to the device cheap per record, and below the size the
    // C library maps pages for afresh on every allocation.
    static constexpr std::uint64_t batchBytes = std::uint64_t{64} * 1024;
    std::unique_ptr<PathResolver> paths_;
    std::vector<ScanRow> pending_;  // stream rows of the last listed file, last one first
    std::unique_ptr<ClusterBitmap> ownBitmap_;
    ClusterBitmap* bitmap_;  // read on the first listed row with clusters
    ClaimMap* claims_ = nullptr;
    bool readFailed_ = false;  // the last record examined could not be read
    bool headerLost_ = false;  // it read, in use by $MFT's bitmap, with no valid header
    ntfs::RecordNumber current_ = firstRecord;
    ntfs::RecordNumber end_ = noEnd;
    static constexpr ntfs::RecordNumber noEnd = ~ntfs::RecordNumber{0};
};

}  // namespace recovery
