#pragma once

#include "ntfs/VolumeReader.h"
#include "os/ImageFile.h"
#include "os/RescueMap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cli {

// The volume a command works on: SOURCE (a volume image, a block device, or a partitioned disk
// or image; raw, split or in a container format) and, for a partitioned one, the partition that
// --partition picks. With a ddrescue mapfile, the bytes the imager did not read count as unreadable.
class VolumeSource {
public:
    VolumeSource(std::string path, unsigned partition, std::string mapfile = {})
        : path_(std::move(path)), partition_(partition), mapfile_(std::move(mapfile)) {}

    // Finds the volume inside the source. False with Error() set when the source cannot be
    // opened, holds no NTFS volume, or holds several and none was picked.
    bool Resolve();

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
    std::unique_ptr<os::Device> OpenDevice(std::string* why) const;

    std::string path_;
    unsigned partition_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::string error_;
    std::string mapfile_;
    os::ImageFile::Format format_ = os::ImageFile::Format::Raw;
    std::shared_ptr<const os::RescueMap> map_;
};

}  // namespace cli
