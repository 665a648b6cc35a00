// Writes crafted partition tables into a folder, as seeds of the partition fuzzer: those no
// partitioning tool writes (4096-byte GPT sectors in a file, hybrid MBRs, EBR loops), each small.

#include "TableImage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using os::test::TableImage;

// The string becomes part of the output file's name, so two seeds sharing one would overwrite each
// other.
std::vector<std::pair<std::string, TableImage>> Seeds() {
    std::vector<std::pair<std::string, TableImage>> seeds;
    {
        TableImage disk(16, 4096);
        disk.Slot(0, 0, 0xEE, 1, 15);
        // 32 entries of 128 bytes fill exactly one 4096-byte sector, so the entries take sector 2
        // and partitions may start at 3.
        disk.WriteGpt({1, 2, 32, 128, 3, 13, {{4, 7, "first"}, {8, 12, "second"}}});
        // The backup copy mirrors this at the disk's end: header in sector 15, entries in 14.
        disk.WriteGpt({15, 14, 32, 128, 3, 13, {{4, 7, "first"}, {8, 12, "second"}}});
        seeds.emplace_back("gpt-4096", std::move(disk));
    }
    {
        TableImage disk(128, 512);
        disk.Slot(0, 0, 0xEE, 1, 127);
        // Start 40 and length 20 cover sectors 40 to 59, the same range as the GPT entry "hybrid".
        disk.Slot(0, 1, 0x07, 40, 20);
        disk.WriteGpt({1, 2, 16, 128, 10, 120, {{40, 59, "hybrid"}, {0, 0, "", 0}, {60, 100, ""}}});
        seeds.emplace_back("gpt-hybrid", std::move(disk));
    }
    {
        TableImage disk(128, 512);
        disk.Slot(0, 0, 0x07, 2, 10, 0x80);
        disk.Slot(0, 1, 0x0F, 20, 100);
        disk.Slot(20, 0, 0x07, 2, 10);
        // Links count from the extended partition's start, so 20 + 20 leads to the record at
        // sector 40.
        disk.Slot(20, 1, 0x05, 20, 20);
        disk.Slot(40, 0, 0x83, 2, 10);
        disk.Slot(40, 1, 0x05, 0, 20);  // back to the first record
        seeds.emplace_back("mbr-ebr-loop", std::move(disk));
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    for (auto& [name, disk] : Seeds()) {
        std::ofstream out(dir / ("crafted-" + name + ".img"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(disk.Bytes().data()), static_cast<std::streamsize>(disk.Bytes().size()));
        // Catches a failed open too, as the stream then stays failed through the write.
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}
