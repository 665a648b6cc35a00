#include "os/PartitionTable.h"

#include "os/FileDevice.h"

#include <cerrno>

namespace os {

namespace {

// Whether a first sector reads as an MBR (a GPT's protective one too): the signature, a boot flag
// of 0x00 or 0x80 in each of the four entries, and at least one entry in use. An NTFS boot sector
// ends in the same signature, but its boot code seldom passes for four entries.
bool LooksLikeMbr(const unsigned char* sector) {
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    bool used = false;
    for (int i = 0; i < 4; ++i) {
        const unsigned char* entry = sector + 446 + 16 * i;
        if (entry[0] != 0x00 && entry[0] != 0x80) return false;
        const bool sectors = entry[12] != 0 || entry[13] != 0 || entry[14] != 0 || entry[15] != 0;
        if (entry[4] != 0 && sectors) used = true;
    }
    return used;
}

}  // namespace

// No partition table reader on Windows yet: a source whose first sector is a partition table is
// refused (ENOSYS) rather than taken for a volume; anything else holds no table, as a volume
// whose boot sector is damaged (the reader then tries the backup).
std::unique_ptr<PartitionTable> PartitionTable::Read(const std::string& path, int* error) {
    auto device = FileDevice::Open(path, 0, 0, error);
    if (!device) return nullptr;
    unsigned char sector[512];
    *error = device->ReadAt(0, sector, sizeof sector) && LooksLikeMbr(sector) ? ENOSYS : 0;
    return nullptr;
}

}  // namespace os
