#pragma once

#include "cli/VolumeSource.h"

#include <string>

namespace cli {

// `scan`: lists the deleted files whose names match a filter, in record order.
class ScanCommand {
public:
    static int Run(VolumeSource& source, const std::string& filter, bool json);
};

}  // namespace cli
