// Writes the crafted sample volumes into a folder, as the fuzz target's seed corpus, and a disk
// that holds two of them with no table, for the search: one at an unaligned sector, one whose
// first sector is gone.

#include "TestVolume.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    auto samples = ntfs::test::SampleVolumes();
    ntfs::test::Bytes disk(7 * 512);
    for (const auto& [name, bytes] : samples) {
        if (name != "plain" && name != "damaged-copies") continue;
        disk.insert(disk.end(), bytes.begin(), bytes.end());
        disk.resize(disk.size() + 3 * 512);
    }
    samples.emplace_back("disk-without-table", std::move(disk));
    for (const auto& [name, bytes] : samples) {
        std::ofstream out(dir / ("crafted-" + name + ".img"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}
