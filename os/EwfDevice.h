#pragma once

#include "os/Device.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// An Expert Witness image (E01 and its segments E02…, or Ex01), read with libewf. One thread at
// a time: libewf keeps the chunk it decompressed last.
class EwfDevice final : public Device {
public:
    ~EwfDevice() override;
    EwfDevice(const EwfDevice&) = delete;
    EwfDevice& operator=(const EwfDevice&) = delete;

    // Opens the image whose first segment is `path`, every other segment found from its name as
    // libewf globs them. Null with *why set when it cannot be opened (a missing or damaged segment).
    static std::unique_ptr<EwfDevice> Open(const std::string& path, std::string* why);
    // True when this libewf reads the segment file `path` (libewf releases before EWF2 read no Ex01).
    static bool Reads(const std::string& path);
    // The segment files of that image, the first one first; just `path` when none can be found.
    static std::vector<std::string> Segments(const std::string& path);

    // False where a chunk cannot be read or fails its checksum: such bytes are not the disk's.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    std::uint64_t Size() const override { return size_; }

private:
    struct Sectors {
        std::uint64_t first;
        std::uint64_t count;
    };

    EwfDevice(void* handle, std::uint64_t size, std::uint32_t sectorBytes)
        : handle_(handle), size_(size), sectorBytes_(sectorBytes) {}
    // Takes the checksum errors libewf found since the last call into bad_.
    void CollectChecksumErrors();
    bool Bad(std::uint64_t offset, std::size_t count) const;

    void* handle_;  // libewf_handle_t
    std::uint64_t size_;
    std::uint32_t sectorBytes_;
    std::vector<Sectors> bad_;  // libewf reports each chunk that fails its checksum once
};

}  // namespace os
