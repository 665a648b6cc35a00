#pragma once

#include "cli/VolumeSource.h"
#include "recovery/DeepScan.h"
#include "recovery/Scanner.h"

#include <cstdint>
#include <optional>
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
    // path in place of its name. A `domainOut` path gets a ddrescue domain mapfile of the bytes
    // that the listed files (and the records that could not be read) lie in. With `deep`, the
    // files of records outside $MFT follow those of $MFT (see recovery::DeepScan).
    static int Run(VolumeSource& source, const std::string& filter, bool json, std::uint64_t limit,
                   const recovery::ScanOptions& options = {}, const std::string& domainOut = {});
    static int Run(VolumeSource& source, const std::string& filter, Output output, std::uint64_t limit,
                   const recovery::ScanOptions& options = {}, const std::string& domainOut = {},
                   std::optional<recovery::DeepScan::Reach> deep = std::nullopt);
};

}  // namespace cli
