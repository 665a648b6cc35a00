#pragma once

// On-disk offsets of the NTFS structures this library reads. All values are little-endian.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace ntfs {

using RecordNumber = std::uint64_t;
using AttributeMask = std::uint32_t;

constexpr RecordNumber noRecord = ~RecordNumber{0};

// The system files' records, by number.
namespace sysrec {
constexpr RecordNumber mft = 0;         // $MFT
constexpr RecordNumber volume = 3;      // $Volume
constexpr RecordNumber root = 5;        // the root directory
constexpr RecordNumber bitmap = 6;      // $Bitmap, one bit per cluster
constexpr RecordNumber boot = 7;        // $Boot
constexpr RecordNumber firstUser = 16;  // the first record that can hold a user's file
constexpr RecordNumber mirrored = 4;    // records 0 to 3 have a copy in $MFTMirr
}  // namespace sysrec

namespace boot {
constexpr std::size_t size = 512;
constexpr std::size_t oemIdOffset = 0x03;              // 8 bytes, "NTFS    "
constexpr std::size_t bytesPerSectorOffset = 0x0B;     // u16
constexpr std::size_t sectorsPerClusterOffset = 0x0D;  // u8; above 0x80: 2^(256 - value) sectors
constexpr std::size_t totalSectorsOffset = 0x28;       // u64, sectors of the volume less its last one
constexpr std::size_t mftClusterOffset = 0x30;         // u64, LCN of $MFT
constexpr std::size_t mirrorClusterOffset = 0x38;      // u64, LCN of $MFTMirr
constexpr std::size_t clustersPerRecordOffset = 0x40;  // s8; <= 0: 2^-value bytes
constexpr std::size_t clustersPerIndexOffset = 0x44;   // s8; same rule
constexpr std::size_t serialNumberOffset = 0x48;       // u64
// The backup boot sector lies in the volume's last sector; these are the sector sizes it is
// looked for with.
constexpr std::uint32_t backupSectorSizes[] = {512, 1024, 2048, 4096};

// Encrypted containers that show themselves in the first sector, and are no NTFS until unlocked.
constexpr char bitLockerOemId[] = "-FVE-FS-";  // the OEM id of a BitLocker volume (Windows 7 on)
constexpr std::size_t luksMagicOffset = 0x00;  // 6 bytes, a LUKS container's header
constexpr char luksMagic[] = "LUKS\xba\xbe";
}  // namespace boot

namespace record {
constexpr std::uint32_t signature = 0x454C4946;          // "FILE"
constexpr std::size_t signatureOffset = 0x00;            // u32
constexpr std::size_t updateSequenceOffset = 0x04;       // u16, offset of the update sequence number
constexpr std::size_t logSequenceOffset = 0x08;          // u64, $LogFile sequence number of the last change
constexpr std::size_t sequenceOffset = 0x10;             // u16, bumped each time the record is freed
constexpr std::size_t updateSequenceCountOffset = 0x06;  // u16, one more than the strides
// The check words end every 512 bytes of a record, whatever the device's sector size.
constexpr std::uint32_t fixupStride = 512;
constexpr std::size_t firstAttributeOffset = 0x14;  // u16
constexpr std::size_t flagsOffset = 0x16;           // u16, 0x0001 in use, 0x0002 directory
constexpr std::size_t baseRecordOffset = 0x20;      // u64, base file reference of an extension record
constexpr std::size_t headerSize = 0x30;
// NTFS 3.1 stores the record's own number in the header, before the update sequence, which
// then starts at 0x30 or later.
constexpr std::size_t numberOffset = 0x2C;  // u32
constexpr std::size_t numberedUpdateSequence = 0x30;
constexpr std::uint16_t inUse = 0x0001;
constexpr std::uint16_t directory = 0x0002;
constexpr std::uint64_t referenceMask = 0x0000FFFFFFFFFFFFull;  // record number inside a file reference
constexpr unsigned referenceSequenceShift = 48;                 // the sequence number above it
}  // namespace record

namespace attr {
constexpr std::uint32_t standardInformation = 0x10;
constexpr std::uint32_t attributeList = 0x20;
constexpr std::uint32_t fileName = 0x30;
constexpr std::uint32_t volumeName = 0x60;
constexpr std::uint32_t volumeInformation = 0x70;
constexpr std::uint32_t data = 0x80;
constexpr std::uint32_t indexRoot = 0x90;
constexpr std::uint32_t indexAllocation = 0xA0;
constexpr std::uint32_t bitmap = 0xB0;
constexpr std::uint32_t end = 0xFFFFFFFF;

constexpr std::size_t typeOffset = 0x00;         // u32
constexpr std::size_t lengthOffset = 0x04;       // u32, whole attribute
constexpr std::size_t nonResidentOffset = 0x08;  // u8, 0 resident
constexpr std::size_t nameLengthOffset = 0x09;   // u8, UTF-16 characters
constexpr std::size_t nameOffsetOffset = 0x0A;   // u16, from the header
constexpr std::size_t flagsOffset = 0x0C;        // u16
constexpr std::size_t instanceOffset = 0x0E;     // u16, the attribute's id within its record
constexpr std::size_t commonHeaderSize = 0x10;

// Resident continuation.
constexpr std::size_t valueLengthOffset = 0x10;  // u32
constexpr std::size_t valueOffsetOffset = 0x14;  // u16
constexpr std::size_t residentHeaderSize = 0x18;

// Non-resident continuation.
constexpr std::size_t firstVcnOffset = 0x10;         // u64
constexpr std::size_t lastVcnOffset = 0x18;          // u64
constexpr std::size_t runListOffsetOffset = 0x20;    // u16
constexpr std::size_t compressionUnitOffset = 0x22;  // u16, log2 of the clusters in a compression unit; 0 none
constexpr std::size_t allocatedSizeOffset = 0x28;    // u64
constexpr std::size_t realSizeOffset = 0x30;         // u64
constexpr std::size_t initializedSizeOffset = 0x38;  // u64; bytes past it read as zeros
constexpr std::size_t nonResidentHeaderSize = 0x40;

constexpr std::uint16_t flagCompressed = 0x0001;
constexpr std::uint16_t flagEncrypted = 0x4000;
constexpr std::uint16_t flagSparse = 0x8000;
// Two further bits of the flags word; a $DATA header carrying either keeps its record out of a scan.
constexpr std::uint16_t flagScanExcluded = 0x0010 | 0x0040;
}  // namespace attr

namespace stdinfo {
constexpr std::size_t creationTimeOffset = 0x00;
constexpr std::size_t modificationTimeOffset = 0x08;
constexpr std::size_t changeTimeOffset = 0x10;  // the record's own last change
constexpr std::size_t accessTimeOffset = 0x18;
constexpr std::size_t fileAttributesOffset = 0x20;  // u32
constexpr std::uint32_t compressed = 0x0800;
constexpr std::uint32_t encrypted = 0x4000;
}  // namespace stdinfo

namespace filename {
constexpr std::size_t parentOffset = 0x00;      // u64, file reference of the folder holding the name
constexpr std::size_t nameLengthOffset = 0x40;  // u8
constexpr std::size_t namespaceOffset = 0x41;   // u8, 2 is the DOS 8.3 namespace
constexpr std::size_t nameOffset = 0x42;        // UTF-16LE, not NUL-terminated
constexpr std::uint8_t dosNamespace = 2;
// UTF-16 units of a buffer that holds any name with its NUL (names have at most 255).
constexpr int bufferUnits = 260;
}  // namespace filename

namespace volinfo {
constexpr std::size_t majorVersionOffset = 0x08;  // u8
constexpr std::size_t minorVersionOffset = 0x09;  // u8
}  // namespace volinfo

namespace attrlist {
constexpr std::size_t entryReadSize = 32;
constexpr std::size_t typeOffset = 0x00;        // u32
constexpr std::size_t lengthOffset = 0x04;      // u16
constexpr std::size_t firstVcnOffset = 0x08;    // u64
constexpr std::size_t recordLowOffset = 0x10;   // u32, record number bits 0..31
constexpr std::size_t recordHighOffset = 0x14;  // u16, bits 32..47
}  // namespace attrlist

namespace index {
// $INDEX_ROOT value: the root's own fields, then an index header at headerOffset.
constexpr std::size_t indexedTypeOffset = 0x00;  // u32, from the root value
constexpr std::size_t headerOffset = 0x10;       // the index header inside the root value
// Index header, offsets from the header itself.
constexpr std::size_t firstEntryOffset = 0x00;  // u32, first entry, from the header
constexpr std::size_t inUseSizeOffset = 0x04;   // u32, bytes of entries in use, from the header
constexpr std::size_t headerSize = 0x10;
// Index entry, offsets from the entry.
constexpr std::size_t entryLengthOffset = 0x08;  // u16
constexpr std::size_t keyLengthOffset = 0x0A;    // u16
constexpr std::size_t entryFlagsOffset = 0x0C;   // u8; 0x02 last entry
constexpr std::size_t keyOffset = 0x10;
constexpr std::uint8_t lastEntry = 0x02;
}  // namespace index

// List index of a storable attribute type ((type >> 4) - 1), or 16 and above when it has none.
constexpr std::uint32_t ListIndex(std::uint32_t type) { return (type >> 4) - 1; }
constexpr std::uint32_t listCount = 16;

// The mask that builds exactly these attribute types: bit ListIndex(type) for each.
constexpr AttributeMask MaskOf(std::initializer_list<std::uint32_t> types) {
    AttributeMask mask = 0;
    for (const std::uint32_t type : types) mask |= AttributeMask{1} << ListIndex(type);
    return mask;
}

// The masks record loads use.
namespace mask {
// A scan: times, names and data streams, with what an attribute list moved out.
constexpr AttributeMask scan = MaskOf({attr::standardInformation, attr::attributeList, attr::fileName, attr::data});
// A recovery, and $MFT's own record: the data stream and what it needs.
constexpr AttributeMask recovery = MaskOf({attr::standardInformation, attr::attributeList, attr::data});
// $MFT's record before its extension records can be read: its own runs only.
constexpr AttributeMask mftBase = MaskOf({attr::standardInformation, attr::data});
// $MFT's record for its own bitmap of records in use.
constexpr AttributeMask mftBitmap = MaskOf({attr::attributeList, attr::bitmap});
// $Volume: its name and version.
constexpr AttributeMask volume =
    MaskOf({attr::standardInformation, attr::attributeList, attr::volumeName, attr::volumeInformation});
static_assert(scan == 0x87 && recovery == 0x83 && mftBase == 0x81 && volume == 0x63);
}  // namespace mask

}  // namespace ntfs
