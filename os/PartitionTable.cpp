#include "os/PartitionTable.h"

#include "os/FileDevice.h"

#include <algorithm>
#include <blkid/blkid.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace os {

namespace {

constexpr std::uint64_t kBlkidSector = 512;  // libblkid counts partition starts and sizes in 512 bytes

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

}  // namespace

std::unique_ptr<PartitionTable> PartitionTable::Read(const std::string& path, int* error) {
    errno = 0;
    std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe_from_filename(path.c_str()));
    if (!probe) {
        *error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    return FromProbe(probe.get(), error);
}

std::unique_ptr<PartitionTable> PartitionTable::FromProbe(void* handle, int* error) {
    auto probe = static_cast<blkid_probe>(handle);
    *error = 0;
    blkid_partlist list = blkid_probe_get_partitions(probe);
    if (list == nullptr) return nullptr;
    blkid_parttable table = blkid_partlist_get_table(list);
    if (table == nullptr) return nullptr;

    const char* scheme = blkid_parttable_get_type(table);
    std::vector<PartitionEntry> entries;
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition part = blkid_partlist_get_partition(list, i);
        if (part == nullptr) continue;
        PartitionEntry entry;
        entry.number = blkid_partition_get_partno(part);
        entry.offset = static_cast<std::uint64_t>(blkid_partition_get_start(part)) * kBlkidSector;
        entry.length = static_cast<std::uint64_t>(blkid_partition_get_size(part)) * kBlkidSector;
        if (const char* guid = blkid_partition_get_type_string(part)) {
            entry.type = guid;
            for (char& c : entry.type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", blkid_partition_get_type(part) & 0xFF);
            entry.type = hex;
        }
        if (const char* name = blkid_partition_get_name(part)) entry.name = name;
        entries.push_back(std::move(entry));
    }
    return std::unique_ptr<PartitionTable>(new PartitionTable(scheme ? scheme : "", std::move(entries)));
}

bool PartitionTable::StartsWithNtfsBootSector(Device& device) {
    unsigned char sector[512];  // a whole sector, as raw devices may insist on
    return device.ReadAt(0, sector, sizeof sector) && std::memcmp(sector + 3, "NTFS    ", 8) == 0;
}

bool PartitionTable::HoldsNtfsBootSector(Device& device) { return HoldsNtfsBootSector(device, 0, device.Size()); }

bool PartitionTable::HoldsNtfsBootSector(Device& disk, std::uint64_t offset, std::uint64_t length) {
    unsigned char sector[512];  // a whole sector, as raw devices may insist on
    auto ntfsAt = [&](std::uint64_t at) {
        return disk.ReadAt(offset + at, sector, sizeof sector) && std::memcmp(sector + 3, "NTFS    ", 8) == 0;
    };
    if (offset > disk.Size() || length > disk.Size() - offset || length < sizeof sector) return false;
    if (ntfsAt(0)) return true;
    for (const std::uint64_t size : {512u, 1024u, 2048u, 4096u}) {
        const std::uint64_t sectors = length / size;
        if (sectors >= 2 && ntfsAt((sectors - 1) * size)) return true;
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

namespace {

constexpr std::uint64_t kTableSpan = 1024 * 1024;  // MBR or GPT and its entries; the backup GPT at the end
constexpr std::size_t kMostLogical = 128;

bool Extended(unsigned char type) { return type == 0x05 || type == 0x0f || type == 0x85; }

// Copies bytes [at, at + count) of `disk` into the same place of `fd`; false when they cannot be read.
bool CopyInto(Device& disk, int fd, std::uint64_t at, std::uint64_t count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    if (!disk.ReadAt(at, bytes.data(), bytes.size())) return false;
    return ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::unique_ptr<PartitionTable> PartitionTable::Read(Device& disk, int* error) {
    // libblkid reads only file descriptors: it is given a sparse file in memory as large as the
    // disk, holding the sectors a table can lie in.
    const std::uint64_t size = disk.Size();
    Fd copy{::memfd_create("partition-table", MFD_CLOEXEC)};
    if (copy.fd < 0 || ::ftruncate(copy.fd, static_cast<off_t>(size)) != 0) {
        *error = errno;
        return nullptr;
    }
    const std::uint64_t head = std::min(size, kTableSpan);
    if (!CopyInto(disk, copy.fd, 0, head) ||
        (size > head &&
         !CopyInto(disk, copy.fd, size - std::min(size - head, kTableSpan), std::min(size - head, kTableSpan)))) {
        *error = EIO;
        return nullptr;
    }
    auto probe = [&]() -> std::unique_ptr<PartitionTable> {
        std::unique_ptr<blkid_struct_probe, ProbeDeleter> p(blkid_new_probe());
        if (!p || blkid_probe_set_device(p.get(), copy.fd, 0, static_cast<blkid_loff_t>(size)) != 0) {
            *error = ENOMEM;
            return nullptr;
        }
        return FromProbe(p.get(), error);
    };
    std::unique_ptr<PartitionTable> table = probe();
    if (!table || table->Scheme() != "dos") return table;
    // Logical partitions: the chain of extended boot records, copied one by one.
    bool copied = false;
    for (const PartitionEntry& part : table->Entries()) {
        if (part.type.size() != 4 || !Extended(static_cast<unsigned char>(std::stoi(part.type, nullptr, 16)))) continue;
        std::uint64_t ebr = part.offset;
        for (std::size_t n = 0; n < kMostLogical && ebr + kBlkidSector <= size; ++n) {
            unsigned char sector[kBlkidSector];
            if (!disk.ReadAt(ebr, sector, sizeof sector) ||
                ::pwrite(copy.fd, sector, sizeof sector, static_cast<off_t>(ebr)) != sizeof sector)
                break;
            copied = true;
            const unsigned char* link = sector + 446 + 16;
            const std::uint64_t lba = static_cast<std::uint64_t>(link[8]) | static_cast<std::uint64_t>(link[9]) << 8 |
                                      static_cast<std::uint64_t>(link[10]) << 16 |
                                      static_cast<std::uint64_t>(link[11]) << 24;
            if (!Extended(link[4]) || lba == 0) break;
            ebr = part.offset + lba * kBlkidSector;
        }
    }
    return copied ? probe() : std::move(table);
}

bool PartitionTable::FindVolumes(Device& disk, std::vector<PartitionEntry>* volumes, int* error,
                                 std::size_t* partitions) {
    volumes->clear();
    if (partitions) *partitions = 0;
    *error = 0;
    std::unique_ptr<PartitionTable> table;
    if (!StartsWithNtfsBootSector(disk)) {
        table = Read(disk, error);
        if (!table && *error != 0) return false;
    }
    if (!table) {
        PartitionEntry entry;
        entry.length = disk.Size();
        volumes->push_back(entry);
        return true;
    }
    if (partitions) *partitions = table->Entries().size();
    for (const PartitionEntry& part : table->Entries())
        if (HoldsNtfsBootSector(disk, part.offset, part.length)) volumes->push_back(part);
    *error = 0;
    return true;
}

}  // namespace os
