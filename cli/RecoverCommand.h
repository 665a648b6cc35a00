#pragma once

#include "cli/VolumeSource.h"
#include "ntfs/Layout.h"

#include <optional>
#include <string>
#include <vector>

namespace cli {

// `recover`: copies chosen deleted files (by record number, or all that a filter lists) into a folder.
class RecoverCommand {
public:
    // `jobs`: workers for the files a filter lists; 0 picks them (RecoveryPool::Workers).
    static int Run(VolumeSource& source, const std::string& folder, const std::vector<ntfs::RecordNumber>& records,
                   const std::optional<std::string>& filter, unsigned jobs = 0);
};

}  // namespace cli
