#pragma once

#include "ntfs/VolumeReader.h"

#include <string>

namespace cli {

// Says on standard error, once a run, what of a damaged volume was read from its second copies:
// the backup boot sector, records 0 to 3 from $MFTMirr. The command then works as usual.
class VolumeNotice {
public:
    // The lines for `volume` of the source at `path`; empty when nothing came from a copy.
    static std::string Text(const std::string& path, const ntfs::VolumeReader& volume);
    // Writes them the first time it is called in this process; any thread may call it.
    static void Tell(const std::string& path, const ntfs::VolumeReader& volume);
};

}  // namespace cli
