#include "os/UserRights.h"

#include <windows.h>

namespace os {

// Raw disks and volumes open for reading only to members of the local Administrators group
// whose token is elevated.
bool UserRights::CanReadRawDevices() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                    &administrators))
        return false;
    BOOL member = FALSE;
    const bool asked = ::CheckTokenMembership(nullptr, administrators, &member) != 0;
    ::FreeSid(administrators);
    return asked && member;
}

// Windows has no group that owns the disks.
std::optional<std::uint32_t> UserRights::DiskGroupId() { return std::nullopt; }

}  // namespace os
