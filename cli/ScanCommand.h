#pragma once

#include "cli/VolumeSource.h"
#include "recovery/Scanner.h"

#include <cstdint>
#include <string>

namespace cli {

// `scan`: lists the deleted files whose names match a filter, in record order.
class ScanCommand {
public:
    // Lists at most `limit` rows; 0 lists all. With options.paths the table shows each file's
    // path in place of its name. A `domainOut` path gets a ddrescue domain mapfile of the bytes
    // that the listed files (and the records that could not be read) lie in.
    static int Run(VolumeSource& source, const std::string& filter, bool json, std::uint64_t limit,
                   const recovery::ScanOptions& options = {}, const std::string& domainOut = {});
};

}  // namespace cli
