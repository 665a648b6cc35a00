#pragma once

#include "ntfs/VolumeReader.h"
#include "recovery/Reason.h"

#include <string>

namespace cli {

// The command line's English wording of why a file could not be recovered; `error` is the errno
// that goes with CreateFailed and WriteFailed.
std::string ReasonText(recovery::Reason reason, int error = 0);

// The command line's English wording of why a volume cannot be read.
std::string VolumeStatusText(ntfs::VolumeStatus status);

// The command line's English wording of why a boot sector was not used: NotNtfs,
// ShortBootSector or BadGeometry.
std::string BootFaultText(ntfs::VolumeStatus status);

// The command line's English wording of what is wrong with a file record as stored.
std::string RecordFaultText(ntfs::RecordFault fault);

}  // namespace cli
