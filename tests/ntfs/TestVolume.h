#pragma once

// Builders for crafted NTFS structures: attributes, file records with real update-sequence
// protection, and whole small volumes held in memory. Tests and the fuzz seed writer use them.

#include "ntfs/Layout.h"
#include "os/MemoryDevice.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ntfs::test {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, std::size_t at, std::uint16_t v);
void Put32(Bytes& b, std::size_t at, std::uint32_t v);
void Put64(Bytes& b, std::size_t at, std::uint64_t v);
std::uint16_t Get16(const Bytes& b, std::size_t at);
Bytes Concat(std::initializer_list<Bytes> parts);
// `size` bytes counting up from `seed`, so that misplaced bytes show.
Bytes Pattern(std::size_t size, std::uint8_t seed = 1);

// One element for RunList: `clusters` clusters at `lcn`, or a sparse run.
struct Run {
    std::uint64_t clusters;
    std::int64_t lcn;
};
constexpr std::int64_t sparse = -1;
// Encodes runs with the fewest bytes per field, LCNs as deltas, and the end byte.
Bytes RunList(std::initializer_list<Run> runs);
Bytes RunList(const std::vector<Run>& runs);

// A resident attribute: header, optional name, value aligned to 8 bytes.
Bytes Resident(std::uint32_t type, const Bytes& value, std::u16string_view name = {}, std::uint16_t flags = 0);

struct NonResidentFields {
    std::uint32_t type = attr::data;
    Bytes runList = {};          // as encoded; RunList() makes one
    std::uint64_t firstVcn = 0;
    std::uint64_t lastVcn = 0;
    std::uint64_t allocatedSize = 0;
    std::uint64_t realSize = 0;
    std::u16string name = {};
    std::uint16_t flags = 0;
    std::uint16_t compressionUnit = 0;  // log2 of clusters per unit; 0 for none
};
// A non-resident attribute: 0x40-byte header, optional name, run list.
Bytes NonResident(const NonResidentFields& fields);

// Attribute values.
Bytes StandardInfo(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed,
                   std::uint32_t fileAttributes = 0);
Bytes FileName(std::u16string_view name, std::uint8_t nameSpace = 1, std::uint64_t parent = 5);
Bytes VolumeInformation(std::uint8_t major, std::uint8_t minor);
Bytes Utf16Bytes(std::u16string_view text);
// One $ATTRIBUTE_LIST entry (0x1A bytes and the name, rounded up to 8).
Bytes ListEntry(std::uint32_t type, RecordNumber record, std::uint64_t firstVcn = 0, std::u16string_view name = {});
// An index entry whose key is a $FILE_NAME value; no name gives a keyless entry.
Bytes IndexEntryBytes(std::u16string_view name, bool last, RecordNumber file = 64);
// An $INDEX_ROOT value: header and `entries` back to back; inUse 0 means exactly their size.
Bytes IndexRootValue(std::uint32_t indexedType, const Bytes& entries, std::uint32_t inUse = 0);

// A file record: header, attributes in the order added, end marker.
struct Record {
    std::vector<Bytes> attributes = {};
    std::uint16_t flags = record::inUse;
    RecordNumber baseRecord = 0;
    std::uint64_t logSequence = 0;  // $LogFile sequence number; ntfs-3g leaves it 0
    std::uint16_t usn = 0x0003;  // update sequence number written at every sector end

    Record& Add(Bytes attribute) {
        attributes.push_back(std::move(attribute));
        return *this;
    }
    // The record's bytes with every 512 bytes protected, as every writer does.
    Bytes Build(std::uint32_t recordSize) const;
};

// Offset of the update sequence in records made by Record::Build.
constexpr std::size_t usaOffset = 0x30;

// Writes the update sequence number at the end of each `stride` bytes of `record` and keeps the
// words it replaces in the array at `usaAt`.
void Protect(Bytes& record, std::uint32_t stride, std::size_t usaAt = usaOffset);

struct Geometry {
    std::uint16_t sectorSize = 512;
    std::uint32_t clusterSize = 512;
    std::uint32_t recordSize = 1024;
    std::uint32_t indexBlockSize = 4096;
    std::uint64_t mftLcn = 4;
    std::uint32_t mftRecords = 24;
    std::uint64_t clusters = 96;  // size of the volume
};

// A 512-byte NTFS boot sector for `g`.
Bytes BootSector(const Geometry& g);

// A whole volume in memory: boot sector, an MFT of g.mftRecords records from g.mftLcn whose
// record 0 maps it with one $DATA run, record 3 with $VOLUME_NAME and $VOLUME_INFORMATION 3.1.
class TestVolume {
public:
    explicit TestVolume(Geometry g = {});

    const Geometry& geometry() const { return g_; }
    std::uint64_t MftOffset() const { return g_.mftLcn * g_.clusterSize; }
    std::uint64_t RecordOffset(RecordNumber n) const { return MftOffset() + n * g_.recordSize; }
    std::uint64_t ClusterOffset(std::uint64_t lcn) const { return lcn * g_.clusterSize; }
    // First cluster after the MFT, free for file data.
    std::uint64_t FirstDataLcn() const;
    std::uint64_t MftClusters() const;

    // Writes `r` at the record's place in the MFT as if it were contiguous.
    void PutRecord(RecordNumber n, const Record& r) { PutRecordAt(RecordOffset(n), r); }
    void PutRecordAt(std::uint64_t offset, const Record& r);
    void Write(std::uint64_t offset, const Bytes& bytes);
    void WriteCluster(std::uint64_t lcn, const Bytes& bytes) { Write(ClusterOffset(lcn), bytes); }

    // Record 0 with the given $DATA and, when given, attributes before it.
    Record MftRecord(const Bytes& dataAttribute, std::vector<Bytes> before = {}) const;
    // The default record 0's $DATA: one run over the whole MFT.
    Bytes MftData() const;

    Bytes& bytes() { return bytes_; }
    const Bytes& bytes() const { return bytes_; }
    // A device over a copy of the volume's bytes.
    std::unique_ptr<os::MemoryDevice> Device() const;

private:
    Geometry g_;
    Bytes bytes_;
};

// Volumes of several kinds (plain, fragmented $MFT, split and sparse streams, directories,
// other geometries), named; the fuzz seeds and the hostile-record tests start from them.
std::vector<std::pair<std::string, Bytes>> SampleVolumes();

}  // namespace ntfs::test
