#pragma once

#include "os/Device.h"

#include <memory>
#include <string>

namespace os {

// A window [offset, offset + length) of a file or block device, opened read-only.
class FileDevice final : public Device {
public:
    ~FileDevice() override;
    FileDevice(const FileDevice&) = delete;
    FileDevice& operator=(const FileDevice&) = delete;

    // Opens `path` with O_RDONLY | O_CLOEXEC. A `length` of 0 means "to the end of the source".
    // Returns null on failure and stores the errno (or EINVAL for a window outside the source) in *error.
    static std::unique_ptr<FileDevice> Open(const std::string& path, std::uint64_t offset,
                                            std::uint64_t length, int* error);

    // Size in bytes of a whole file or block device, or -1 with errno set.
    static std::int64_t SourceSize(int fd);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    std::uint64_t Size() const override { return length_; }
    const std::string& Path() const { return path_; }

    // st_rdev when the source is a block device, 0 for a file.
    std::uint64_t DeviceNumber() const { return deviceNumber_; }

private:
    FileDevice(int fd, std::string path, std::uint64_t base, std::uint64_t length,
               std::uint64_t deviceNumber);

    int fd_;
    std::string path_;
    std::uint64_t base_;
    std::uint64_t length_;
    std::uint64_t deviceNumber_;
};

}  // namespace os
