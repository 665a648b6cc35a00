#pragma once

#include "ntfs/VolumeReader.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cli {

// The volume a command works on: SOURCE (a volume image, a block device, or a partitioned disk
// or image) and, for a partitioned one, the partition that --partition picks.
class VolumeSource {
public:
    VolumeSource(std::string path, unsigned partition) : path_(std::move(path)), partition_(partition) {}

    // Finds the volume inside the source. False with Error() set when the source cannot be
    // opened, holds no NTFS volume, or holds several and none was picked.
    bool Resolve();

    // Opens the resolved volume afresh; null with Error() set when it is not a readable NTFS volume.
    std::unique_ptr<ntfs::VolumeReader> Open();
    // The same, safe to call from several threads at once; *why (when given) says what failed.
    std::unique_ptr<ntfs::VolumeReader> OpenVolume(std::string* why) const;

    const std::string& Error() const { return error_; }
    const std::string& Path() const { return path_; }
    std::uint64_t Offset() const { return offset_; }
    std::uint64_t Length() const { return length_; }

private:
    bool Fail(const std::string& reason);

    std::string path_;
    unsigned partition_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
    std::string error_;
};

}  // namespace cli
