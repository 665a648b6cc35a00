#pragma once

#include "ntfs/VolumeReader.h"
#include "ntfs/VolumeSearch.h"
#include "os/ImageFile.h"
#include "os/PartitionTable.h"
#include "os/RescueMap.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// The volume a command works on: SOURCE (a volume image, a block device, or a partitioned disk
// or image; raw, split or in a container format) and, for a partitioned one, the partition that
// --partition picks. With a ddrescue mapfile, the bytes the imager did not read count as unreadable.
//
// A source with no usable partition table (none, one that lists nothing, a protective MBR with no
// GPT left behind it) that is no NTFS volume itself is searched, sector by sector, for the NTFS
// volumes on it; --partition then numbers the volumes found.
class VolumeSource {
public:
    VolumeSource(std::string path, unsigned partition, std::string mapfile = {})
        : path_(std::move(path)), partition_(partition), mapfile_(std::move(mapfile)) {}

    // Searches for volumes whatever the partition table says (--search).
    void SearchAlways() { search_ = true; }
    // Reads the volume that starts at this byte of the source, table or none (--offset).
    void SetOffset(std::uint64_t offset) { at_ = offset; }

    // Finds the volume inside the source. False with Error() set when the source cannot be
    // opened, holds no NTFS volume, or holds several and none was picked; with `listFound`, a
    // search that found several and none picked is no failure, and Picked() is false.
    bool Resolve(bool listFound = false);
    bool Picked() const { return picked_; }

    // Whether the source was searched, what was found, and the table it has (null for none).
    bool Searched() const { return searched_; }
    const std::vector<ntfs::FoundVolume>& Found() const { return found_; }
    std::uint64_t LeftOut() const { return leftOut_; }
    std::uint64_t Unreadable() const { return unreadable_; }
    // The number of the table's entry that starts where the found volume does; 0 for none.
    int TableEntry(const ntfs::FoundVolume& volume) const;
    // Found volume `index` opened as a volume, told of nowhere; null when it does not open.
    std::unique_ptr<ntfs::VolumeReader> OpenFound(std::size_t index) const;

    // Opens the resolved volume afresh; null with Error() set when it is not a readable NTFS volume.
    std::unique_ptr<ntfs::VolumeReader> Open();
    // The same, safe to call from several threads at once; *why (when given) says what failed.
    std::unique_ptr<ntfs::VolumeReader> OpenVolume(std::string* why) const;

    // Every file the source is read from (an image's segments, extents, parents or pieces).
    std::vector<std::string> Files() const { return os::ImageFile::Files(path_, format_); }
    // The mapfile's account of the image, when one was given.
    const os::RescueMap* Map() const { return map_.get(); }

    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }
    std::uint64_t Offset() const { return offset_; }
    std::uint64_t Length() const { return length_; }

private:
    bool Fail(const std::string& reason);
    // Tells the source's format and reads the mapfile; false with Error() set.
    bool Examine();
    // The volume's bytes as the format and the mapfile give them; null with *why set.
    std::unique_ptr<os::Device> OpenDevice(std::string* why) const { return OpenDevice(offset_, length_, why); }
    // Bytes [offset, offset + length) of the source; a length of 0 reads to its end.
    std::unique_ptr<os::Device> OpenDevice(std::uint64_t offset, std::uint64_t length, std::string* why) const;
    // Why the whole source, opened as a volume, has no usable NTFS boot sector at either end;
    // empty when it has one (or is encrypted, or cannot be opened: said when it is opened).
    std::string WholeIsNoVolume() const;
    bool ResolveOffset();
    // Searches the source and picks the volume --partition names, or the only one. `unusable`
    // says why the source was searched unasked, for the failure when nothing is found.
    bool ResolveSearch(bool listFound, const std::string& unusable);

    std::string path_;
    unsigned partition_;
    bool search_ = false;
    std::optional<std::uint64_t> at_;
    bool picked_ = false;
    bool searched_ = false;
    std::vector<ntfs::FoundVolume> found_;
    std::uint64_t leftOut_ = 0;
    std::uint64_t unreadable_ = 0;
    std::uint64_t diskSize_ = 0;
    std::vector<os::PartitionEntry> table_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::string error_;
    std::string mapfile_;
    os::ImageFile::Format format_ = os::ImageFile::Format::Raw;
    std::shared_ptr<const os::RescueMap> map_;
};

}  // namespace cli
