/*
 * Finds out whether a source, or one of its partitions, holds a BitLocker or LUKS volume, and
 * returns the text to show for it. DescribePartitions walks the partition table and has Describe
 * check the range of each entry. A device that cannot be opened or a table that cannot be read
 * gives the same empty text as finding none.
 */
#include "cli/EncryptedContainer.h"

#include "cli/ReasonText.h"
#include "ntfs/VolumeReader.h"
#include "os/FileDevice.h"
#include "os/PartitionTable.h"

namespace cli {

std::string EncryptedContainer::Describe(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    int error = 0;
    auto device = os::FileDevice::Open(path, offset, length, &error);
    if (!device) return {};
    const ntfs::VolumeReader volume(std::move(device));
    const bool encrypted = volume.status == ntfs::VolumeStatus::BitLocker || volume.status == ntfs::VolumeStatus::Luks;
    return encrypted ? VolumeStatusText(volume.status) : std::string();
}

std::string EncryptedContainer::DescribePartitions(const std::string& path) {
    int error = 0;
    const auto table = os::PartitionTable::Read(path, &error);
    if (!table) return {};
    std::string found;
    for (const os::PartitionEntry& part : table->Entries()) {
        const std::string what = Describe(path, part.offset, part.length);
        // Each finding brings its own leading line break, so the result can be appended straight
        // to a message.
        if (!what.empty()) found += "\n  partition " + std::to_string(part.number) + " is " + what;
    }
    return found;
}

}  // namespace cli
