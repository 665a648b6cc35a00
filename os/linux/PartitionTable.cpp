/*
 * Reads a partition table through libblkid and turns it into entries with byte offsets and
 * lengths. Read opens a probe, gets the partition list and its table from it, then copies out each
 * partition. A null result with *error set means the probe could not be opened; null with *error
 * at 0 means it gave no partition table.
 */
#include "os/PartitionTable.h"

#include <blkid/blkid.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace os {

namespace {

constexpr std::uint64_t kBlkidSector = 512;  // libblkid counts partition starts and sizes in 512 bytes

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

}  // namespace

std::unique_ptr<PartitionTable> PartitionTable::Read(const std::string& path, int* error) {
    // Cleared first so that a failure that leaves errno untouched is reported as EIO, not as a
    // stale code.
    errno = 0;
    std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe_from_filename(path.c_str()));
    if (!probe) {
        *error = errno != 0 ? errno : EIO;
        return nullptr;
    }
    *error = 0;
    // The list, the table and the strings read from them belong to the probe, so they are used
    // only while it lives.
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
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
            // Without a type string the one-byte type number stands in: 7 becomes "0x07", which
            // fits the buffer with its terminator.
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02x", blkid_partition_get_type(part) & 0xFF);
            entry.type = hex;
        }
        if (const char* name = blkid_partition_get_name(part)) entry.name = name;
        entries.push_back(std::move(entry));
    }
    return std::unique_ptr<PartitionTable>(new PartitionTable(scheme ? scheme : "", std::move(entries)));
}

}  // namespace os
