#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

// A GNU ddrescue mapfile: which bytes of the disk the imager read (blocks marked finished, '+')
// and which it did not (every other status, and everything the map does not cover); and the
// domain mapfiles written back for ddrescue --domain-mapfile.
class RescueMap {
public:
    struct Range {
        std::uint64_t begin;
        std::uint64_t end;  // one past the last byte
    };

    // Reads and checks `path` as ddrescue writes it: comment lines (#), then the status line
    // "current_pos current_status [current_pass]", then "pos size status" lines, each block
    // starting where the one before ended. False with *why naming the line and the fault.
    bool Read(const std::string& path, std::string* why);

    // True when every byte of the range lies in finished blocks.
    bool Finished(std::uint64_t offset, std::uint64_t count) const;
    const std::vector<Range>& FinishedRanges() const { return finished_; }
    // One past the last byte the map covers.
    std::uint64_t End() const { return end_; }

    // Writes a mapfile whose finished blocks are `ranges` (any order, may overlap), the rest of
    // [0, size) non-tried: ddrescue --domain-mapfile then works on exactly those bytes. The
    // file is written whole under a temporary name, then renamed. False with the errno.
    static bool WriteDomain(const std::string& path, std::vector<Range> ranges, std::uint64_t size, int* error);

private:
    std::vector<Range> finished_;  // in order, disjoint, merged
    std::uint64_t end_ = 0;
};

}  // namespace os
