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
    bool container = false;    // an MBR extended partition: it holds the logical ones, no volume
};

// The MBR or GPT partition table of a whole-disk image or block device.
//
// Numbering is the one Linux gives: MBR primaries 1 to 4 by slot (an empty slot keeps its number),
// logical partitions from 5 in the order of their chain; GPT entries by their index from 1. Hostile
// tables are bounded: a chain of extended boot records ends at the first one seen twice, after
// kMaxEbrs records, or at partition number kMaxNumber; a GPT entry array is read only when its entry
// size is 128 times a power of two up to 4096, and it holds at most kMaxGptArrayBytes, inside the
// disk. A partition that starts past the end of the disk is left out (its number stays taken), one
// that runs past the end is clipped to it, as Linux does with such tables: a disk image cut short
// keeps what it still holds, a GPT one too.
class PartitionTable {
public:
    static constexpr int kMaxNumber = 256;  // Linux numbers no more partitions on one disk
    static constexpr int kMaxEbrs = 256;
    static constexpr std::uint64_t kMaxGptArrayBytes = 2u << 20;

    // Reads the table of `path`. Null when the source cannot be read (errno in *error) or
    // holds no partition table (*error = 0): a plain volume, for instance.
    static std::unique_ptr<PartitionTable> Read(const std::string& path, int* error);

    // Reads the table of `disk`, whose logical sectors are `sectorSize` bytes; 0 when it is not
    // known: 512, or 4096 where a GPT header is found at 4096 bytes only. *error is always 0:
    // an unreadable first sector is no table, an extended boot record that cannot be read ends
    // its chain, a GPT copy that cannot be read gives way to the other.
    static std::unique_ptr<PartitionTable> Read(Device& disk, std::uint32_t sectorSize, int* error);

    // "dos" or "gpt".
    const std::string& Scheme() const { return scheme_; }
    const std::vector<PartitionEntry>& Entries() const { return entries_; }
    std::uint32_t SectorBytes() const { return sectorBytes_; }  // the sector size the table counts in

    // True when the device's first sector is an NTFS boot sector (OEM id "NTFS    " at byte 3).
    static bool StartsWithNtfsBootSector(Device& device);
    // The same, or the device's last sector is one (the backup that NTFS keeps there), for a
    // sector size of 512, 1024, 2048 or 4096 bytes.
    static bool HoldsNtfsBootSector(Device& device);
    // The same for bytes [offset, offset + length) of `disk`, a partition of it.
    static bool HoldsNtfsBootSector(Device& disk, std::uint64_t offset, std::uint64_t length);

    // The volumes a source holds: the whole source (number 0) when it starts with an NTFS boot
    // sector or has no partition table, else each partition that starts with one (possibly none;
    // extended partitions are not looked into, their logical ones are).
    // *partitions (when given) is the number of partitions of the table looked into, 0 for none.
    // False with the errno in *error when the source cannot be opened or read.
    static bool FindVolumes(const std::string& path, std::vector<PartitionEntry>* volumes, int* error,
                            std::size_t* partitions = nullptr);

    // FindVolumes for a whole disk that only a device reads (an image in a container format),
    // whose logical sectors are `sectorSize` bytes (0: not known, as for Read).
    static bool FindVolumes(Device& disk, std::vector<PartitionEntry>* volumes, int* error,
                            std::size_t* partitions = nullptr, std::uint32_t sectorSize = 0);

private:
    PartitionTable(std::string scheme, std::vector<PartitionEntry> entries, std::uint32_t sectorBytes)
        : scheme_(std::move(scheme)), entries_(std::move(entries)), sectorBytes_(sectorBytes) {}

    std::string scheme_;
    std::vector<PartitionEntry> entries_;
    std::uint32_t sectorBytes_;
};

}  // namespace os
