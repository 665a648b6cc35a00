#include "ntfs/VolumeReader.h"

#include "ntfs/ByteView.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeInfoAttribute.h"
#include "os/Device.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ntfs {

namespace {

// Sizes this library can hold; anything outside cannot come from a real volume.
constexpr std::uint32_t minSectorSize = 256;
constexpr std::uint32_t maxSectorSize = 4096;
constexpr std::uint32_t maxClusterSize = 2u << 20;
constexpr std::uint32_t minRecordSize = 256;
constexpr std::uint32_t maxRecordSize = 64u << 10;
constexpr std::uint32_t maxIndexBlockSize = 64u << 10;

bool PowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Clusters per record or per index block: c > 0 counts clusters, c <= 0 gives 2^-c bytes.
// Zero when the size cannot be represented.
std::uint64_t SizeRule(std::int8_t c, std::uint32_t clusterSize) {
    if (c > 0) return std::uint64_t{clusterSize} * static_cast<std::uint64_t>(c);
    if (-c >= 32) return 0;
    return std::uint64_t{1} << -c;
}

}  // namespace

BootGeometry ParseBootGeometry(const std::uint8_t* bootSector) {
    const ByteView boot(bootSector, boot::size);
    BootGeometry g;
    const std::uint32_t sector = boot.U16(boot::bytesPerSectorOffset);
    // A sector size of another form gives no power-of-two cluster either; refused first, so
    // that the fault names the field that is wrong.
    g.fault = GeometryFault::SectorSize;
    if (!PowerOfTwo(sector) || sector < minSectorSize || sector > maxSectorSize) return g;

    // Volumes with clusters above 64 KiB store the sector count as a negative power of two.
    const std::uint8_t perCluster = boot.U8(boot::sectorsPerClusterOffset);
    const std::uint64_t sectors = perCluster <= 0x80      ? perCluster
                                  : 256 - perCluster < 32 ? std::uint64_t{1} << (256 - perCluster)
                                                          : 0;
    const std::uint64_t cluster = sector * sectors;
    g.fault = GeometryFault::ClusterSize;
    if (!PowerOfTwo(cluster) || cluster > maxClusterSize) return g;

    const std::uint64_t recordSize =
        SizeRule(static_cast<std::int8_t>(boot.U8(boot::clustersPerRecordOffset)), static_cast<std::uint32_t>(cluster));
    const std::uint64_t indexSize =
        SizeRule(static_cast<std::int8_t>(boot.U8(boot::clustersPerIndexOffset)), static_cast<std::uint32_t>(cluster));
    g.fault = GeometryFault::RecordSize;
    if (recordSize < minRecordSize || recordSize > maxRecordSize) return g;
    g.fault = GeometryFault::IndexBlockSize;
    if (indexSize == 0 || indexSize > maxIndexBlockSize) return g;

    const std::uint64_t mftCluster = boot.U64(boot::mftClusterOffset);
    g.fault = GeometryFault::MftPosition;
    if (mftCluster > std::numeric_limits<std::uint64_t>::max() / cluster) return g;
    // Only a help when records 0 to 3 are damaged: a place it cannot have refuses nothing.
    const std::uint64_t mirrorCluster = boot.U64(boot::mirrorClusterOffset);
    if (mirrorCluster <= std::numeric_limits<std::uint64_t>::max() / cluster) g.mirrorOffset = mirrorCluster * cluster;
    g.totalSectors = boot.U64(boot::totalSectorsOffset);
    g.serialNumber = boot.U64(boot::serialNumberOffset);

    g.ok = true;
    g.fault = GeometryFault::None;
    g.sectorSize = static_cast<std::uint16_t>(sector);
    g.clusterSize = static_cast<std::uint32_t>(cluster);
    g.fileRecordSize = static_cast<std::uint32_t>(recordSize);
    g.indexBlockSize = static_cast<std::uint32_t>(indexSize);
    g.mftOffset = mftCluster * cluster;
    return g;
}

bool SameVolume(const BootGeometry& a, const BootGeometry& b) {
    return a.ok == b.ok && a.sectorSize == b.sectorSize && a.clusterSize == b.clusterSize &&
           a.fileRecordSize == b.fileRecordSize && a.indexBlockSize == b.indexBlockSize && a.mftOffset == b.mftOffset &&
           a.mirrorOffset == b.mirrorOffset && a.totalSectors == b.totalSectors && a.serialNumber == b.serialNumber;
}

RecordFault CheckRecordHeader(const std::uint8_t* raw, std::size_t size) {
    const ByteView bytes(raw, size);
    if (size < record::headerSize || bytes.U32(record::signatureOffset) != record::signature)
        return RecordFault::Signature;
    const std::size_t usaAt = bytes.U16(record::updateSequenceOffset);
    const std::size_t strides = size / record::fixupStride;
    if (bytes.U16(record::updateSequenceCountOffset) != strides + 1 || !bytes.Has(usaAt, 2 + 2 * strides))
        return RecordFault::Fixups;
    const std::uint16_t usn = bytes.U16(usaAt);
    for (std::size_t i = 1; i <= strides; ++i)
        if (bytes.U16(i * record::fixupStride - 2) != usn) return RecordFault::Fixups;
    return RecordFault::None;
}

namespace {

// Reads the boot sector at `at` into *g: Ready, or why it is not usable.
VolumeStatus ReadBoot(os::Device& device, std::uint64_t at, BootGeometry* g) {
    *g = {};
    std::uint8_t bootSector[boot::size];
    if (!device.ReadAt(at, bootSector, sizeof bootSector)) return VolumeStatus::ShortBootSector;
    if (std::memcmp(bootSector + boot::oemIdOffset, boot::bitLockerOemId, 8) == 0) return VolumeStatus::BitLocker;
    if (std::memcmp(bootSector + boot::luksMagicOffset, boot::luksMagic, 6) == 0) return VolumeStatus::Luks;
    if (std::memcmp(bootSector + boot::oemIdOffset, "NTFS    ", 8) != 0) return VolumeStatus::NotNtfs;
    *g = ParseBootGeometry(bootSector);
    return g->ok ? VolumeStatus::Ready : VolumeStatus::BadGeometry;
}

}  // namespace

BootGeometry VolumeReader::ReadPrimaryBoot() const {
    BootGeometry g;
    if (device_) ReadBoot(*device_, 0, &g);
    return g;
}

BootGeometry VolumeReader::ReadBackupBoot(std::uint64_t* offset) const {
    BootGeometry g;
    if (!device_) return g;
    // The device's size is all there is to go by: the primary that gave the volume's is gone. A
    // partition's is its table entry's, a bare image's or device's its own.
    const std::uint64_t size = device_->Size();
    for (const std::uint32_t sector : boot::backupSectorSizes) {
        if (size / sector < 2) continue;
        const std::uint64_t at = (size / sector - 1) * sector;
        // Only a copy that says it has this sector size lies in the last sector of that size.
        if (ReadBoot(*device_, at, &g) == VolumeStatus::Ready && g.sectorSize == sector) {
            if (offset) *offset = at;
            return g;
        }
    }
    return {};
}

VolumeReader::VolumeReader(std::unique_ptr<os::Device> device) : device_(std::move(device)) {
    if (!Open()) return;

    MftRecord volumeRecord(*this);
    volumeRecord.attributeMask = mask::volume;
    status = VolumeStatus::NoVolumeInformation;
    if (!volumeRecord.Load(sysrec::volume)) return;
    volumeRecord.ParseAttributes();
    auto* info = dynamic_cast<VolumeInfoAttribute*>(volumeRecord.FirstAttribute(attr::volumeInformation));
    if (!info || !info->HasVersion()) return;
    ntfsVersion = info->Version();
    valid = true;

    LoadMft();
    status = mftData ? VolumeStatus::Ready : VolumeStatus::NoMftData;
}

VolumeReader::~VolumeReader() {
    // Attributes view record buffers: the record goes before the device it reads from.
    mftData = nullptr;
    mftRecord.reset();
}

bool VolumeReader::Open() {
    status = VolumeStatus::NotNtfs;
    if (!device_) return false;
    BootGeometry g;
    const VolumeStatus primary = ReadBoot(*device_, 0, &g);
    // An encrypted volume is no NTFS until it is unlocked, whatever its last sector holds.
    const bool encrypted = primary == VolumeStatus::BitLocker || primary == VolumeStatus::Luks;
    if (primary != VolumeStatus::Ready) {
        if (!encrypted) g = ReadBackupBoot(&bootOffset);
        if (encrypted || !g.ok) {
            status = primary;
            bootOffset = 0;
            device_.reset();
            return false;
        }
        bootCopy = BootCopy::Backup;
        primaryStatus = primary;
    }
    mirrorOffset = g.mirrorOffset;
    sectorSize = g.sectorSize;
    clusterSize = g.clusterSize;
    fileRecordSize = g.fileRecordSize;
    indexBlockSize = g.indexBlockSize;
    mftOffset = g.mftOffset;
    return true;
}

void VolumeReader::LoadMft() {
    // A fragmented $MFT may keep the rest of its runs in an extension record that lies beyond its
    // first fragment. Read record 0's own runs first, so that such a record is found through them.
    auto base = std::make_unique<MftRecord>(*this);
    base->attributeMask = mask::mftBase;
    if (base->Load(sysrec::mft)) {
        base->ParseAttributes();
        mftData = base->FindDataStream(nullptr);
    }

    auto full = std::make_unique<MftRecord>(*this);
    full->attributeMask = mask::recovery;
    const bool loaded = full->Load(sysrec::mft);
    if (loaded) full->ParseAttributes();
    Attribute* data = loaded ? full->FindDataStream(nullptr) : nullptr;
    mftData = nullptr;
    if (data) {
        mftRecord = std::move(full);
        mftData = data;
    } else if (base && base->FindDataStream(nullptr)) {
        // Without its extensions $MFT still reads as far as its first fragment goes.
        mftRecord = std::move(base);
        mftData = mftRecord->FindDataStream(nullptr);
    }
}

std::uint64_t VolumeReader::RecordCount() const {
    if (!mftData || !device_) return 0;
    std::uint64_t bytes = std::min(mftData->GetDataSize(nullptr), device_->Size());
    if (const NonResidentAttribute* runs = mftData->AsNonResident()) bytes = std::min(bytes, runs->MappedBytes());
    return bytes / fileRecordSize;
}

std::unique_ptr<std::uint8_t[]> VolumeReader::ReadRawRecord(RecordNumber number) {
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(fileRecordSize);
    return ReadRawRecord(number, buffer.get()) ? std::move(buffer) : nullptr;
}

bool VolumeReader::ReadRawRecords(RecordNumber first, std::uint64_t count, std::uint8_t* buffer) {
    if (!device_ || !mftData || first < sysrec::firstUser || count == 0) return false;
    if (count > std::numeric_limits<std::uint32_t>::max() / fileRecordSize ||
        first > std::numeric_limits<std::uint64_t>::max() / fileRecordSize - count)
        return false;
    const auto bytes = static_cast<std::uint32_t>(count * fileRecordSize);
    std::uint32_t got = 0;
    return mftData->ReadData(first * fileRecordSize, buffer, bytes, &got) && got == bytes;
}

bool VolumeReader::ReadRawRecord(RecordNumber number, std::uint8_t* buffer) {
    if (!device_) return false;
    if (number < sysrec::firstUser || !mftData) {
        if (number > (std::numeric_limits<std::uint64_t>::max() - mftOffset) / fileRecordSize) return false;
        const bool read = device_->ReadAt(mftOffset + number * fileRecordSize, buffer, fileRecordSize);
        if (number >= sysrec::mirrored) return read;
        const RecordFault fault = read ? CheckRecordHeader(buffer, fileRecordSize) : RecordFault::Unreadable;
        if (fault == RecordFault::None) return true;
        // Records 0 to 3 have a second copy: one whose first copy is damaged is read from there.
        if (!ReadMirrorRecord(number, buffer)) return read;
        mirrorReads[number] = fault;
        return true;
    }
    if (number > std::numeric_limits<std::uint64_t>::max() / fileRecordSize) return false;
    std::uint32_t got = 0;
    return mftData->ReadData(number * fileRecordSize, buffer, fileRecordSize, &got) && got == fileRecordSize;
}

bool VolumeReader::ReadMirrorRecord(RecordNumber number, std::uint8_t* buffer) {
    if (mirrorOffset == 0 || mirrorOffset == mftOffset ||
        number > (std::numeric_limits<std::uint64_t>::max() - mirrorOffset) / fileRecordSize)
        return false;
    std::vector<std::uint8_t> copy(fileRecordSize);
    if (!device_->ReadAt(mirrorOffset + number * fileRecordSize, copy.data(), fileRecordSize) ||
        CheckRecordHeader(copy.data(), copy.size()) != RecordFault::None)
        return false;
    std::memcpy(buffer, copy.data(), copy.size());
    return true;
}

RecordUse VolumeReader::MftBitmapUse(RecordNumber number) {
    if (!mftBitmapRead_) LoadMftBitmap();
    if (number / 8 >= mftBitmap_.size()) return RecordUse::Unknown;
    return mftBitmap_[number / 8] >> (number % 8) & 1 ? RecordUse::InUse : RecordUse::Free;
}

void VolumeReader::LoadMftBitmap() {
    mftBitmapRead_ = true;
    if (!device_ || fileRecordSize == 0) return;
    MftRecord record(*this);
    record.attributeMask = mask::mftBitmap;
    if (!record.Load(sysrec::mft)) return;
    record.ParseAttributes();
    Attribute* bitmap = nullptr;
    for (Attribute* a : record.Attributes(attr::bitmap))
        if (!bitmap && a->NameLength() == 0) bitmap = a;
    if (!bitmap) return;
    // No more bits than records the volume could hold: a damaged size cannot make it large.
    const std::uint64_t size = std::min(bitmap->GetDataSize(nullptr), device_->Size() / fileRecordSize / 8 + 1);
    constexpr std::uint32_t piece = 64u << 10;
    mftBitmap_.resize(size);
    // What reads is kept: records past a piece that does not are of unknown use.
    for (std::uint64_t at = 0; at < size; at += piece) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece, size - at));
        std::uint32_t got = 0;
        if (!bitmap->ReadData(at, mftBitmap_.data() + at, length, &got) || got != length) {
            mftBitmap_.resize(at);
            break;
        }
    }
}

}  // namespace ntfs
