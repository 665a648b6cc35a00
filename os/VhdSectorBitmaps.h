#pragma once

#include <string>
#include <vector>

namespace os {

// The sector bitmaps of a differencing VHD (not VHDX), read as the format lays them out: the
// footer at the file's end (or its copy at the start), the dynamic disk header at the footer's
// data offset, the block allocation table of big-endian sector numbers, and each allocated block
// led by its bitmap, the block's first sector in the high bit of the first byte.
//
// Debian 12's libvhdi reads a bitmap byte whole: where a byte gives some of its sectors to the
// child and others to the parent, it reads the rest of the byte from the child. Check tells
// such an image apart before anything is read from it.
class VhdSectorBitmaps {
public:
    enum class Verdict {
        Whole,    // no bitmap byte is mixed, or `path` is no differencing VHD (nothing to check)
        Mixed,    // a bitmap byte marks some of its sectors and not others
        Overlap,  // blocks of the table lie on each other's bitmaps: a damaged image
    };

    // One pass over the table and the bitmaps of the allocated blocks within the disk, in reads of
    // bounded size, never more bytes than the file holds. A table or bitmap that lies beyond the
    // file's end is left to the reader, which fails there as on any damaged image.
    static Verdict Check(const std::string& path);
    // Why the image of these files (the image and its parents) cannot be read right, "" when it
    // can: a differencing VHD among them whose bitmaps are Mixed, or whose blocks Overlap.
    static std::string Refusal(const std::vector<std::string>& files);
};

}  // namespace os
