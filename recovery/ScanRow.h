#pragma once

#include "ntfs/Layout.h"
#include "recovery/Reason.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ntfs {
class MftRecord;
}

namespace recovery {

// Where a stretch of a stream's bytes lies on the volume.
struct ByteRun {
    enum class Kind : std::uint8_t {
        Stored,    // in clusters of the volume, from `volumeOffset` on
        Sparse,    // no clusters: reads as zeros
        Resident,  // inside the file record itself
    };
    std::uint64_t fileOffset = 0;
    std::uint64_t volumeOffset = 0;  // Stored only
    std::uint64_t length = 0;
    Kind kind = Kind::Stored;
};

inline constexpr std::size_t rowTimeCapacity = 18;

// One deleted file that a scan lists.
struct ScanRow {
    ntfs::RecordNumber record = 0;
    std::u16string name;              // as stored, case unchanged
    std::u16string stream;            // a named data stream's name; empty for the file's own row
    std::u16string path;              // "/folder/name" from the root, when the scan resolves folders (a '/'
                                      // inside a stored name shows as '_': each name is one component)
    bool orphan = false;              // its folder chain is broken: path lies under the orphan folder
    std::uint64_t modifiedLocal = 0;  // last modification, local file time; 0 when the record has none
    std::uint64_t modifiedUtc = 0;    // the same as stored, in UTC
    std::uint64_t createdUtc = 0;     // creation, as stored (UTC)
    std::uint64_t changedUtc = 0;     // last change of the record itself, as stored
    std::uint64_t accessedUtc = 0;    // last access, as stored
    std::optional<std::uint64_t>
        size;                        // bytes of the data stream (the unnamed one for the file's row); none without one
    int recoverable = 0;             // 0..100: share of the stream's clusters still free; -1 unknown
    std::uint64_t firstCluster = 0;  // where the stream's first stored cluster lies; 0 when none
    Reason damaged = Reason::None;   // why `size` cannot be right for the record, if it cannot
    bool unread = false;             // some of the stream's clusters lie where the disk's imager read nothing
    // The volume's bytes that hold the stream, with ScanOptions::clusters only: [begin, end) each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> clusters;
    std::uint16_t sequence = 0;     // the record's sequence number as the scan read it
    std::uint16_t attributeId = 0;  // the stream's attribute instance in its record
    std::vector<ByteRun> runs;      // with ScanOptions::runs: where the stream's bytes lie, in order
    // Where the record was found: 0 in the current $MFT; otherwise the byte of the volume it lies
    // at, outside $MFT (a record of an older generation of the volume, as a quick format leaves).
    std::uint64_t outsideAt = 0;
    bool inUseThen = false;         // outside $MFT: the file was live in its own generation
    std::uint32_t clusterSize = 0;  // outside $MFT: the cluster size its runs count in; 0 the volume's
};

// The record's times into the row: the modification time as local time, and the four stored
// ones of its $STANDARD_INFORMATION (left as they are when it has none).
void SetTimes(ntfs::MftRecord& record, ScanRow& row);

// "%04d-%02d-%02d  %02d:%02d" of a local file time; zeros when it cannot be split.
std::u16string FormatRowTime(std::uint64_t localTicks);
// The same into `out`, as many characters as it returns (17, or 18 from the year 10000 on).
std::size_t FormatRowTime(std::uint64_t localTicks, char (&out)[rowTimeCapacity]);
// "2004-02-29T20:05:37" of a local file time; empty when it cannot be split.
std::string FormatIsoTime(std::uint64_t localTicks);
// "2004-02-29T20:05:37+01:00": a UTC file time as local time with its offset, for scripts.
std::string FormatIsoTimeWithOffset(std::uint64_t utcTicks);

}  // namespace recovery
