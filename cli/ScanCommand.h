#pragma once

#include "cli/VolumeSource.h"
#include "recovery/Scanner.h"

#include <cstdint>
#include <string>

namespace cli {

// `scan`: lists the deleted files whose names match a filter, in record order.
class ScanCommand {
public:
    enum class Output {
        Table,     // the columns, for people
        Json,      // one object per row (JSON Lines)
        Dfxml,     // a DFXML document, byte runs included
        Bodyfile,  // The Sleuth Kit's body file, for mactime
    };

    // Lists at most `limit` rows; 0 lists all. With options.paths the table shows each file's
    // path in place of its name.
    static int Run(VolumeSource& source, const std::string& filter, bool json, std::uint64_t limit,
                   const recovery::ScanOptions& options = {});
    static int Run(VolumeSource& source, const std::string& filter, Output output, std::uint64_t limit,
                   const recovery::ScanOptions& options = {});
};

}  // namespace cli
