/*
 * Parses ddrescue mapfiles into a sorted list of finished byte ranges, answers whether a range
 * lies within them, and writes mapfiles of its own. Read fills the list and the map's end, and
 * Finished searches that list, so until a Read succeeds its answers mean nothing. WriteDomain is
 * static and touches neither; it builds its text from the ranges passed in.
 */
#include "os/RescueMap.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace os {

namespace {

// A number as ddrescue writes and reads it: decimal, 0x hexadecimal or 0 octal, whole.
bool Number(const std::string& word, std::uint64_t* value) {
    // strtoull would accept a sign and wrap a negative number: "-1" would come out as the largest
    // 64-bit value.
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(word.c_str(), &end, 0);
    // errno catches a value too large for 64 bits, and the end check catches leftovers, as in
    // "12k" or "08", where octal parsing stops at the 8.
    if (errno != 0 || end != word.c_str() + word.size()) return false;
    *value = v;
    return true;
}

}  // namespace

// When this returns false, blocks parsed before the fault may remain in finished_ while end_ is 0,
// so callers must go by the result.
bool RescueMap::Read(const std::string& path, std::string* why) {
    finished_.clear();
    end_ = 0;
    std::ifstream in(path);
    if (!in) {
        *why = std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    std::string line;
    std::size_t number = 0;
    bool status = false;
    bool any = false;
    std::uint64_t next = 0;  // where the next block must start
    auto fail = [&](const std::string& fault) {
        *why = "line " + std::to_string(number) + ": " + fault + " (not a ddrescue mapfile?)";
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // Maps with CRLF line ends are accepted too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        std::uint64_t pos = 0, size = 0;
        // The first line that is neither blank nor a comment is the status line; those after it
        // are blocks.
        if (!status) {
            if (w.size() < 2 || w.size() > 3) return fail("the status line needs a position, a status and a pass");
            if (!Number(w[0], &pos)) return fail("a position that is not a number: " + w[0]);
            if (w[1].size() != 1 || std::strchr("?*/-FG+", w[1][0]) == nullptr)
                return fail("an unknown current status: " + w[1]);
            std::uint64_t pass = 0;
            if (w.size() == 3 && (!Number(w[2], &pass) || pass == 0))
                return fail("a pass that is not a number: " + w[2]);
            status = true;
            continue;
        }
        if (w.size() != 3) return fail("a block line needs a position, a size and a status");
        if (!Number(w[0], &pos)) return fail("a position that is not a number: " + w[0]);
        if (!Number(w[1], &size) || size == 0) return fail("a size that is not a positive number: " + w[1]);
        if (w[2].size() != 1 || std::strchr("?*/-+", w[2][0]) == nullptr) return fail("an unknown status: " + w[2]);
        // The first block may start anywhere; bytes before it count as not finished.
        if (any && pos != next) return fail("a block that does not start where the one before ended");
        // Keeps pos + size from wrapping, which would upset the order that Finished relies on.
        if (size > UINT64_MAX - pos) return fail("a block past the largest position");
        any = true;
        next = pos + size;
        // Blocks of other statuses still move next along, but are stored only as gaps between
        // finished ranges.
        if (w[2][0] != '+') continue;
        // Touching finished blocks are joined, since Finished looks at a single range: 0 to 0x200
        // and 0x200 to 0x400 must become one for a read across 0x200 to pass.
        if (!finished_.empty() && finished_.back().end == pos)
            finished_.back().end = next;
        else
            finished_.push_back({pos, next});
    }
    // getline ends the loop both at the end of the file and on a read error; only the latter sets
    // bad.
    if (in.bad()) {
        *why = std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    if (!status) return fail("no status line before the end");
    end_ = next;
    return true;
}

bool RescueMap::Finished(std::uint64_t offset, std::uint64_t count) const {
    if (count == 0) return true;
    // The last block that starts at or before `offset` must reach past the range's end.
    auto after = std::upper_bound(finished_.begin(), finished_.end(), offset,
                                  [](std::uint64_t at, const Range& r) { return at < r.begin; });
    if (after == finished_.begin()) return false;
    const Range& r = *(after - 1);
    // Comparing with r.end - offset avoids overflow in offset + count; that difference wraps when
    // offset lies past r.end, which the last test rejects. In a range 0x1000 to 0x3000, offset
    // 0x2800 passes with count 0x800 and fails with 0x801.
    return offset >= r.begin && count <= r.end - offset && offset < r.end;
}

bool RescueMap::WriteDomain(const std::string& path, std::vector<Range> ranges, std::uint64_t size, int* error) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<Range> merged;
    for (Range r : ranges) {
        r.end = std::min(r.end, size);
        if (r.begin >= r.end) continue;
        // Sorted by start, a range can only touch or overlap the last one merged. The larger end
        // is kept because a range may lie inside it: 0 to 100 followed by 10 to 20 stays 0 to 100.
        if (!merged.empty() && r.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, r.end);
        else
            merged.push_back(r);
    }
    std::string text =
        "# Domain mapfile: the bytes of the listed files, finished (+)\n"
        "# current_pos  current_status  current_pass\n0x00000000     ?               1\n"
        "#      pos        size  status\n";
    char line[80];
    auto block = [&](std::uint64_t begin, std::uint64_t end, char status) {
        // Skips empty gaps, as Read refuses a block of size zero.
        if (begin >= end) return;
        std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", begin, end - begin, status);
        text += line;
    };
    // The blocks run without a gap from 0 to size. For size 0x1000 and one range 0x200 to 0x400,
    // they are 0x200 bytes '?', 0x200 bytes '+' and 0xC00 bytes '?'.
    std::uint64_t at = 0;
    for (const Range& r : merged) {
        block(at, r.begin, '?');
        block(r.begin, r.end, '+');
        at = r.end;
    }
    block(at, size, '?');

    // Written beside its place and renamed over it once whole, so a reader never sees half a map.
    const std::string temporary = path + ".part";
    std::error_code removed;
    errno = 0;  // the stream says that it failed, errno (where it is set) why
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            *error = errno != 0 ? errno : EACCES;
            return false;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes what is still buffered, so a full disk may show only here; the stream is
        // checked after it, before the rename.
        out.close();
        if (!out) {
            *error = errno != 0 ? errno : EIO;
            std::filesystem::remove(temporary, removed);
            return false;
        }
    }
    std::error_code renamed;
    std::filesystem::rename(temporary, path, renamed);
    if (renamed) {
        *error = renamed.value();
        // The outcome of the removal goes to its own variable, so *error keeps the reason the
        // rename failed.
        std::filesystem::remove(temporary, removed);
        return false;
    }
    *error = 0;
    return true;
}

}  // namespace os
