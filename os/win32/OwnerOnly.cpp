#include "os/win32/OwnerOnly.h"

#include <mutex>
#include <string>
#include <vector>

#include <sddl.h>

namespace os {

namespace {

// "S-1-5-21-..." of the process's user, or empty.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD need = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &need);
    std::vector<unsigned char> buffer(need);
    std::wstring text;
    if (need != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), need, &need)) {
        LPWSTR sid = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            text = sid;
            ::LocalFree(sid);
        }
    }
    ::CloseHandle(token);
    return text;
}

}  // namespace

SECURITY_ATTRIBUTES* OwnerOnly::Attributes() {
    static SECURITY_ATTRIBUTES attributes{};
    static bool made = false;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::wstring sid = UserSid();
        if (sid.empty()) return;
        // A protected DACL with one entry: full access for the user, handed on to what a folder holds.
        const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                    nullptr))
            return;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = descriptor;  // kept for the life of the process
        attributes.bInheritHandle = FALSE;
        made = true;
    });
    return made ? &attributes : nullptr;
}

}  // namespace os
