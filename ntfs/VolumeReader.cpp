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

    g.ok = true;
    g.fault = GeometryFault::None;
    g.sectorSize = static_cast<std::uint16_t>(sector);
    g.clusterSize = static_cast<std::uint32_t>(cluster);
    g.fileRecordSize = static_cast<std::uint32_t>(recordSize);
    g.indexBlockSize = static_cast<std::uint32_t>(indexSize);
    g.mftOffset = mftCluster * cluster;
    return g;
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
    std::uint8_t bootSector[boot::size];
    if (!device_->ReadAt(0, bootSector, sizeof bootSector)) {
        status = VolumeStatus::ShortBootSector;
        device_.reset();
        return false;
    }
    if (std::memcmp(bootSector + boot::oemIdOffset, "NTFS    ", 8) != 0) {
        if (std::memcmp(bootSector + boot::oemIdOffset, boot::bitLockerOemId, 8) == 0)
            status = VolumeStatus::BitLocker;
        else if (std::memcmp(bootSector + boot::luksMagicOffset, boot::luksMagic, 6) == 0)
            status = VolumeStatus::Luks;
        device_.reset();
        return false;
    }
    const BootGeometry g = ParseBootGeometry(bootSector);
    if (!g.ok) {
        status = VolumeStatus::BadGeometry;
        device_.reset();
        return false;
    }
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
        return device_->ReadAt(mftOffset + number * fileRecordSize, buffer, fileRecordSize);
    }
    if (number > std::numeric_limits<std::uint64_t>::max() / fileRecordSize) return false;
    std::uint32_t got = 0;
    return mftData->ReadData(number * fileRecordSize, buffer, fileRecordSize, &got) && got == fileRecordSize;
}

}  // namespace ntfs
