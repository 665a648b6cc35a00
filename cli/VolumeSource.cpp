/*
 * Turns a source path and the user's choice into a byte range, then opens that range as an NTFS
 * volume. Resolve examines the format and mapfile, then takes one of three routes: a given offset,
 * a search of every sector, or the partition table, which falls back to the search when it is of
 * no use. A route that picks a volume leaves its range in offset_ and length_, from which Open and
 * OpenVolume work, so Resolve has to succeed first. Volumes are opened through OpenDevice, which
 * hides the image format and lays the mapfile over the bytes.
 */
#include "cli/VolumeSource.h"

#include "cli/EncryptedContainer.h"
#include "cli/ProgressBar.h"
#include "cli/ReasonText.h"
#include "cli/VolumeNotice.h"
#include "os/FileDevice.h"
#include "os/PartitionTable.h"
#include "os/RescueMapDevice.h"
#include "os/WindowDevice.h"
#include "os/TerminalText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

// The result is false in every case, so that a caller can set the error and leave in one
// statement.
bool VolumeSource::Fail(const std::string& reason) {
    error_ = os::TerminalText::EscapePath(path_) + ": " + reason;
    return false;
}

// Sets format_ and map_, on which OpenDevice depends, so Resolve calls it before any of its
// routes.
bool VolumeSource::Examine() {
    int error = 0;
    std::string kind;
    if (!os::ImageFile::Examine(path_, &format_, &kind, &error)) return Fail(std::strerror(error));
    if (format_ == os::ImageFile::Format::Other) return Fail("is " + kind);
    if (mapfile_.empty()) return true;
    auto map = std::make_shared<os::RescueMap>();
    std::string why;
    if (!map->Read(mapfile_, &why)) {
        // Fail would name the source, but here the mapfile is the file at fault.
        error_ = os::TerminalText::Escape(mapfile_) + ": " + why;
        return false;
    }
    map_ = std::move(map);
    return true;
}

std::unique_ptr<os::Device> VolumeSource::OpenDevice(std::uint64_t offset, std::uint64_t length,
                                                     std::string* why) const {
    std::unique_ptr<os::Device> device;
    // A raw source is opened on the range directly; any other format is opened whole and then
    // narrowed by a window.
    if (format_ == os::ImageFile::Format::Raw) {
        int error = 0;
        device = os::FileDevice::Open(path_, offset, length, &error);
        if (!device) *why = std::strerror(error);
    } else if (auto image = os::ImageFile::Open(path_, format_, why)) {
        device = os::WindowDevice::Open(std::move(image), offset, length);
        if (!device) *why = std::strerror(EINVAL);
    }
    // The device counts its bytes from the start of the range, the map from the start of the
    // source, so the range's offset goes along.
    if (device && map_) device = std::make_unique<os::RescueMapDevice>(std::move(device), map_, offset);
    return device;
}

std::string VolumeSource::WholeIsNoVolume() const {
    std::string why;
    auto device = OpenDevice(0, 0, &why);
    if (!device) return {};
    // The usual case, a volume with its boot sector, asks for no more.
    std::uint8_t sector[ntfs::boot::size];
    ntfs::BootGeometry g;
    if (device->Size() >= sizeof sector && device->ReadAt(0, sector, sizeof sector) &&
        ntfs::VolumeSearch::IsBootSector(sector, &g))
        return {};
    const ntfs::VolumeReader whole(std::move(device));
    // A backup boot sector in the last sector that leads nowhere is the last partition's.
    const bool backup = whole.status != ntfs::VolumeStatus::Ready && whole.bootCopy == ntfs::BootCopy::Backup;
    // When a backup leads nowhere, the primary's status is given, as it describes the start of the
    // source. A status not named here returns empty, so Resolve keeps the source as one volume and
    // its trouble comes up on opening.
    if (backup || whole.status == ntfs::VolumeStatus::NotNtfs || whole.status == ntfs::VolumeStatus::ShortBootSector ||
        whole.status == ntfs::VolumeStatus::BadGeometry)
        return VolumeStatusText(backup ? whole.primaryStatus : whole.status);
    return {};
}

bool VolumeSource::ResolveOffset() {
    std::string why;
    auto whole = OpenDevice(0, 0, &why);
    if (!whole) return Fail(why);
    const std::uint64_t size = diskSize_ = whole->Size();
    // Has to come before the subtraction below, which would wrap around for an offset past the
    // end.
    if (*at_ >= size)
        return Fail("--offset " + std::to_string(*at_) + " lies past the end of the source (" + std::to_string(size) +
                    " bytes)");
    // The volume's own size where its boot sector gives it, so that its backup boot sector is
    // looked for at its end; else the rest of the source, whose last sector may hold it.
    std::uint8_t sector[ntfs::boot::size];
    ntfs::BootGeometry g;
    std::uint64_t length = size - *at_;
    // One sector is added for the backup that follows totalSectors. With 512-byte sectors, a total
    // of 1000 and 2000 sectors left, the length becomes 1001 * 512 = 512512 bytes; with just 1000
    // left the comparison fails and it stays 512000. The geometry is looked at only once
    // IsBootSector has accepted the sector.
    if (length >= sizeof sector && whole->ReadAt(*at_, sector, sizeof sector) &&
        ntfs::VolumeSearch::IsBootSector(sector, &g) && g.totalSectors < length / g.sectorSize)
        length = (g.totalSectors + 1) * g.sectorSize;
    offset_ = *at_;
    length_ = length;
    picked_ = true;
    return true;
}

// Compares start offsets alone, not lengths. Only ResolveSearch fills table_, so without a search
// the answer is 0.
int VolumeSource::TableEntry(const ntfs::FoundVolume& volume) const {
    for (const os::PartitionEntry& e : table_)
        if (!e.container && e.offset == volume.offset) return e.number;
    return 0;
}

std::unique_ptr<ntfs::VolumeReader> VolumeSource::OpenFound(std::size_t index) const {
    if (index >= found_.size()) return nullptr;
    std::string why;
    const ntfs::FoundVolume& v = found_[index];
    // ResolveSearch sets diskSize_ along with found_, so an index that passed the check above has
    // a disk size to cut by.
    auto device = OpenDevice(v.offset, std::min(v.length, diskSize_ - v.offset), &why);
    if (!device) return nullptr;
    auto volume = std::make_unique<ntfs::VolumeReader>(std::move(device));
    return volume->status == ntfs::VolumeStatus::Ready ? std::move(volume) : nullptr;
}

bool VolumeSource::ResolveSearch(bool listFound, const std::string& unusable) {
    std::string why;
    auto disk = OpenDevice(0, 0, &why);
    if (!disk) return Fail(why);
    int error = 0;
    std::unique_ptr<os::PartitionTable> table;
    if (format_ == os::ImageFile::Format::Raw)
        table = os::PartitionTable::Read(path_, &error);
    else
        table = os::PartitionTable::Read(*disk, 0, &error);
    // A table that cannot be read is no failure here: it only supplies TableEntry's numbers, and
    // the search does without it.
    if (table) table_ = table->Entries();

    ntfs::VolumeSearch search(*disk);
    {
        ProgressBar bar("Searching every sector", "bytes");
        bar.SetTotal(disk->Size());
        search.Run([&bar](std::uint64_t done) {
            bar.Update(done);
            return true;
        });
        bar.Clear();
    }
    // Stored before a volume is picked, so that the listing case below can return with Found()
    // filled and Picked() false.
    searched_ = true;
    found_ = search.Found();
    leftOut_ = search.LeftOut();
    unreadable_ = search.Unreadable();
    const std::uint64_t size = diskSize_ = disk->Size();

    if (found_.empty())
        return Fail(unusable.empty() ? "holds no NTFS volume: a search of every sector found none"
                                     : unusable + "; a search of every sector found no NTFS volume either");
    std::size_t pick = found_.size();
    // 0 stands for no --partition. Found volumes are numbered from 1: with three found, 3 picks
    // index 2 and 4 fails.
    if (partition_ != 0) {
        if (partition_ > found_.size())
            return Fail("the search found no volume " + std::to_string(partition_) + ", only " +
                        std::to_string(found_.size()) + " (see info)");
        pick = partition_ - 1;
    } else if (found_.size() == 1) {
        pick = 0;
    } else if (listFound) {
        // Reached only when no partition was named, so naming one still picks it even when the
        // caller asked for a list.
        return true;
    } else {
        std::string list = "holds " + std::to_string(found_.size()) +
                           " NTFS volumes found by searching every sector; pick one with --partition N:";
        for (std::size_t i = 0; i < found_.size(); ++i)
            list += "\n  " + std::to_string(i + 1) + ": offset " + std::to_string(found_[i].offset) + ", " +
                    std::to_string(found_[i].length) + " bytes";
        return Fail(list);
    }
    const ntfs::FoundVolume& v = found_[pick];
    offset_ = v.offset;
    // Cut to what the disk holds: a volume of 10485760 bytes found at byte 1048576 of a
    // 5242880-byte source gets 4194304.
    length_ = std::min(v.length, size - v.offset);
    picked_ = true;
    const std::string told = "vantreo-cli: " + os::TerminalText::EscapePath(path_) + ": " +
                             (search_ ? "searched every sector" : "no usable partition table; searched every sector") +
                             " and read volume " + std::to_string(pick + 1) + " of " + std::to_string(found_.size()) +
                             " found, at byte " + std::to_string(v.offset) + "\n";
    std::fputs(told.c_str(), stderr);
    return true;
}

bool VolumeSource::Resolve(bool listFound) {
    if (!Examine()) return false;
    // An offset is taken at its word: neither the table nor a search is consulted.
    if (at_) return ResolveOffset();
    if (search_) return ResolveSearch(listFound, {});
    std::vector<os::PartitionEntry> volumes;
    int error = 0;
    std::size_t partitions = 0;
    if (format_ == os::ImageFile::Format::Raw) {
        if (!os::PartitionTable::FindVolumes(path_, &volumes, &error, &partitions)) return Fail(std::strerror(error));
    } else {
        std::string why;
        std::unique_ptr<os::Device> image = os::ImageFile::Open(path_, format_, &why);
        if (!image) return Fail(why);
        if (!os::PartitionTable::FindVolumes(*image, &volumes, &error, &partitions)) return Fail(std::strerror(error));
    }
    // A first entry numbered 0 is the source itself, without a table. An empty list counts as
    // partitioned, so that it reaches the explanations further down.
    const bool partitioned = volumes.empty() || volumes.front().number != 0;
    // No table to go by, and no volume at the source's start or end: the volumes are looked for.
    if (!partitioned) {
        if (const std::string whole = WholeIsNoVolume(); !whole.empty()) return ResolveSearch(listFound, whole);
    }
    // An encrypted source is kept from the search; the empty-list branch below then gives the
    // encryption as the reason.
    if (partitioned && partitions == 0 && EncryptedContainer::Describe(path_, 0, 0).empty())
        return ResolveSearch(listFound,
                             "holds no NTFS volume: it does not start with an NTFS boot sector, and its partition "
                             "table lists no partition");
    if (!partitioned) {
        if (partition_ != 0) return Fail("has no partition table");
    } else if (volumes.empty()) {
        // An encrypted volume's boot sector can pass for a partition table.
        if (const std::string whole = EncryptedContainer::Describe(path_, 0, 0); !whole.empty()) return Fail(whole);
        // What was looked at: the start of the source, then each partition of its table.
        const std::string start = "holds no NTFS volume: it does not start with an NTFS boot sector, and ";
        const std::string encrypted = EncryptedContainer::DescribePartitions(path_);
        if (partitions == 0) return Fail(start + "its partition table lists no partition");
        const std::string search = "; --search looks for NTFS volumes in every sector";
        if (partitions == 1)
            return Fail(start + "neither does the one partition in its partition table" + encrypted + search);
        return Fail(start + "neither does any of the " + std::to_string(partitions) +
                    " partitions in its partition table" + encrypted + search);
    } else if (partition_ != 0) {
        // The number is the table's own, not a place in the list: with NTFS volumes numbered 2 and
        // 5, 5 leaves one entry and 3 leaves none.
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
    // The front entry is now the one to use: the whole source, the partition named, or the only
    // candidate.
    offset_ = volumes.front().offset;
    length_ = volumes.front().length;
    picked_ = true;
    return true;
}

std::unique_ptr<ntfs::VolumeReader> VolumeSource::Open() {
    std::string why;
    auto volume = OpenVolume(&why);
    // Without its boot sector the volume's size is not known, nor where its backup lies.
    if (!volume && at_ && length_ == diskSize_ - offset_)
        why += " at byte " + std::to_string(offset_) + "; --search finds a volume by its backup boot sector";
    if (!volume) Fail(why);
    return volume;
}

// Leaves error_ alone and reports through `why`, which is what lets several threads call it; Open
// copies the reason into error_ for a single caller.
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
    // Told only for a volume that is Ready; for the others the status text is the whole message.
    VolumeNotice::Tell(path_, *volume);
    return volume;
}

}  // namespace cli
