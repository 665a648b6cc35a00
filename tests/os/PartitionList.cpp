// Prints the partition table of a disk as os::PartitionTable reads it, for the oracle test that
// holds it against libblkid and The Sleuth Kit: a line "SCHEME SECTOR_BYTES", then one line per
// partition, "NUMBER OFFSET LENGTH TYPE NAME" (bytes). Exit 1 when there is no table.

#include "os/PartitionTable.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DISK\n", argv[0]);
        return 2;
    }
    int error = 0;
    const auto table = os::PartitionTable::Read(argv[1], &error);
    if (!table) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error != 0 ? std::strerror(error) : "no partition table");
        return 1;
    }
    std::printf("%s %u\n", table->Scheme().c_str(), table->SectorBytes());
    for (const os::PartitionEntry& e : table->Entries())
        std::printf("%d %llu %llu %s %s\n", e.number, static_cast<unsigned long long>(e.offset),
                    static_cast<unsigned long long>(e.length), e.type.c_str(), e.name.c_str());
    return 0;
}
