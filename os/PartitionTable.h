#pragma once

#include "os/Device.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace os {

// One partition of a table, as the table numbers it.
struct PartitionEntry {
    int number = 0;            // 1-based, as in the table ("sda2" is 2); logical MBR ones from 5
    std::uint64_t offset = 0;  // bytes from the start of the disk
    std::uint64_t length = 0;  // bytes
    std::string type;          // "0x07" for MBR, the type GUID (lower case) for GPT
    std::string name;          // GPT partition name, empty elsewhere
};

// The MBR or GPT partition table of a whole-disk image or block device, read with libblkid.
class PartitionTable {
public:
    // Reads the table of `path`. Null when the source cannot be read (errno in *error) or
    // holds no partition table (*error = 0): a plain volume, for instance.
    static std::unique_ptr<PartitionTable> Read(const std::string& path, int* error);

    // The same for a whole disk that only a device reads (an image in a container format): the
    // table is read from a sparse copy of the sectors that hold it.
    static std::unique_ptr<PartitionTable> Read(Device& disk, int* error);

    const std::string& Scheme() const { return scheme_; }  // "dos" or "gpt"
    const std::vector<PartitionEntry>& Entries() const { return entries_; }

    // True when the device's first sector is an NTFS boot sector (OEM id "NTFS    " at byte 3).
    static bool StartsWithNtfsBootSector(Device& device);
    // The same, or the device's last sector is one (the backup that NTFS keeps there), for a
    // sector size of 512, 1024, 2048 or 4096 bytes.
    static bool HoldsNtfsBootSector(Device& device);
    // The same for bytes [offset, offset + length) of `disk`, a partition of it.
    static bool HoldsNtfsBootSector(Device& disk, std::uint64_t offset, std::uint64_t length);

    // The volumes a source holds: the whole source (number 0) when it starts with an NTFS boot
    // sector or has no partition table, else each partition that starts with one (possibly none).
    // *partitions (when given) is the number of partitions of the table looked into, 0 for none.
    // False with the errno in *error when the source cannot be opened or read.
    static bool FindVolumes(const std::string& path, std::vector<PartitionEntry>* volumes, int* error,
                            std::size_t* partitions = nullptr);

    // FindVolumes for a whole disk that only a device reads.
    static bool FindVolumes(Device& disk, std::vector<PartitionEntry>* volumes, int* error,
                            std::size_t* partitions = nullptr);

private:
    // The table libblkid finds through `probe`; null (*error = 0) when there is none.
    static std::unique_ptr<PartitionTable> FromProbe(void* probe, int* error);

    PartitionTable(std::string scheme, std::vector<PartitionEntry> entries)
        : scheme_(std::move(scheme)), entries_(std::move(entries)) {}

    std::string scheme_;
    std::vector<PartitionEntry> entries_;
};

}  // namespace os
