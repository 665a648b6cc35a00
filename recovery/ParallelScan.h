#pragma once

#include "recovery/ClaimMap.h"
#include "recovery/ScanRow.h"
#include "recovery/Scanner.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ntfs {
class VolumeReader;
}

namespace recovery {

// A scan over several threads for batch use: each thread opens its own volume and scans chunks of
// records, and the results come back on the calling thread in record order, as one scan's would.
class ParallelScan {
public:
    // Opens the volume once more; null when it cannot be opened.
    using OpenVolume = std::function<std::unique_ptr<ntfs::VolumeReader>()>;
    // Runs on a worker thread for every listed row, appending the row's output to `out`.
    using Format = std::function<void(const ScanRow& row, std::string& out)>;
    // Runs on the calling thread for each chunk in record order: its output, its rows, the records
    // of the chunk that could not be read, and the records examined so far of the total. False
    // stops the scan.
    using Deliver =
        std::function<bool(const std::string& out, std::uint64_t rows,
                           const std::vector<ntfs::RecordNumber>& unreadable, std::uint64_t done, std::uint64_t total)>;

    // A place in a chunk's text that the caller may change once the whole volume is scanned:
    // byte `at` of the text, for `record`, holding `value` (what it means is the caller's).
    struct Mark {
        std::size_t at = 0;
        ntfs::RecordNumber record = 0;
        int value = 0;
    };
    // What the rows of one chunk made.
    struct Output {
        std::string text;
        std::vector<Mark> marks;
        // Of the chunk's unreadable records, those that read but, in use by $MFT's bitmap, have
        // no valid header.
        std::vector<ntfs::RecordNumber> damaged;
    };
    // As Format, with marks.
    using FormatMarked = std::function<void(const ScanRow& row, Output& out)>;
    // As Deliver, handing over the chunk's output.
    using DeliverMarked =
        std::function<bool(Output&& out, std::uint64_t rows, const std::vector<ntfs::RecordNumber>& unreadable,
                           std::uint64_t done, std::uint64_t total)>;

    static constexpr std::uint64_t defaultChunk = 1024;

    // Scans the volume's records with the filter, about `chunk` records at a time; `threads` of 0
    // picks one per core (up to 16). The workers share one $Bitmap. With `claims`, the deleted
    // files' clusters of every chunk delivered are added to it (see Scanner::CollectClaims), so
    // that they are the same however many threads ran. False when a worker could not open the
    // volume.
    static bool Run(const OpenVolume& open, std::u16string_view filterText, unsigned threads, const Format& format,
                    const Deliver& deliver, std::uint64_t chunk = defaultChunk, const ScanOptions& options = {},
                    ClaimMap* claims = nullptr);
    static bool Run(const OpenVolume& open, std::u16string_view filterText, unsigned threads,
                    const FormatMarked& format, const DeliverMarked& deliver, std::uint64_t chunk = defaultChunk,
                    const ScanOptions& options = {}, ClaimMap* claims = nullptr);
};

}  // namespace recovery
