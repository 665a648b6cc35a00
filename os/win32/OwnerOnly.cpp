/*
 * Supplies security attributes that give new files and folders full access for the process's user
 * alone. The user's SID is read from the process token, written into two access strings, and
 * converted by Windows into descriptors. This happens on the first call; later calls share the
 * result, even a failed one.
 */
#include "os/win32/OwnerOnly.h"

#include <string>
#include <vector>

#include <sddl.h>

namespace os {

namespace {

// "S-1-5-21-..." of the process's user, or empty.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The first query has no buffer and is expected to fail; it only reports the size needed.
    DWORD need = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    std::vector<unsigned char> buffer(need);
    std::wstring text;
    if (need != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), need, &need)) {
        LPWSTR sid = nullptr;
        // The SID points into the buffer, so it is converted while that lives.
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return text;
}

}  // namespace

SECURITY_ATTRIBUTES* OwnerOnly::Attributes(bool folder) {
    struct Made {
        SECURITY_ATTRIBUTES folder{};
        SECURITY_ATTRIBUTES file{};
        bool made = false;
    };
    // Static initialisation runs once, even when threads race to the first call.
    static const Made made = [] {
        Made m;
        const std::wstring sid = UserSid();
        if (sid.empty()) return m;
        // A protected DACL with one entry: full access for the user; a folder's is inherited.
        PSECURITY_DESCRIPTOR folderRights = nullptr, fileRights = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW((L"D:P(A;OICI;FA;;;" + sid + L")").c_str(),
                                                                    SDDL_REVISION_1, &folderRights, nullptr) ||
            !::ConvertStringSecurityDescriptorToSecurityDescriptorW((L"D:P(A;;FA;;;" + sid + L")").c_str(),
                                                                    SDDL_REVISION_1, &fileRights, nullptr))
            return m;
        // Kept for the life of the process.
        m.folder = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), folderRights, FALSE};
        m.file = SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), fileRights, FALSE};
        m.made = true;
        return m;
    }();
    if (!made.made) return nullptr;
    // The pointer is to shared static data: callers must neither change nor free it.
    return const_cast<SECURITY_ATTRIBUTES*>(folder ? &made.folder : &made.file);
}

}  // namespace os
