#include "os/PartitionTable.h"

#include "os/FileDevice.h"

#include <cstring>

namespace os {

bool PartitionTable::StartsWithNtfsBootSector(Device& device) {
    unsigned char sector[512];  // a whole sector, as raw devices may insist on
    return device.ReadAt(0, sector, sizeof sector) && std::memcmp(sector + 3, "NTFS    ", 8) == 0;
}

bool PartitionTable::HoldsNtfsBootSector(Device& device) {
    if (StartsWithNtfsBootSector(device)) return true;
    unsigned char sector[512];
    for (const std::uint64_t size : {512u, 1024u, 2048u, 4096u}) {
        const std::uint64_t sectors = device.Size() / size;
        if (sectors >= 2 && device.ReadAt((sectors - 1) * size, sector, sizeof sector) &&
            std::memcmp(sector + 3, "NTFS    ", 8) == 0)
            return true;
    }
    return false;
}

bool PartitionTable::FindVolumes(const std::string& path, std::vector<PartitionEntry>* volumes, int* error,
                                 std::size_t* partitions) {
    volumes->clear();
    if (partitions) *partitions = 0;
    auto whole = FileDevice::Open(path, 0, 0, error);
    if (!whole) return false;
    std::unique_ptr<PartitionTable> table;
    if (!StartsWithNtfsBootSector(*whole)) {
        table = Read(path, error);
        if (!table && *error != 0) return false;
    }
    if (!table) {
        PartitionEntry entry;
        entry.length = whole->Size();
        volumes->push_back(entry);
        return true;
    }
    if (partitions) *partitions = table->Entries().size();
    for (const PartitionEntry& part : table->Entries()) {
        int ignored = 0;
        auto window = FileDevice::Open(path, part.offset, part.length, &ignored);
        if (window && HoldsNtfsBootSector(*window)) volumes->push_back(part);
    }
    *error = 0;
    return true;
}

}  // namespace os
