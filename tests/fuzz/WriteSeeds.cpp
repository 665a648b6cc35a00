// Writes the crafted sample volumes into a folder, as the fuzz target's seed corpus.

#include "TestVolume.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    // Wrong usage exits with 2, a failed write with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Creates missing parents too, and accepts a folder that already exists.
    std::filesystem::create_directories(dir);
    for (const auto& [name, bytes] : ntfs::test::SampleVolumes()) {
        // Binary mode keeps the volume bytes unchanged, and truncation lets a second run replace
        // its earlier seeds.
        std::ofstream out(dir / ("crafted-" + name + ".img"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
            return 1;
        }
    }
    return 0;
}
