// libFuzzer target: the input is a whole disk, whose partition table is read as a file's (sector
// size not known) and as a device's of 512- and 4096-byte sectors. Every partition listed must lie
// inside the disk in whole sectors, under a number of its own.

#include "os/MemoryDevice.h"
#include "os/PartitionTable.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const std::uint32_t sectorSize : {0u, 512u, 4096u}) {
        os::MemoryDevice disk(std::vector<unsigned char>(data, data + size));
        int error = 0;
        const auto table = os::PartitionTable::Read(disk, sectorSize, &error);
        if (!table) continue;
        const std::uint64_t sector = table->SectorBytes();
        if (sectorSize != 0 && sector != sectorSize) __builtin_trap();
        std::set<int> numbers;
        for (const os::PartitionEntry& e : table->Entries()) {
            if (e.number < 1 || !numbers.insert(e.number).second) __builtin_trap();
            if (table->Scheme() == "dos" && e.number > os::PartitionTable::kMaxNumber) __builtin_trap();
            if (e.offset == 0 || e.offset >= size || e.length == 0 || e.length > size - e.offset) __builtin_trap();
            if (e.offset % sector != 0 || e.length % sector != 0) __builtin_trap();
        }
    }
    return 0;
}
