#include "os/PartitionTable.h"

#include "os/Crc32.h"
#include "os/FileDevice.h"
#include "os/SectorSize.h"
#include "os/Utf16.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <span>

namespace os {

namespace {

constexpr std::size_t kMbrBytes = 512;  // the MBR's fields lie in the first 512 bytes whatever the sector size
constexpr std::size_t kSlots = 446;
constexpr std::uint8_t kGptProtective = 0xEE;
constexpr std::size_t kGptHeaderMin = 92;
constexpr std::uint32_t kGptEntryMin = 128;
constexpr std::uint32_t kGptEntryMax = 4096;
constexpr std::size_t kGptPiece = std::size_t{64} * 1024;  // a multiple of every sector and entry size taken
constexpr std::size_t kGptNameUnits = 36;

std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const unsigned char* p) { return Le16(p) | static_cast<std::uint32_t>(Le16(p + 2)) << 16; }
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | static_cast<std::uint64_t>(Le32(p + 4)) << 32; }

bool PowerOfTwo(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

// The disk as a table counts it: in whole sectors.
struct Disk {
    Device& device;
    std::uint64_t sector;
    std::uint64_t sectors;
};

bool ReadSector(const Disk& disk, std::uint64_t lba, std::vector<unsigned char>* out) {
    if (lba >= disk.sectors) return false;
    out->resize(disk.sector);
    return disk.device.ReadAt(lba * disk.sector, out->data(), out->size());
}

// Adds partition `number` of `count` sectors at `lba`, clipped to the end of the disk. Left out when
// it starts at the disk's first sector (the table's own) or past its end.
void Add(const Disk& disk, std::vector<PartitionEntry>* entries, int number, std::uint64_t lba, std::uint64_t count,
         std::string type, std::string name, bool container) {
    if (lba == 0 || lba >= disk.sectors) return;
    PartitionEntry entry;
    entry.number = number;
    entry.offset = lba * disk.sector;
    entry.length = std::min(count, disk.sectors - lba) * disk.sector;
    entry.type = std::move(type);
    entry.name = std::move(name);
    entry.container = container;
    entries->push_back(std::move(entry));
}

// --- MBR ---

struct Slot {
    std::uint8_t boot = 0;
    std::uint8_t type = 0;
    std::uint32_t start = 0;  // sectors, from the start of the disk or of the extended partition
    std::uint32_t count = 0;
};

Slot SlotOf(const unsigned char* sector, int index) {
    const unsigned char* p = sector + kSlots + std::size_t{16} * static_cast<std::size_t>(index);
    return {p[0], p[4], Le32(p + 8), Le32(p + 12)};
}

bool Signed(const unsigned char* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool IsExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// A volume's boot sector carries the same signature as an MBR: NTFS, exFAT and FAT ones are volumes.
bool IsBootSector(const unsigned char* s) {
    if (std::memcmp(s + 3, "NTFS    ", 8) == 0 || std::memcmp(s + 3, "EXFAT   ", 8) == 0) return true;
    const bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
    const bool named = std::memcmp(s + 54, "FAT", 3) == 0 || std::memcmp(s + 82, "FAT32   ", 8) == 0;
    // A FAT name may linger in an MBR's code area: only a sound BPB with it makes a volume.
    const std::uint16_t sector = Le16(s + 11);
    const bool bpb = sector >= 512 && sector <= 4096 && PowerOfTwo(sector) && PowerOfTwo(s[13]) && Le16(s + 14) != 0 &&
                     (s[16] == 1 || s[16] == 2);
    return jump && named && bpb;
}

std::string TypeByte(std::uint8_t type) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", type);
    return hex;
}

// What the extended boot record chains of one table have met.
struct Chain {
    int next = 5;                    // the number of the next logical partition
    std::set<std::uint64_t> ebrs;    // records read, to end a loop
    std::set<std::uint64_t> starts;  // logical partitions listed, to list none twice
};

// The logical partitions of the extended partition of `count` sectors at `start`: each record
// lists data partitions (usually in its first slot) and links to the next record, whose start
// is relative to the extended partition (the data partitions' to their record).
void ReadLogicals(const Disk& disk, std::uint64_t start, std::uint64_t count, Chain* chain,
                  std::vector<PartitionEntry>* entries) {
    if (start == 0) return;
    std::uint64_t at = start, size = count;
    std::vector<unsigned char> ebr;
    while (chain->next <= PartitionTable::kMaxNumber &&
           chain->ebrs.size() < static_cast<std::size_t>(PartitionTable::kMaxEbrs) && chain->ebrs.insert(at).second) {
        if (!ReadSector(disk, at, &ebr) || !Signed(ebr.data())) return;
        for (int i = 0; i < 4 && chain->next <= PartitionTable::kMaxNumber; ++i) {
            const Slot slot = SlotOf(ebr.data(), i);
            if (slot.count == 0 || IsExtended(slot.type)) continue;
            const std::uint64_t lba = at + slot.start;
            // The third and fourth slots seldom hold data: there only what lies inside both the
            // record's own extent and the extended partition counts.
            if (i >= 2 &&
                (slot.start + std::uint64_t{slot.count} > size || lba < start || lba + slot.count > start + count))
                continue;
            if (!chain->starts.insert(lba).second) continue;
            Add(disk, entries, chain->next++, lba, slot.count, TypeByte(slot.type), "", false);
        }
        // The first extended slot links to the next record; any other is junk.
        Slot link;
        for (int i = 0; i < 4 && link.count == 0; ++i) {
            const Slot slot = SlotOf(ebr.data(), i);
            if (slot.count != 0 && IsExtended(slot.type)) link = slot;
        }
        if (link.count == 0) return;
        at = start + link.start;
        size = link.count;
    }
}

std::vector<PartitionEntry> ReadMbr(const Disk& disk, const unsigned char* mbr) {
    std::vector<PartitionEntry> entries;
    for (int i = 0; i < 4; ++i) {
        const Slot slot = SlotOf(mbr, i);
        if (slot.count != 0)
            Add(disk, &entries, i + 1, slot.start, slot.count, TypeByte(slot.type), "", IsExtended(slot.type));
    }
    Chain chain;
    for (int i = 0; i < 4; ++i) {
        const Slot slot = SlotOf(mbr, i);
        if (slot.count != 0 && IsExtended(slot.type)) ReadLogicals(disk, slot.start, slot.count, &chain, &entries);
    }
    return entries;
}

// --- GPT ---

struct GptHeader {
    std::uint64_t firstUsable = 0, lastUsable = 0;
    std::uint64_t entriesLba = 0;
    std::uint32_t count = 0, entrySize = 0, entriesCrc = 0;
};

// The header at `lba`, when it is whole (its CRC), where it says it is, and describes a usable
// area that starts inside the disk and an entry array inside it.
bool ReadGptHeader(const Disk& disk, std::uint64_t lba, GptHeader* header) {
    std::vector<unsigned char> s;
    if (!ReadSector(disk, lba, &s) || std::memcmp(s.data(), "EFI PART", 8) != 0) return false;
    const std::uint32_t size = Le32(&s[12]);
    if (size < kGptHeaderMin || size > disk.sector) return false;
    const std::uint32_t crc = Le32(&s[16]);
    std::memset(&s[16], 0, 4);
    if (Crc32::Update(0, s.data(), size) != crc || Le64(&s[24]) != lba) return false;
    GptHeader h;
    h.firstUsable = Le64(&s[40]);
    h.lastUsable = Le64(&s[48]);
    h.entriesLba = Le64(&s[72]);
    h.count = Le32(&s[80]);
    h.entrySize = Le32(&s[84]);
    h.entriesCrc = Le32(&s[88]);
    // A usable area that runs past the end is that of a disk image cut short: its partitions
    // are clipped as MBR ones are.
    if (h.lastUsable < h.firstUsable || h.firstUsable >= disk.sectors) return false;
    if (h.firstUsable < lba && lba < h.lastUsable) return false;
    if (h.entrySize < kGptEntryMin || h.entrySize > kGptEntryMax || !PowerOfTwo(h.entrySize)) return false;
    const std::uint64_t bytes = std::uint64_t{h.count} * h.entrySize;
    if (bytes == 0 || bytes > PartitionTable::kMaxGptArrayBytes) return false;
    if (h.entriesLba >= disk.sectors || bytes > (disk.sectors - h.entriesLba) * disk.sector) return false;
    *header = h;
    return true;
}

std::string Guid(const unsigned char* g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", Le32(g), Le16(g + 4),
                  Le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

std::string GptName(const unsigned char* p) {
    std::u16string name;
    for (std::size_t i = 0; i < kGptNameUnits && Le16(p + 2 * i) != 0; ++i)
        name += static_cast<char16_t>(Le16(p + 2 * i));
    return Utf16::ToUtf8(name);
}

// The used entries of the array, read in pieces whatever its size; false when it cannot be read
// or its CRC differs.
bool ReadGptEntries(const Disk& disk, const GptHeader& h, std::vector<PartitionEntry>* entries) {
    const std::uint64_t bytes = std::uint64_t{h.count} * h.entrySize;
    // Whole sectors, as raw disks are read; the header has checked that they lie inside the disk.
    const std::uint64_t span = (bytes + disk.sector - 1) / disk.sector * disk.sector;
    std::vector<unsigned char> piece;
    std::uint32_t crc = 0;
    int number = 1;
    for (std::uint64_t done = 0; done < bytes; done += piece.size()) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kGptPiece, span - done)));
        if (!disk.device.ReadAt(h.entriesLba * disk.sector + done, piece.data(), piece.size())) return false;
        const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), bytes - done));
        crc = Crc32::Update(crc, piece.data(), used);
        for (std::size_t at = 0; at + h.entrySize <= used; at += h.entrySize, ++number) {
            const unsigned char* e = piece.data() + at;
            if (std::all_of(e, e + 16, [](unsigned char b) { return b == 0; })) continue;
            const std::uint64_t first = Le64(e + 32), last = Le64(e + 40);
            if (last < first || first < h.firstUsable || last > h.lastUsable) continue;
            Add(disk, entries, number, first, last - first + 1, Guid(e), GptName(e + 56), false);
        }
    }
    return crc == h.entriesCrc;
}

// The primary GPT, else its backup in the disk's last sector.
bool ReadGpt(const Disk& disk, std::vector<PartitionEntry>* entries) {
    if (disk.sectors < 3) return false;
    for (const std::uint64_t lba : {std::uint64_t{1}, disk.sectors - 1}) {
        GptHeader header;
        entries->clear();
        if (ReadGptHeader(disk, lba, &header) && ReadGptEntries(disk, header, entries)) return true;
    }
    entries->clear();
    return false;
}

}  // namespace

std::unique_ptr<PartitionTable> PartitionTable::Read(const std::string& path, int* error) {
    auto device = FileDevice::Open(path, 0, 0, error);
    if (!device) return nullptr;
    return Read(*device, SectorSize::Of(path), error);
}

std::unique_ptr<PartitionTable> PartitionTable::Read(Device& device, std::uint32_t sectorSize, int* error) {
    *error = 0;
    if (sectorSize < kMbrBytes || sectorSize > kGptEntryMax || !PowerOfTwo(sectorSize)) sectorSize = 0;
    std::vector<unsigned char> first(sectorSize != 0 ? sectorSize : kMbrBytes);
    if (device.Size() < first.size()) return nullptr;
    // An unreadable first sector holds no table to read: the source is offered whole, where a
    // volume's backup boot sector may still be found.
    if (!device.ReadAt(0, first.data(), first.size())) return nullptr;
    if (Signed(first.data()) && IsBootSector(first.data())) return nullptr;
    bool protective = false;
    for (int i = 0; i < 4; ++i) protective = protective || SlotOf(first.data(), i).type == kGptProtective;
    // A GPT is read behind a protective or hybrid MBR, and where the MBR has been wiped. When
    // no copy of it can be read, the disk has no table: a hybrid MBR's entries are only a
    // subset, and their numbers would not be the GPT's.
    if (protective || !Signed(first.data())) {
        std::vector<PartitionEntry> entries;
        const std::uint32_t given[] = {sectorSize};
        const std::uint32_t guessed[] = {512, 4096};
        for (const std::uint32_t size :
             sectorSize != 0 ? std::span<const std::uint32_t>(given) : std::span<const std::uint32_t>(guessed)) {
            if (ReadGpt(Disk{device, size, device.Size() / size}, &entries))
                return std::unique_ptr<PartitionTable>(new PartitionTable("gpt", std::move(entries), size));
        }
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t boot = SlotOf(first.data(), i).boot;
        if (boot != 0 && boot != 0x80) return nullptr;  // not a table: something's code or data
    }
    const std::uint32_t size = sectorSize != 0 ? sectorSize : 512;
    return std::unique_ptr<PartitionTable>(
        new PartitionTable("dos", ReadMbr(Disk{device, size, device.Size() / size}, first.data()), size));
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
    return FindVolumes(*whole, volumes, error, partitions, SectorSize::Of(path));
}

bool PartitionTable::FindVolumes(Device& disk, std::vector<PartitionEntry>* volumes, int* error,
                                 std::size_t* partitions, std::uint32_t sectorSize) {
    volumes->clear();
    if (partitions) *partitions = 0;
    *error = 0;
    std::unique_ptr<PartitionTable> table;
    if (!StartsWithNtfsBootSector(disk)) {
        table = Read(disk, sectorSize, error);
        if (!table && *error != 0) return false;
    }
    if (!table) {
        PartitionEntry entry;
        entry.length = disk.Size();
        volumes->push_back(entry);
        return true;
    }
    if (partitions) *partitions = table->Entries().size();
    for (const PartitionEntry& part : table->Entries()) {
        // Its last sector may be the backup boot sector of the last logical partition.
        if (part.container) continue;
        if (HoldsNtfsBootSector(disk, part.offset, part.length)) volumes->push_back(part);
    }
    *error = 0;
    return true;
}

}  // namespace os
