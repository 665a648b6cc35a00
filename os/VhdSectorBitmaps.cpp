#include "os/VhdSectorBitmaps.h"

#include "os/FileDevice.h"
#include "os/TerminalText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace os {

namespace {

constexpr std::uint64_t kSector = 512;
constexpr std::uint32_t kDifferencing = 4;
constexpr std::uint32_t kUnallocated = 0xFFFFFFFF;
constexpr std::size_t kPiece = std::size_t{64} * 1024;  // the most read at once

std::uint32_t Big32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

std::uint64_t Big64(const unsigned char* p) { return static_cast<std::uint64_t>(Big32(p)) << 32 | Big32(p + 4); }

// The layout of a differencing VHD's blocks, from its footer and dynamic disk header.
struct Layout {
    std::uint64_t diskSectors = 0;
    std::uint64_t tableAt = 0;
    std::uint64_t entries = 0;  // the table entries of blocks within the disk
    std::uint64_t sectorsPerBlock = 0;
    std::uint64_t bitmapBytes = 0;  // the bytes of a bitmap that stand for sectors
    std::uint64_t bitmapSpan = 0;   // the bytes it takes in the file: whole sectors
};

bool ReadFooter(FileDevice& file, unsigned char* footer) {
    const std::uint64_t size = file.Size();
    // A VHDX's last sector is its guest's, whatever it holds.
    if (size >= kSector && file.ReadOnce(0, footer, kSector) && std::memcmp(footer, "vhdxfile", 8) == 0) return false;
    if (size >= kSector && file.ReadOnce(size - kSector, footer, kSector) && std::memcmp(footer, "conectix", 8) == 0)
        return true;
    return size >= kSector && file.ReadOnce(0, footer, kSector) && std::memcmp(footer, "conectix", 8) == 0;
}

// False when the file is no differencing VHD, or its header gives no layout to check.
bool ReadLayout(FileDevice& file, Layout* layout) {
    unsigned char footer[kSector];
    if (!ReadFooter(file, footer) || Big32(footer + 60) != kDifferencing) return false;
    const std::uint64_t headerAt = Big64(footer + 16);
    unsigned char header[1024];
    if (headerAt > file.Size() || file.Size() - headerAt < sizeof header ||
        !file.ReadOnce(headerAt, header, sizeof header) || std::memcmp(header, "cxsparse", 8) != 0)
        return false;
    const std::uint32_t blockSize = Big32(header + 32);
    if (blockSize < kSector || blockSize % kSector != 0) return false;
    layout->diskSectors = Big64(footer + 48) / kSector;
    layout->tableAt = Big64(header + 16);
    layout->sectorsPerBlock = blockSize / kSector;
    layout->bitmapBytes = (layout->sectorsPerBlock + 7) / 8;
    layout->bitmapSpan = (layout->bitmapBytes + kSector - 1) / kSector * kSector;
    const std::uint64_t blocks = (layout->diskSectors + layout->sectorsPerBlock - 1) / layout->sectorsPerBlock;
    layout->entries = std::min<std::uint64_t>(Big32(header + 28), blocks);
    return true;
}

// True when one of the `count` sectors whose bits start at `bits` is marked and another not.
bool MixedBits(const unsigned char* bits, std::uint64_t count) {
    for (std::uint64_t at = 0; at < count; at += 8) {
        const unsigned left = static_cast<unsigned>(std::min<std::uint64_t>(8, count - at));
        const unsigned char mask = static_cast<unsigned char>(0xFF00u >> left);  // the high `left` bits
        const unsigned char bit = bits[at / 8] & mask;
        if (bit != 0 && bit != mask) return true;
    }
    return false;
}

// Whether the bitmap at `at`, for `sectors` sectors, holds a mixed byte; false where it cannot be
// read, which the reader meets in its turn.
bool MixedBitmap(FileDevice& file, std::uint64_t at, std::uint64_t sectors, std::vector<unsigned char>& buffer) {
    for (std::uint64_t done = 0; done < sectors; done += 8 * buffer.size()) {
        const std::uint64_t count = std::min<std::uint64_t>(sectors - done, 8 * buffer.size());
        if (!file.ReadOnce(at + done / 8, buffer.data(), (count + 7) / 8)) return false;
        if (MixedBits(buffer.data(), count)) return true;
    }
    return false;
}

}  // namespace

VhdSectorBitmaps::Verdict VhdSectorBitmaps::Check(const std::string& path) {
    int error = 0;
    std::unique_ptr<FileDevice> file = FileDevice::Open(path, 0, 0, &error);
    Layout layout;
    if (!file || !ReadLayout(*file, &layout)) return Verdict::Whole;
    const std::uint64_t size = file->Size();
    if (layout.tableAt > size) return Verdict::Whole;
    const std::uint64_t entries = std::min(layout.entries, (size - layout.tableAt) / 4);
    // Bitmaps that lie apart take no more bytes than the file holds: more means they overlap,
    // and without this bound a table of entries that all name one block is read as often.
    std::uint64_t spans = 0;
    std::vector<unsigned char> table(kPiece);
    std::vector<unsigned char> bitmap(kPiece);
    for (std::uint64_t first = 0; first < entries; first += kPiece / 4) {
        const std::uint64_t count = std::min<std::uint64_t>(entries - first, kPiece / 4);
        if (!file->ReadOnce(layout.tableAt + 4 * first, table.data(), 4 * count)) return Verdict::Whole;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint32_t sector = Big32(table.data() + 4 * i);
            if (sector == kUnallocated) continue;
            const std::uint64_t at = std::uint64_t{sector} * kSector;
            if (at > size || size - at < layout.bitmapBytes) continue;
            spans += layout.bitmapSpan;
            if (spans > size) return Verdict::Overlap;
            const std::uint64_t block = first + i;
            const std::uint64_t sectors =
                std::min(layout.sectorsPerBlock, layout.diskSectors - block * layout.sectorsPerBlock);
            if (MixedBitmap(*file, at, sectors, bitmap)) return Verdict::Mixed;
        }
    }
    return Verdict::Whole;
}

std::string VhdSectorBitmaps::Refusal(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        const std::string name = TerminalText::EscapePath(file);
        switch (Check(file)) {
            case Verdict::Whole: break;
            case Verdict::Mixed:
                return "a differencing VHD image that the libvhdi of this build reads wrongly: in " + name +
                       ", a byte of a block's sector bitmap takes some of its sectors from the parent, and libvhdi "
                       "would read those as the child's zeros; merge the chain on Windows first (Hyper-V Manager's "
                       "Edit Disk, or Merge-VHD) and give the merged image";
            case Verdict::Overlap:
                return "a damaged VHD image: in " + name + ", blocks of the allocation table lie on each other";
        }
    }
    return {};
}

}  // namespace os
