#pragma once

#include "cli/VolumeSource.h"
#include "ntfs/Layout.h"

namespace cli {

// `cat`: writes the unnamed data stream of one file record, in use or not, to standard output.
class CatCommand {
public:
    static int Run(VolumeSource& source, ntfs::RecordNumber record);
};

}  // namespace cli
