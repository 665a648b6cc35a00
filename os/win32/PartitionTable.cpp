#include "os/PartitionTable.h"

#include <cerrno>

namespace os {

// No partition table reader on Windows yet: a source that does not start with an NTFS boot
// sector is refused (ENOSYS), rather than taken for a volume it is not.
std::unique_ptr<PartitionTable> PartitionTable::Read(const std::string&, int* error) {
    *error = ENOSYS;
    return nullptr;
}

}  // namespace os
