#include "cli/EncryptedContainer.h"

#include "os/FileDevice.h"
#include "os/PartitionTable.h"

#include <cstring>

namespace cli {

std::string EncryptedContainer::DescribeSector(const unsigned char* sector) {
    if (std::memcmp(sector + 3, "-FVE-FS-", 8) == 0)
        return "a BitLocker volume (encrypted): unlock it first, with dislocker (dislocker-fuse -V VOLUME -u -- DIR) "
               "or libbde's bdemount (bdemount -p PASSWORD VOLUME DIR), then scan the unlocked volume "
               "(DIR/dislocker-file, or DIR/bde1)";
    if (std::memcmp(sector, "LUKS\xba\xbe", 6) == 0)
        return "a LUKS container (encrypted): open it first (cryptsetup open VOLUME NAME), then scan the "
               "unlocked volume (/dev/mapper/NAME)";
    return {};
}

std::string EncryptedContainer::Describe(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    int error = 0;
    auto device = os::FileDevice::Open(path, offset, length, &error);
    unsigned char sector[512];  // a whole sector, as raw devices may insist on
    if (!device || !device->ReadAt(0, sector, sizeof sector)) return {};
    return DescribeSector(sector);
}

std::string EncryptedContainer::DescribePartitions(const std::string& path) {
    int error = 0;
    const auto table = os::PartitionTable::Read(path, &error);
    if (!table) return {};
    std::string found;
    for (const os::PartitionEntry& part : table->Entries()) {
        const std::string what = Describe(path, part.offset, part.length);
        if (!what.empty()) found += "\n  partition " + std::to_string(part.number) + " is " + what;
    }
    return found;
}

}  // namespace cli
