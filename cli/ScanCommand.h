#pragma once

#include "cli/VolumeSource.h"

#include <cstdint>
#include <string>

namespace cli {

// `scan`: lists the deleted files whose names match a filter, in record order.
class ScanCommand {
public:
    // Lists at most `limit` files; 0 lists all.
    static int Run(VolumeSource& source, const std::string& filter, bool json, std::uint64_t limit);
};

}  // namespace cli
