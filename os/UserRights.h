#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace os {

// Whether the process may open raw block devices for reading.
class UserRights {
public:
    // Effective user id 0, or the group that owns the disks ("disk") among the effective group
    // and the supplementary groups.
    static bool CanReadRawDevices();

    // The same rule on given ids; without a disk group only root qualifies.
    static bool CanReadRawDevices(std::uint32_t effectiveUid, const std::vector<std::uint32_t>& groups,
                                  std::optional<std::uint32_t> diskGroup);

    // The id of the "disk" group from the group database, if there is one.
    static std::optional<std::uint32_t> DiskGroupId();
};

}  // namespace os
