#include "cli/VolumeSource.h"

#include "cli/EncryptedContainer.h"
#include "cli/ReasonText.h"
#include "cli/VolumeNotice.h"
#include "os/FileDevice.h"
#include "os/PartitionTable.h"
#include "os/RescueMapDevice.h"
#include "os/WindowDevice.h"
#include "os/TerminalText.h"

#include <cerrno>
#include <cstring>

namespace cli {

bool VolumeSource::Fail(const std::string& reason) {
    error_ = os::TerminalText::EscapePath(path_) + ": " + reason;
    return false;
}

bool VolumeSource::Examine() {
    int error = 0;
    std::string kind;
    if (!os::ImageFile::Examine(path_, &format_, &kind, &error)) return Fail(std::strerror(error));
    if (format_ == os::ImageFile::Format::Other) return Fail("is " + kind);
    if (mapfile_.empty()) return true;
    auto map = std::make_shared<os::RescueMap>();
    std::string why;
    if (!map->Read(mapfile_, &why)) {
        error_ = os::TerminalText::Escape(mapfile_) + ": " + why;
        return false;
    }
    map_ = std::move(map);
    return true;
}

std::unique_ptr<os::Device> VolumeSource::OpenDevice(std::string* why) const {
    std::unique_ptr<os::Device> device;
    if (format_ == os::ImageFile::Format::Raw) {
        int error = 0;
        device = os::FileDevice::Open(path_, offset_, length_, &error);
        if (!device) *why = std::strerror(error);
    } else if (auto image = os::ImageFile::Open(path_, format_, why)) {
        device = os::WindowDevice::Open(std::move(image), offset_, length_);
        if (!device) *why = std::strerror(EINVAL);
    }
    if (device && map_) device = std::make_unique<os::RescueMapDevice>(std::move(device), map_, offset_);
    return device;
}

bool VolumeSource::Resolve() {
    if (!Examine()) return false;
    std::vector<os::PartitionEntry> volumes;
    int error = 0;
    std::size_t partitions = 0;
    if (format_ == os::ImageFile::Format::Raw) {
        if (!os::PartitionTable::FindVolumes(path_, &volumes, &error, &partitions)) return Fail(std::strerror(error));
    } else {
        std::string why;
        std::unique_ptr<os::Device> image = os::ImageFile::Open(path_, format_, &why);
        if (!image) return Fail(why);
        if (!os::PartitionTable::FindVolumes(*image, &volumes, &error, &partitions))
            return Fail(std::strerror(error));
    }
    const bool partitioned = volumes.empty() || volumes.front().number != 0;
    if (!partitioned) {
        if (partition_ != 0) return Fail("has no partition table");
    } else if (volumes.empty()) {
        // An encrypted volume's boot sector can pass for a partition table.
        if (const std::string whole = EncryptedContainer::Describe(path_, 0, 0); !whole.empty()) return Fail(whole);
        // What was looked at: the start of the source, then each partition of its table.
        const std::string start = "holds no NTFS volume: it does not start with an NTFS boot sector, and ";
        const std::string encrypted = EncryptedContainer::DescribePartitions(path_);
        if (partitions == 0) return Fail(start + "its partition table lists no partition");
        if (partitions == 1) return Fail(start + "neither does the one partition in its partition table" + encrypted);
        return Fail(start + "neither does any of the " + std::to_string(partitions) +
                    " partitions in its partition table" + encrypted);
    } else if (partition_ != 0) {
        std::erase_if(volumes,
                      [this](const os::PartitionEntry& p) { return p.number != static_cast<int>(partition_); });
        if (volumes.empty())
            return Fail("has no partition " + std::to_string(partition_) + " that holds an NTFS volume");
    } else if (volumes.size() > 1) {
        std::string list = "holds several NTFS partitions; pick one with --partition N:";
        for (const os::PartitionEntry& p : volumes)
            list += "\n  " + std::to_string(p.number) + ": offset " + std::to_string(p.offset) + ", " +
                    std::to_string(p.length) + " bytes";
        return Fail(list);
    }
    offset_ = volumes.front().offset;
    length_ = volumes.front().length;
    return true;
}

std::unique_ptr<ntfs::VolumeReader> VolumeSource::Open() {
    std::string why;
    auto volume = OpenVolume(&why);
    if (!volume) Fail(why);
    return volume;
}

std::unique_ptr<ntfs::VolumeReader> VolumeSource::OpenVolume(std::string* why) const {
    std::string reason;
    auto device = OpenDevice(&reason);
    if (!device) {
        if (why) *why = reason;
        return nullptr;
    }
    auto volume = std::make_unique<ntfs::VolumeReader>(std::move(device));
    if (volume->status != ntfs::VolumeStatus::Ready) {
        if (why) *why = VolumeStatusText(volume->status);
        return nullptr;
    }
    VolumeNotice::Tell(path_, *volume);
    return volume;
}

}  // namespace cli
