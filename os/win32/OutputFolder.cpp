#include "os/OutputFolder.h"

#include "os/win32/OwnerOnly.h"
#include "os/win32/WideText.h"

#include <cerrno>

#include <windows.h>

namespace os {

namespace {

// Held without FILE_SHARE_DELETE: nobody can rename or remove a folder while files are made in
// it by its path, nor any folder above it, so the path keeps naming this folder.
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::shared_ptr<const NativeHandle> Share(HANDLE handle) {
    return std::shared_ptr<const NativeHandle>(new NativeHandle(handle), [](const NativeHandle* p) {
        ::CloseHandle(static_cast<HANDLE>(*p));
        delete p;
    });
}

bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool Fail(int* error, int value) {
    *error = value;
    return false;
}

std::uint64_t IndexOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

}  // namespace

OutputFolder::OutputFolder(std::shared_ptr<const NativeHandle> fd, std::string path, std::uint64_t device,
                           std::uint64_t inode, bool pathOnly)
    : fd_(std::move(fd)), path_(std::move(path)), device_(device), inode_(inode), pathOnly_(pathOnly) {}

bool OutputFolder::MakeDirectory(const std::string& path, int* error, bool* made) {
    if (made) *made = false;
    const std::wstring wide = WideText::Path(path);
    if (::CreateDirectoryW(wide.c_str(), OwnerOnly::Attributes(true))) {
        if (made) *made = true;
        *error = 0;
        return true;
    }
    const DWORD why = ::GetLastError();
    if (why != ERROR_ALREADY_EXISTS) return Fail(error, WideText::Errno(why));
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Fail(error, EEXIST);
    *error = 0;
    return true;
}

std::unique_ptr<OutputFolder> OutputFolder::Open(const std::string& path, int* error, bool followLink) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = ::CreateFileW(WideText::Path(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                  kFolderShare, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = WideText::Errno(::GetLastError());
        return nullptr;
    }
    return Adopt(handle, path, false, error);
}

std::unique_ptr<OutputFolder> OutputFolder::Adopt(NativeHandle fd, std::string path, bool pathOnly, int* error) {
    auto handle = Share(static_cast<HANDLE>(fd));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(static_cast<HANDLE>(fd), &info)) {
        *error = WideText::Errno(::GetLastError());
        return nullptr;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *error = ENOTDIR;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<OutputFolder>(
        new OutputFolder(std::move(handle), std::move(path), info.dwVolumeSerialNumber, IndexOf(info), pathOnly));
}

bool OutputFolder::CheckWritable(int* error) const {
    // A file that is gone as soon as it is closed, under a name nobody else uses.
    const std::string probe = ".vantreo-check-" + std::to_string(::GetCurrentProcessId());
    const std::wstring path = WideText::Inside(*fd_, probe);
    if (path.empty()) return Fail(error, EIO);
    HANDLE handle =
        ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        if (why == ERROR_FILE_EXISTS) return *error = 0, true;  // another run's probe: the folder takes files
        return Fail(error, WideText::Errno(why));
    }
    ::CloseHandle(handle);
    *error = 0;
    return true;
}

std::unique_ptr<OutputFile> OutputFolder::CreateExclusive(const std::string& name, int* error) {
    if (!ValidName(name)) {
        *error = EINVAL;
        return nullptr;
    }
    const std::wstring path = WideText::Inside(*fd_, name);
    if (path.empty()) {
        *error = EIO;
        return nullptr;
    }
    // CREATE_NEW never opens what is there, a link included; DELETE lets Remove take exactly it.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, OwnerOnly::Attributes(false),
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        *error = why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS ? EEXIST : WideText::Errno(why);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(handle, &info);
    *error = 0;
    return std::unique_ptr<OutputFile>(new OutputFile(fd_, handle, name, info.dwVolumeSerialNumber, IndexOf(info)));
}

// Windows has no files without a name; the recovery then makes each under its name and
// removes it when it cannot be made whole.
std::unique_ptr<OutputFile> OutputFolder::CreateUnnamed(int* error) {
    noUnnamedFiles_ = true;
    *error = EOPNOTSUPP;
    return nullptr;
}

bool OutputFolder::LinkWithFreeName(OutputFile&, const std::string&, int* error) { return Fail(error, EOPNOTSUPP); }

bool OutputFolder::Holds(const std::string& name) const {
    const std::wstring path = WideText::Inside(*fd_, name);
    if (path.empty()) return false;
    // The attributes of a link itself, not of what it names: a dangling one is there too.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return ::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
}

bool OutputFolder::HoldsNothing() const {
    const std::wstring pattern = WideText::Inside(*fd_, "*");
    if (pattern.empty()) return false;
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    bool empty = true;
    do {
        const std::wstring entry = found.cFileName;
        if (entry != L"." && entry != L"..") empty = false;
    } while (empty && ::FindNextFileW(search, &found));
    ::FindClose(search);
    return empty;
}

std::unique_ptr<OutputFolder> OutputFolder::MakeSubfolder(const std::string& name, int* error) {
    if (!ValidName(name)) {
        *error = EINVAL;
        return nullptr;
    }
    const std::wstring path = WideText::Inside(*fd_, name);
    if (path.empty()) {
        *error = EIO;
        return nullptr;
    }
    if (!::CreateDirectoryW(path.c_str(), OwnerOnly::Attributes(true)) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        *error = WideText::Errno(::GetLastError());
        return nullptr;
    }
    // Entered without following a link; a junction or link there is refused as on Linux.
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kFolderShare, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = WideText::Errno(::GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        ::CloseHandle(handle);
        *error = ELOOP;
        return nullptr;
    }
    return Adopt(handle, path_ + "/" + name, false, error);  // as on Linux: reports show the same path
}

// Each file is flushed on its own (Flush::EachFile): flushing a volume needs administrator rights.
bool OutputFolder::Sync(int* error) {
    *error = 0;
    return true;
}

}  // namespace os
