#pragma once

#include "os/Crc32.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace os::test {

// A disk in memory with partition tables written field by field, so that tests and fuzz seeds can
// hold tables no partitioning tool writes: loops, hostile counts, broken checksums.
class TableImage {
public:
    TableImage(std::uint64_t sectors, std::uint32_t sectorSize)
        : sector_(sectorSize), bytes_(static_cast<std::size_t>(sectors * sectorSize), 0) {}

    std::vector<unsigned char>& Bytes() { return bytes_; }
    std::uint64_t Sectors() const { return bytes_.size() / sector_; }

    // Slot `index` (0 to 3) of the MBR or extended boot record at `lba`, which it signs.
    void Slot(std::uint64_t lba, int index, std::uint8_t type, std::uint32_t start, std::uint32_t count,
              std::uint8_t boot = 0) {
        unsigned char* p = At(lba) + 446 + 16 * index;
        p[0] = boot;
        p[4] = type;
        Put32(p + 8, start);
        Put32(p + 12, count);
        At(lba)[510] = 0x55;
        At(lba)[511] = 0xAA;
    }

    struct GptEntry {
        std::uint64_t first, last;
        std::string name;  // ASCII
        unsigned char typeByte = 0xA2;  // the type GUID's first byte, the rest fixed; 0 leaves the entry unused
    };
    struct Gpt {
        std::uint64_t headerLba;
        std::uint64_t entriesLba;
        std::uint32_t count = 128;
        std::uint32_t entrySize = 128;
        std::uint64_t firstUsable, lastUsable;
        std::vector<GptEntry> entries;  // from index 0
    };

    // A GPT header and its entry array, with their CRCs right.
    void WriteGpt(const Gpt& g) {
        const std::uint64_t arrayBytes = std::uint64_t{g.count} * g.entrySize;
        std::vector<unsigned char> array(static_cast<std::size_t>(arrayBytes), 0);
        for (std::size_t i = 0; i < g.entries.size(); ++i) {
            unsigned char* e = array.data() + i * g.entrySize;
            const GptEntry& entry = g.entries[i];
            if (entry.typeByte != 0) {
                static const unsigned char type[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                                       0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
                std::memcpy(e, type, 16);
                e[0] = entry.typeByte;
                e[16] = static_cast<unsigned char>(i + 1);  // a partition GUID of its own
            }
            Put64(e + 32, entry.first);
            Put64(e + 40, entry.last);
            for (std::size_t c = 0; c < entry.name.size() && c < 36; ++c)
                e[56 + 2 * c] = static_cast<unsigned char>(entry.name[c]);
        }
        const std::uint64_t room = bytes_.size() - g.entriesLba * sector_;
        std::memcpy(At(g.entriesLba), array.data(), static_cast<std::size_t>(std::min(arrayBytes, room)));
        unsigned char* h = At(g.headerLba);
        std::memset(h, 0, sector_);
        std::memcpy(h, "EFI PART", 8);
        Put32(h + 8, 0x00010000);
        Put32(h + 12, 92);
        Put64(h + 24, g.headerLba);
        Put64(h + 32, g.headerLba == 1 ? Sectors() - 1 : 1);
        Put64(h + 40, g.firstUsable);
        Put64(h + 48, g.lastUsable);
        Put64(h + 72, g.entriesLba);
        Put32(h + 80, g.count);
        Put32(h + 84, g.entrySize);
        Put32(h + 88, Crc32::Update(0, array.data(), array.size()));
        Put32(h + 16, Crc32::Update(0, h, 92));
    }

    // The usual layout of `entries` on this disk: the primary and backup GPT behind a protective MBR.
    void WriteStandardGpt(const std::vector<GptEntry>& entries) {
        Slot(0, 0, 0xEE, 1, static_cast<std::uint32_t>(Sectors() - 1));
        const std::uint64_t arraySectors = 128 * 128 / sector_;
        const std::uint64_t last = Sectors() - 1;
        Gpt g{1, 2, 128, 128, 2 + arraySectors, last - arraySectors - 1, entries};
        WriteGpt(g);
        g.headerLba = last;
        g.entriesLba = last - arraySectors;
        WriteGpt(g);
    }

    // Sets a 32-bit field of the GPT header at `lba` and its CRC again, to hold a hostile value.
    void SetHeaderField(std::uint64_t lba, std::size_t offset, std::uint32_t value) {
        unsigned char* h = At(lba);
        Put32(h + offset, value);
        Put32(h + 16, 0);
        Put32(h + 16, Crc32::Update(0, h, 92));
    }

    unsigned char* At(std::uint64_t lba) { return bytes_.data() + lba * sector_; }

    static void Put32(unsigned char* p, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
    static void Put64(unsigned char* p, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
    }

private:
    std::uint32_t sector_;
    std::vector<unsigned char> bytes_;
};

}  // namespace os::test
