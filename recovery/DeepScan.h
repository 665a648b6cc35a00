#pragma once

#include "ntfs/Layout.h"
#include "recovery/FolderTable.h"
#include "recovery/OlderGeneration.h"
#include "recovery/ParallelScan.h"
#include "recovery/ScanRow.h"
#include "recovery/Scanner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ntfs {
class VolumeReader;
}

namespace recovery {

class ClaimMap;
class ClusterBitmap;

// Looks for file records outside the volume's current $MFT, and lists the files they held as
// Scanner lists those of $MFT: the records of an older generation of the volume, as a quick format
// leaves the old $MFT behind the new one. A record counts only when its signature and update
// sequence are sound and it stores its own number (NTFS 3.1); it is placed by that number, and
// one that the current $MFT holds with the same sequence number is not listed again. Its folders
// are those of its own generation, from the records found (their root is record 5). Files deleted
// in their generation and files live then are listed alike (ScanRow::inUseThen tells them apart).
// The volume is read once, in order, a batch of neighbouring large pieces at a time, each read and
// examined by a worker of its own; memory grows with the records found.
class DeepScan {
public:
    enum class Reach {
        MftArea,  // on from the end of the current $MFT, where it starts, while records go on
        Volume,   // the whole volume
    };
    // Bytes read of the total; false stops the scan.
    using Progress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

    struct Counts {
        std::uint64_t records = 0;     // sound records found outside $MFT (system records included)
        std::uint64_t inMft = 0;       // of them, the same record as the current $MFT holds
        std::uint64_t repeated = 0;    // a number found again further on: the first is kept
        std::uint64_t underived = 0;   // files whose cluster size their records cannot give: not listed
        std::uint64_t unreadable = 0;  // bytes of the volume that could not be read
        std::uint64_t listed = 0;      // files listed, whatever limit FormatRows sets
        std::uint64_t live = 0;        // of them, those live in their own generation
    };

    // The area ends once this many bytes in a row hold no record.
    static constexpr std::uint64_t areaGap = 1 << 20;

    DeepScan(OlderGeneration::OpenVolume open, std::u16string_view filterText, const ScanOptions& options = {});
    ~DeepScan();

    // Reads the area or the volume and lists the files found, the clusters of the current
    // generation's deleted files (`newer`, may be null) taken as written since. False when the
    // volume cannot be opened or `progress` stopped it.
    bool Run(Reach reach, ClusterBitmap& bitmap, const ClaimMap* newer, const Progress& progress = {});

    // Instead of moving the rows into Rows(), Run hands the first `limit` of them (0: all) to
    // `format` on a thread per core, the rows of a piece of the volume into an output of its own,
    // and frees them there: Formatted() holds the outputs in record order, Rows() stays empty.
    void FormatRows(ParallelScan::FormatMarked format, std::uint64_t limit);
    std::vector<ParallelScan::Output>& Formatted() { return formatted_; }

    // The rows found, by record number; each has outsideAt set.
    std::vector<ScanRow>& Rows() { return rows_; }
    const std::vector<ScanRow>& Rows() const { return rows_; }
    const Counts& Counted() const { return counts_; }
    // Volumes and claims for recovering the files listed (Recoverer, through RecoveryPlace).
    OlderGeneration& Generation() { return generation_; }

    // Bytes [begin, end) of the volume where the old $MFT's area lies: from the end of the current
    // $MFT's records in the run where it starts. Empty when $MFT's place is not known.
    static std::pair<std::uint64_t, std::uint64_t> Area(const ntfs::VolumeReader& volume);

    // One sound record found outside $MFT, as a worker made it of the bytes (see the source).
    struct Found;
    // A piece of the volume a worker reads and examines, and what it found there.
    struct Piece {
        std::uint64_t at = 0;          // its first byte
        std::uint64_t size = 0;        // a whole number of records
        std::uint64_t lastFound = 0;   // one past its last sound record outside $MFT; 0 for none
        std::uint64_t unreadable = 0;  // bytes of it that could not be read
        std::uint64_t listed = 0;      // rows listed, once their paths are resolved
        std::uint64_t live = 0;        // of them, files live in their own generation
        std::vector<Found> found;
    };

private:
    struct Folder {
        std::u16string name;
        std::uint64_t parent = 0;  // reference, as its $FILE_NAME holds it
        std::uint16_t sequence = 0;
        bool live = false;
    };

    // Takes what a worker found, in the order the records lie: the first of a number is kept.
    void Merge(Found& found);
    // The folder `reference` names, through the folders found; the orphan folder where the
    // chain breaks (a folder not found, of another sequence number, or a loop).
    const FolderTable::Node* FolderOf(std::uint64_t reference);
    // Each listed row's path, through its folder; rows not beneath options_.under are no longer
    // listed. Takes what is left off their shares by the claims too, and counts the rows listed.
    // Whether the rows lie in record order.
    bool ResolvePaths(std::vector<Piece>& taken);
    // Where the current $MFT's records lie (mftBytes_): found there, a record is no older one.
    void NoteMftBytes(const ntfs::VolumeReader& current);
    // Merges the examined pieces' finds and keeps those with rows listed in `taken`.
    void TakeMerged(std::vector<Piece>& merging, std::vector<Piece>& taken);
    // The rows of `taken`, their paths resolved, into rows_ or through format_.
    void List(std::vector<Piece>& taken);
    // The listed rows of `taken`, moved into rows_ in record order.
    void ListRows(std::vector<Piece>& taken);
    // The listed rows of `taken`, in record order, handed to format_ where they lie, piece by piece.
    void FormatPieces(std::vector<Piece>& taken);
    // Those of rows_, in slices; rows_ is emptied.
    void FormatListed();
    // That for one row, its folder resolved; any thread.
    void Place(Found& f, std::vector<const FolderTable::Node*>& up) const;

    OlderGeneration::OpenVolume open_;
    std::u16string pattern_;
    ScanOptions options_;
    std::u16string underUpper_;
    OlderGeneration generation_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> mftBytes_;  // where the current $MFT's records lie
    std::unordered_set<ntfs::RecordNumber> seen_;
    std::unordered_map<ntfs::RecordNumber, Folder> folders_;
    FolderTable tree_;  // the folders resolved, by reference: each a name and its folder
    std::vector<ScanRow> rows_;
    ParallelScan::FormatMarked format_;  // when set, rows go to formatted_ instead of rows_
    std::uint64_t formatLimit_ = 0;
    std::vector<ParallelScan::Output> formatted_;
    Counts counts_;
};

}  // namespace recovery
