/*
 * Gathers the process's effective user, its groups and the id of the "disk" group, then leaves the
 * decision on raw device access to the CanReadRawDevices overload that takes them. Root is
 * answered at once, without any group lookup.
 */
#include "os/UserRights.h"

#include <cerrno>
#include <grp.h>
#include <unistd.h>

namespace os {

std::optional<std::uint32_t> UserRights::DiskGroupId() {
    std::vector<char> buffer(4096);
    for (;;) {
        group entry{};
        group* found = nullptr;
        int rc = ::getgrnam_r("disk", &entry, buffer.data(), buffer.size(), &found);
        // The buffer doubles from 4096 bytes up to 1 MiB; if that is still too small, the group
        // counts as not found.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);  // a group with many members
            continue;
        }
        if (rc != 0 || found == nullptr) return std::nullopt;
        return static_cast<std::uint32_t>(found->gr_gid);
    }
}

bool UserRights::CanReadRawDevices() {
    const uid_t uid = ::geteuid();
    if (uid == 0) return true;
    // getgroups need not include the effective group, so it is put in first.
    std::vector<std::uint32_t> groups{static_cast<std::uint32_t>(::getegid())};
    int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> supplementary(static_cast<std::size_t>(count));
        count = ::getgroups(count, supplementary.data());
        // If the second call fails, count is -1 and the loop adds nothing, leaving only the
        // effective group.
        for (int i = 0; i < count; ++i)
            groups.push_back(static_cast<std::uint32_t>(supplementary[static_cast<std::size_t>(i)]));
    }
    return CanReadRawDevices(static_cast<std::uint32_t>(uid), groups, DiskGroupId());
}

}  // namespace os
