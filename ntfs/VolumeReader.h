#pragma once

#include "ntfs/Layout.h"
#include "ntfs/RecordFault.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace os {
class Device;
}

namespace ntfs {

class Attribute;
class MftRecord;

// How far opening a volume got, for callers that say why a source is not usable. Each front end
// words it in its user's language.
enum class VolumeStatus {
    Ready,                // records of any number can be read
    NotNtfs,              // no NTFS boot sector
    BitLocker,            // a BitLocker volume: encrypted, to be unlocked before it can be read
    Luks,                 // a LUKS container: encrypted, to be opened before it can be read
    ShortBootSector,      // the boot sector could not be read whole
    BadGeometry,          // the boot sector's sizes cannot be right
    NoVolumeInformation,  // record 3 does not load or has no $VOLUME_INFORMATION
    NoMftData,            // record 0 does not load or has no $DATA
};

// Which copy of the boot sector a volume was opened with.
enum class BootCopy {
    Primary,  // the volume's first sector
    Backup,   // the volume's last sector, taken because the first is not a usable boot sector
};

// Whether $MFT's own bitmap marks a record in use.
enum class RecordUse { Unknown, Free, InUse };

struct BootGeometry;

// The door to one NTFS volume: checks its boot sector, learns its geometry and version, and
// serves raw file records by number. Built for one job and destroyed after it.
class VolumeReader {
public:
    // Takes the device and runs the whole opening sequence; read `valid`, `mftData` and `status`.
    explicit VolumeReader(std::unique_ptr<os::Device> device);
    virtual ~VolumeReader();
    VolumeReader(const VolumeReader&) = delete;
    VolumeReader& operator=(const VolumeReader&) = delete;

    // Reads and checks the boot sector and sets the geometry. False for a source that is not
    // NTFS or whose geometry cannot be right.
    bool Open();

    // The record as stored (fixups not applied), exactly fileRecordSize bytes, or null.
    // Records 0 to 15, and every record before $MFT's data is known, are read at
    // mftOffset + number x fileRecordSize; the others through $MFT's data runs.
    std::unique_ptr<std::uint8_t[]> ReadRawRecord(RecordNumber number);
    // The same into `buffer` of fileRecordSize bytes; false (contents unspecified) on failure.
    bool ReadRawRecord(RecordNumber number, std::uint8_t* buffer);
    // Records `first` (16 or more) to first + count - 1 as stored, in one read through $MFT's
    // runs, into `buffer` of count x fileRecordSize bytes; false when any part cannot be read
    // (then read them one by one to learn which).
    bool ReadRawRecords(RecordNumber first, std::uint64_t count, std::uint8_t* buffer);

    // Records that $MFT holds, or 0 before its data is known: its data size, bounded by the
    // clusters its runs map and by the volume's size, so that a damaged size field cannot make
    // a scan walk records that do not exist.
    std::uint64_t RecordCount() const;

    // The backup boot sector: in the device's last sector, for each sector size it may have,
    // the first that is an NTFS boot sector of that sector size with a sane geometry. `ok` false
    // when there is none; *offset (when given) gets where it lies.
    BootGeometry ReadBackupBoot(std::uint64_t* offset = nullptr) const;
    // The geometry of the first sector; `ok` false when it is not a usable NTFS boot sector.
    BootGeometry ReadPrimaryBoot() const;

    // Whether $MFT's bitmap ($BITMAP of record 0) marks `number` in use; read on the first call.
    RecordUse MftBitmapUse(RecordNumber number);

    os::Device* Device() const { return device_.get(); }

    std::uint16_t sectorSize = 0;
    std::uint32_t clusterSize = 0;
    std::uint32_t fileRecordSize = 0;
    std::uint32_t indexBlockSize = 0;
    std::uint64_t mftOffset = 0;
    bool valid = false;
    std::uint16_t ntfsVersion = 0;
    std::unique_ptr<MftRecord> mftRecord;
    Attribute* mftData = nullptr;
    VolumeStatus status = VolumeStatus::NotNtfs;
    // The copy of the boot sector the geometry came from; with the backup, why the primary was
    // refused (NotNtfs, ShortBootSector or BadGeometry) and where the backup lies.
    BootCopy bootCopy = BootCopy::Primary;
    VolumeStatus primaryStatus = VolumeStatus::Ready;
    std::uint64_t bootOffset = 0;
    // $MFTMirr's first byte, from the boot sector; 0 when it cannot be placed.
    std::uint64_t mirrorOffset = 0;
    // For each of records 0 to 3 that was read from $MFTMirr, what was wrong with its copy in $MFT.
    std::array<RecordFault, sysrec::mirrored> mirrorReads{};

private:
    void LoadMft();
    // Record `number` (0 to 3) from $MFTMirr into `buffer`, when that copy passes its checks.
    bool ReadMirrorRecord(RecordNumber number, std::uint8_t* buffer);
    void LoadMftBitmap();

    std::vector<std::uint8_t> mftBitmap_;
    bool mftBitmapRead_ = false;

    std::unique_ptr<os::Device> device_;
};

// Which check of a boot sector's geometry refused it, the first that did.
enum class GeometryFault {
    None,
    SectorSize,      // not a power of two from 256 to 4096
    ClusterSize,     // not a power of two, or above 2 MiB
    RecordSize,      // outside 256 bytes to 64 KiB
    IndexBlockSize,  // zero or above 64 KiB
    MftPosition,     // $MFT's first cluster lies beyond 64-bit byte offsets
};

// Geometry taken from a boot sector; `ok` false when it cannot be right, `fault` says why.
struct BootGeometry {
    bool ok = false;
    GeometryFault fault = GeometryFault::None;
    std::uint16_t sectorSize = 0;
    std::uint32_t clusterSize = 0;
    std::uint32_t fileRecordSize = 0;
    std::uint32_t indexBlockSize = 0;
    std::uint64_t mftOffset = 0;
    std::uint64_t mirrorOffset = 0;  // 0 when $MFTMirr's cluster lies beyond 64-bit byte offsets
    std::uint64_t totalSectors = 0;
    std::uint64_t serialNumber = 0;
};

// Pure: the geometry of a 512-byte boot sector whose OEM id has been checked.
BootGeometry ParseBootGeometry(const std::uint8_t* bootSector);

// True when two boot sectors give volumes that differ in anything this library or a user reads.
bool SameVolume(const BootGeometry& a, const BootGeometry& b);

// Pure: the first check that the record as stored (`size` bytes, fixups not applied) fails, as
// MftRecord::Load makes them; never Unreadable.
RecordFault CheckRecordHeader(const std::uint8_t* raw, std::size_t size);

}  // namespace ntfs
