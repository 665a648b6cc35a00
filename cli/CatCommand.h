#pragma once

#include "cli/VolumeSource.h"
#include "ntfs/Layout.h"

#include <string>

namespace cli {

// `cat`: writes the unnamed data stream of one file record, in use or not, to standard output.
class CatCommand {
public:
    // `record` as given: a number the volume does not have (negative, too large, not a number)
    // is a bad argument.
    static int Run(VolumeSource& source, const std::string& record);
};

}  // namespace cli
