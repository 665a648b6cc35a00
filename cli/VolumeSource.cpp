#include "cli/VolumeSource.h"

#include "cli/ReasonText.h"
#include "cli/VolumeNotice.h"
#include "os/FileDevice.h"
#include "os/PartitionTable.h"
#include "os/TerminalText.h"

#include <cstring>

namespace cli {

bool VolumeSource::Fail(const std::string& reason) {
    error_ = os::TerminalText::EscapePath(path_) + ": " + reason;
    return false;
}

bool VolumeSource::Resolve() {
    std::vector<os::PartitionEntry> volumes;
    int error = 0;
    std::size_t partitions = 0;
    if (!os::PartitionTable::FindVolumes(path_, &volumes, &error, &partitions)) return Fail(std::strerror(error));
    const bool partitioned = volumes.empty() || volumes.front().number != 0;
    if (!partitioned) {
        if (partition_ != 0) return Fail("has no partition table");
    } else if (volumes.empty()) {
        // What was looked at: the start of the source, then each partition of its table.
        const std::string start = "holds no NTFS volume: it does not start with an NTFS boot sector, and ";
        if (partitions == 0) return Fail(start + "its partition table lists no partition");
        if (partitions == 1) return Fail(start + "neither does the one partition in its partition table");
        return Fail(start + "neither does any of the " + std::to_string(partitions) +
                    " partitions in its partition table");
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
    int error = 0;
    auto device = os::FileDevice::Open(path_, offset_, length_, &error);
    if (!device) {
        if (why) *why = std::strerror(error);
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
