#include "os/OutputFolder.h"

#include "os/win32/OwnerOnly.h"
#include "os/win32/RelativeFile.h"
#include "os/win32/WideText.h"

#include <atomic>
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

// One component; a ':' would name a stream of another file.
bool ValidName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// A name below the folder as ntdll takes it: backslashes between the folders.
std::wstring Below(const std::string& name) {
    std::wstring wide = WideText::FromUtf8(name);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

PSECURITY_DESCRIPTOR OwnerOnlySecurity(bool folder) {
    SECURITY_ATTRIBUTES* attributes = OwnerOnly::Attributes(folder);
    return attributes ? attributes->lpSecurityDescriptor : nullptr;
}

// Temporary names tried in a row before giving up: others' files hold only a few by chance.
constexpr int kTemporaryTries = 64;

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
    HANDLE handle =
        ::CreateFileW(WideText::Path(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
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
    DWORD flags = 0;
    const bool streams =
        ::GetVolumeInformationByHandleW(static_cast<HANDLE>(fd), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        (flags & FILE_NAMED_STREAMS);
    *error = 0;
    std::unique_ptr<OutputFolder> folder(
        new OutputFolder(std::move(handle), std::move(path), info.dwVolumeSerialNumber, IndexOf(info), pathOnly));
    folder->namedStreams_ = streams;
    return folder;
}

bool OutputFolder::CheckWritable(int* error) const {
    // A file that is gone as soon as it is closed, under a name nobody else uses.
    const std::wstring probe = L".vantreo-check-" + std::to_wstring(::GetCurrentProcessId());
    RelativeFile::Request request;
    request.access = GENERIC_WRITE | DELETE;
    request.disposition = RelativeFile::Disposition::Create;
    request.deleteOnClose = true;
    request.attributes = FILE_ATTRIBUTE_HIDDEN;
    DWORD why = 0;
    HANDLE handle = RelativeFile::Open(static_cast<HANDLE>(*fd_), probe, request, &why);
    if (handle == INVALID_HANDLE_VALUE) {
        if (WideText::Errno(why) == EEXIST) return *error = 0, true;  // another run's probe: the folder takes files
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
    // Made only anew, so nothing there (a link included) is opened; DELETE lets Remove take exactly it.
    RelativeFile::Request request;
    request.access = GENERIC_READ | GENERIC_WRITE | DELETE;
    request.disposition = RelativeFile::Disposition::Create;
    request.security = OwnerOnlySecurity(false);
    DWORD why = 0;
    HANDLE handle = RelativeFile::Open(static_cast<HANDLE>(*fd_), Below(name), request, &why);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = WideText::Errno(why);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(handle, &info);
    *error = 0;
    return std::unique_ptr<OutputFile>(new OutputFile(fd_, handle, name, info.dwVolumeSerialNumber, IndexOf(info)));
}

// Made under a temporary name and marked to go when closed, so that a stop or a crash leaves
// nothing; LinkWithFreeName renames it, without replacing anything, and takes the mark back.
std::unique_ptr<OutputFile> OutputFolder::CreateUnnamed(int* error) {
    static std::atomic<std::uint64_t> made{0};
    RelativeFile::Request request;
    request.access = GENERIC_READ | GENERIC_WRITE | DELETE;
    request.disposition = RelativeFile::Disposition::Create;
    request.security = OwnerOnlySecurity(false);
    // Renaming a file asks that every handle of it lets others delete it: the handle of a stream
    // of it (CreateStream) is one.
    request.share = FILE_SHARE_DELETE;
    if (noUnnamedFiles_) {
        *error = EOPNOTSUPP;
        return nullptr;
    }
    DWORD why = ERROR_ALREADY_EXISTS;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring name;
    for (int tries = 0; handle == INVALID_HANDLE_VALUE && WideText::Errno(why) == EEXIST && tries < kTemporaryTries;
         ++tries) {
        name = L".vantreo-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
               std::to_wstring(made.fetch_add(1, std::memory_order_relaxed)) + L".part";
        handle = RelativeFile::Open(static_cast<HANDLE>(*fd_), name, request, &why);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        *error = WideText::Errno(why);
        return nullptr;
    }
    if (!RelativeFile::SetDeletion(handle, true, &why)) {
        // A file system that cannot mark a file to go: this one goes on its last close, and the
        // files are made under their own names instead, removed when they cannot be made whole.
        ::CloseHandle(handle);
        RelativeFile::Request drop;
        drop.access = DELETE;
        drop.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        drop.deleteOnClose = true;
        handle = RelativeFile::Open(static_cast<HANDLE>(*fd_), name, drop, &why);
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
        noUnnamedFiles_ = true;
        *error = EOPNOTSUPP;
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    ::GetFileInformationByHandle(handle, &info);
    *error = 0;
    return std::unique_ptr<OutputFile>(
        new OutputFile(fd_, handle, std::string(), info.dwVolumeSerialNumber, IndexOf(info)));
}

bool OutputFolder::LinkWithFreeName(OutputFile& file, const std::string& name, int* error) {
    if (file.host_) {
        if (file.host_->name_.empty() || file.host_->removed_) return Fail(error, ENOENT);
        file.name_ = file.host_->name_ + ":" + file.stream_;
        *error = 0;
        return true;
    }
    if (!file.IsOpen() || !file.Name().empty() || !ValidName(name)) return Fail(error, EINVAL);
    HANDLE handle = static_cast<HANDLE>(file.fd_);
    HANDLE folder = static_cast<HANDLE>(*fd_);
    DWORD why = 0;
    // Renamed while still marked to go, where the file system allows that: a stop in between
    // then leaves nothing under either name.
    bool marked = true;
    const int result = TryFreeNames(name, [&](const std::string& candidate) {
        const std::wstring wide = WideText::FromUtf8(candidate);
        if (!RelativeFile::Rename(handle, folder, wide, &why) && marked && WideText::Errno(why) == EACCES) {
            marked = !RelativeFile::SetDeletion(handle, false, &why);
            if (!marked) RelativeFile::Rename(handle, folder, wide, &why);
        }
        if (why != ERROR_SUCCESS) return WideText::Errno(why);
        file.name_ = candidate;
        return 0;
    });
    if (result == 0 && marked && !RelativeFile::SetDeletion(handle, false, &why)) {
        // Named, but it would still go when closed: it must not count as made.
        RelativeFile::SetDeletion(handle, true, &why);
        file.name_.clear();
        return Fail(error, WideText::Errno(why));
    }
    if (result != 0 && !marked) RelativeFile::SetDeletion(handle, true, &why);
    *error = result;
    return result == 0;
}

bool OutputFolder::Holds(const std::string& name) const {
    // A link itself, not what it names: a dangling one is there too.
    RelativeFile::Request request;
    request.access = FILE_READ_ATTRIBUTES;
    request.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    request.kind = RelativeFile::Kind::Any;
    DWORD why = 0;
    HANDLE handle = RelativeFile::Open(static_cast<HANDLE>(*fd_), Below(name), request, &why);
    if (handle == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(handle);
    return true;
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
    // Entered without following a link; a junction or link there is refused as on Linux.
    RelativeFile::Request request;
    request.access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    request.share = kFolderShare;
    request.disposition = RelativeFile::Disposition::OpenOrMake;
    request.kind = RelativeFile::Kind::Folder;
    request.security = OwnerOnlySecurity(true);
    DWORD why = 0;
    HANDLE handle = RelativeFile::Open(static_cast<HANDLE>(*fd_), Below(name), request, &why);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = WideText::Errno(why);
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

std::unique_ptr<OutputFile> OutputFolder::CreateStream(OutputFile& file, const std::string& stream, int* error) {
    if (!namedStreams_) {
        *error = EOPNOTSUPP;
        return nullptr;
    }
    if (!file.IsOpen() || !file.Name().empty() || file.host_ || file.folder_ != fd_ || !ValidName(stream)) {
        *error = EINVAL;
        return nullptr;
    }
    RelativeFile::Request request;
    request.access = GENERIC_READ | GENERIC_WRITE | DELETE;
    request.share = FILE_SHARE_DELETE;  // see CreateUnnamed
    request.disposition = RelativeFile::Disposition::Create;
    DWORD why = 0;
    HANDLE handle = RelativeFile::Open(static_cast<HANDLE>(file.fd_), L":" + WideText::FromUtf8(stream), request, &why);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = WideText::Errno(why);
        return nullptr;
    }
    *error = 0;
    std::unique_ptr<OutputFile> made(new OutputFile(fd_, handle, std::string(), file.device_, file.inode_));
    made->host_ = &file;
    made->stream_ = stream;
    return made;
}

// Each file is flushed on its own (Flush::EachFile): flushing a volume needs administrator rights.
bool OutputFolder::Sync(int* error) {
    *error = 0;
    return true;
}

}  // namespace os
