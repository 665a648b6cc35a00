#pragma once

#include "recovery/ScanRow.h"

#include <cstdint>
#include <string>

namespace cli {

// The Sleuth Kit's body file (3.x), which mactime makes timelines of: one line per file,
// MD5|name|inode|mode|UID|GID|size|atime|mtime|ctime|crtime, times in seconds since 1970.
// Deleted files are marked as fls marks them, " (deleted)" after the name.
class Bodyfile {
public:
    // Appends the row's line: its path (or "/" and its name), ":stream" for a named stream's row.
    static void Append(const recovery::ScanRow& row, bool paths, std::string& out);
    // Seconds since 1970 of a file time; 0 for 0 (no time), as fls writes it.
    static std::int64_t UnixSeconds(std::uint64_t ticks);
};

}  // namespace cli
