#include "os/OutputFile.h"

#include "os/FileTime.h"
#include "os/win32/RelativeFile.h"
#include "os/win32/WideText.h"

#include <algorithm>
#include <cerrno>

#include <windows.h>
#include <winioctl.h>

namespace os {

namespace {

HANDLE Raw(NativeHandle handle) { return static_cast<HANDLE>(handle); }

bool Fail(int* error, int value) {
    *error = value;
    return false;
}

bool FailLast(int* error) { return Fail(error, WideText::Errno(::GetLastError())); }

// Marks the file to go when its last handle closes: by handle, so only this very file goes.
bool MarkForDeletion(HANDLE handle) {
    DWORD why = 0;
    if (RelativeFile::SetDeletion(handle, true, &why)) return true;
    ::SetLastError(why);
    return false;
}

}  // namespace

bool OutputFile::IsOpen() const { return fd_ != nullptr; }

OutputFile::OutputFile(std::shared_ptr<const NativeHandle> folder, NativeHandle fd, std::string name,
                       std::uint64_t device, std::uint64_t inode)
    : folder_(std::move(folder)), fd_(fd), name_(std::move(name)), device_(device), inode_(inode) {}

OutputFile::~OutputFile() {
    if (fd_ != nullptr) ::CloseHandle(Raw(fd_));
}

// Each write says where it goes, so that a file extended by WriteZeros goes on at its end.
bool OutputFile::WriteAll(const void* data, std::size_t count, int* error) {
    if (fd_ == nullptr) return Fail(error, EBADF);
    const auto* in = static_cast<const unsigned char*>(data);
    while (count > 0) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(written_ & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(written_ >> 32);
        DWORD put = 0;
        if (!::WriteFile(Raw(fd_), in, ask, &put, &where)) return FailLast(error);
        if (put == 0) return Fail(error, EIO);
        in += put;
        count -= put;
        written_ += put;
    }
    *error = 0;
    return true;
}

bool OutputFile::WriteZeros(std::uint64_t count, int* error) {
    if (fd_ == nullptr) return Fail(error, EBADF);
    *error = 0;
    if (count == 0) return true;
    if (count > static_cast<std::uint64_t>(INT64_MAX) - written_) return Fail(error, EFBIG);
    // Bytes past the valid data read as zeros; sparse where the file system keeps holes.
    DWORD ignored = 0;
    ::DeviceIoControl(Raw(fd_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(written_ + count);
    if (!::SetFileInformationByHandle(Raw(fd_), FileEndOfFileInfo, &end, sizeof end)) return FailLast(error);
    written_ += count;
    *error = 0;
    return true;
}

bool OutputFile::SetModificationTime(std::int64_t unixSeconds, std::uint32_t nanoseconds, int* error) {
    if (fd_ == nullptr) return Fail(error, EBADF);
    std::uint64_t ticks = 0;
    if (!FileTime::FromUnixTime(unixSeconds, nanoseconds, &ticks) || ticks >= 0x8000000000000000ULL)
        return Fail(error, EINVAL);
    const FILETIME when{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
    if (!::SetFileTime(Raw(fd_), nullptr, nullptr, &when)) return FailLast(error);
    *error = 0;
    return true;
}

bool OutputFile::Sync(int* error) {
    if (fd_ == nullptr) return Fail(error, EBADF);
    if (!::FlushFileBuffers(Raw(fd_))) return FailLast(error);
    *error = 0;
    return true;
}

// Windows has no write-back to start ahead of FlushFileBuffers.
void OutputFile::StartWriteBack() {}

bool OutputFile::CheckWriteBack(int* error) { return Sync(error); }

// Flushing a whole volume needs administrator rights; the file's own flush reports its errors.
bool OutputFile::SyncFileSystem(int* error) { return Sync(error); }

bool OutputFile::Close(int* error) {
    *error = 0;
    if (fd_ == nullptr) return true;
    const bool closed = ::CloseHandle(Raw(fd_)) != 0;
    fd_ = nullptr;
    if (!closed) return FailLast(error);
    if (host_ && host_->removed_) return Fail(error, ENOENT);
    return true;
}

bool OutputFile::Remove(int* error) {
    *error = 0;
    if (fd_ != nullptr) {
        const bool marked = MarkForDeletion(Raw(fd_));
        const DWORD why = ::GetLastError();
        int ignored = 0;
        Close(&ignored);
        if (!marked) return Fail(error, WideText::Errno(why));
        removed_ = true;
        return true;
    }
    if (name_.empty()) return true;
    // Closed already: opened again from the folder, without following a link, and removed only
    // if it is still ours.
    RelativeFile::Request request;
    request.access = DELETE | FILE_READ_ATTRIBUTES;
    request.share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    DWORD why = 0;
    HANDLE handle = RelativeFile::Open(Raw(*folder_), WideText::FromUtf8(name_), request, &why);
    if (handle == INVALID_HANDLE_VALUE) return Fail(error, WideText::Errno(why));
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
    const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (ok && (info.dwVolumeSerialNumber != device_ || index != inode_)) {
        ::CloseHandle(handle);
        return Fail(error, EEXIST);  // someone replaced the name (no ESTALE here); leave their file alone
    }
    ok = ok && MarkForDeletion(handle);
    why = ::GetLastError();
    ::CloseHandle(handle);
    if (ok) removed_ = true;
    return ok || Fail(error, WideText::Errno(why));
}

}  // namespace os
