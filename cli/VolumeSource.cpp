#include "cli/VolumeSource.h"

#include "os/FileDevice.h"
#include "os/PartitionTable.h"

#include <cstring>

namespace cli {

bool VolumeSource::Fail(const std::string& reason) {
    error_ = path_ + ": " + reason;
    return false;
}

namespace {
bool WindowIsNtfs(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    int error = 0;
    auto window = os::FileDevice::Open(path, offset, length, &error);
    return window && os::PartitionTable::StartsWithNtfsBootSector(*window);
}
}  // namespace

bool VolumeSource::Resolve() {
    int error = 0;
    auto whole = os::FileDevice::Open(path_, 0, 0, &error);
    if (!whole) return Fail(std::strerror(error));

    if (partition_ == 0 && os::PartitionTable::StartsWithNtfsBootSector(*whole)) {
        length_ = whole->Size();
        return true;
    }
    std::unique_ptr<os::PartitionTable> table = os::PartitionTable::Read(path_, &error);
    if (!table) {
        if (error != 0) return Fail(std::strerror(error));
        if (partition_ != 0) return Fail("has no partition table");
        return Fail("not an NTFS volume, and it has no partition table");
    }
    if (partition_ != 0) {
        for (const os::PartitionEntry& p : table->Entries()) {
            if (p.number != static_cast<int>(partition_)) continue;
            offset_ = p.offset;
            length_ = p.length;
            return true;
        }
        return Fail("has no partition " + std::to_string(partition_));
    }
    std::vector<const os::PartitionEntry*> ntfs;
    for (const os::PartitionEntry& p : table->Entries())
        if (WindowIsNtfs(path_, p.offset, p.length)) ntfs.push_back(&p);
    if (ntfs.empty()) return Fail("none of its partitions holds an NTFS volume");
    if (ntfs.size() > 1) {
        std::string list = "holds several NTFS partitions; pick one with --partition N:";
        for (const os::PartitionEntry* p : ntfs)
            list += "\n  " + std::to_string(p->number) + ": offset " + std::to_string(p->offset) + ", " +
                    std::to_string(p->length) + " bytes";
        return Fail(list);
    }
    offset_ = ntfs.front()->offset;
    length_ = ntfs.front()->length;
    return true;
}

std::unique_ptr<ntfs::VolumeReader> VolumeSource::Open() {
    std::string why;
    auto volume = OpenVolume(&why);
    if (!volume) Fail(why);
    return volume;
}

std::unique_ptr<ntfs::VolumeReader> VolumeSource::OpenVolume(std::string* why) const {
    int error = 0;
    auto device = os::FileDevice::Open(path_, offset_, length_, &error);
    if (!device) {
        if (why) *why = std::strerror(error);
        return nullptr;
    }
    auto volume = std::make_unique<ntfs::VolumeReader>(std::move(device));
    if (volume->status != ntfs::VolumeStatus::Ready) {
        if (why) *why = ntfs::Describe(volume->status);
        return nullptr;
    }
    return volume;
}

}  // namespace cli
