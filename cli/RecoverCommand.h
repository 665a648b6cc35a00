#pragma once

#include "cli/VolumeSource.h"
#include "ntfs/Layout.h"
#include "os/ContentDigest.h"
#include "recovery/DeepScan.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

// `recover`: copies chosen deleted files (by record number, the rows of a scan's JSON, or all
// that a filter lists) into a folder.
class RecoverCommand {
public:
    struct Settings {
        bool keepFolders = false;  // make each file's folders again beneath the output folder
        bool streams = false;      // also write each named data stream, as "name:stream"
        unsigned jobs = 0;         // workers for the files a filter lists; 0 picks them (RecoveryPool::Workers)
        std::vector<os::ContentDigest::Kind> hashes;  // of each file, in its report
        bool json = false;                            // one JSON object per file in place of the report lines
        std::string dfxml;                            // a DFXML report of the recovery into this file
        std::string from;  // recover the rows of this JSON Lines file, as `scan --json` wrote it
        // With a filter, also the files of records outside $MFT (see recovery::DeepScan).
        std::optional<recovery::DeepScan::Reach> deep = std::nullopt;
    };
    static int Run(VolumeSource& source, const std::string& folder, const std::vector<ntfs::RecordNumber>& records,
                   const std::optional<std::string>& filter, const Settings& settings);
};

}  // namespace cli
