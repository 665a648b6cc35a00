/*
 * Root passes at once; anyone else needs the disk group to exist and to be among the given groups.
 */
#include "os/UserRights.h"

#include <algorithm>

namespace os {

bool UserRights::CanReadRawDevices(std::uint32_t effectiveUid, const std::vector<std::uint32_t>& groups,
                                   std::optional<std::uint32_t> diskGroup) {
    if (effectiveUid == 0) return true;
    return diskGroup && std::find(groups.begin(), groups.end(), *diskGroup) != groups.end();
}

}  // namespace os
