#pragma once

#include "cli/VolumeSource.h"

namespace cli {

// `info`: the geometry, version, record count and name of a volume.
class InfoCommand {
public:
    static int Run(VolumeSource& source, bool json);
};

}  // namespace cli
