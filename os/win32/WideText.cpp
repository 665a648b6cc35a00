#include "os/win32/WideText.h"

#include "os/Utf16.h"

#include <cerrno>
#include <vector>

namespace os {

std::wstring WideText::FromUtf8(std::string_view utf8) {
    const std::u16string text = Utf16::FromUtf8(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string WideText::ToUtf8(std::wstring_view wide) { return Utf16::ToUtf8(std::u16string(wide.begin(), wide.end())); }

std::wstring WideText::Path(const std::string& utf8) {
    std::wstring path = FromUtf8(utf8);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    if (path.rfind(L"\\\\", 0) == 0 || path.size() < MAX_PATH - 12) return path;
    // Long: make it absolute, then say so, since \\?\ paths are taken as they are written.
    const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::vector<wchar_t> full(need);
    const DWORD got = ::GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return path;
    std::wstring absolute(full.data(), got);
    if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
    return L"\\\\?\\" + absolute;
}

std::wstring WideText::Inside(void* folder, const std::string& name) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD got = ::GetFinalPathNameByHandleW(static_cast<HANDLE>(folder), buffer.data(),
                                                      static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
        if (got == 0) return {};
        if (got < buffer.size()) {
            std::wstring path(buffer.data(), got);
            if (!path.empty() && path.back() != L'\\') path += L'\\';
            // A \\?\ path takes only backslashes between its folders.
            std::wstring inside = FromUtf8(name);
            for (wchar_t& c : inside)
                if (c == L'/') c = L'\\';
            return path + inside;
        }
        buffer.resize(got + 1);
    }
}

int WideText::Errno(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_PRIVILEGE_NOT_HELD: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return EOPNOTSUPP;
        case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
        case ERROR_NOT_READY:
        case ERROR_DEV_NOT_EXIST: return ENXIO;
        default: return EIO;
    }
}

}  // namespace os
