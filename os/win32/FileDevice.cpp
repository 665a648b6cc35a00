#include "os/FileDevice.h"

#include "os/AlignedDevice.h"
#include "os/Utf16.h"
#include "os/VolumePlacement.h"
#include "os/win32/WideText.h"

#include <algorithm>
#include <cerrno>

#include <windows.h>
#include <winioctl.h>

namespace os {

namespace {

HANDLE Raw(NativeHandle handle) { return static_cast<HANDLE>(handle); }

bool IsDevicePath(const std::string& path) {
    const std::u16string wide = Utf16::FromUtf8(path);
    return VolumePlacement::KindOf(wide, nullptr) != VolumePlacement::Kind::Image;
}

// Reads at `at` without moving any file pointer, so that threads sharing the handle never mix
// their positions; a short read is read on, an end of the source is a failure.
bool ReadPositioned(HANDLE handle, std::uint64_t at, unsigned char* out, std::size_t count) {
    while (count > 0) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!::ReadFile(handle, out, ask, &got, &where) || got == 0) return false;
        out += got;
        at += got;
        count -= got;
    }
    return true;
}

}  // namespace

FileDevice::~FileDevice() { ::CloseHandle(Raw(fd_)); }

std::int64_t FileDevice::SourceSize(NativeHandle fd) {
    GET_LENGTH_INFORMATION length{};
    DWORD got = 0;
    if (::DeviceIoControl(Raw(fd), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &got, nullptr))
        return length.Length.QuadPart;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(Raw(fd), &info)) {
        errno = WideText::Errno(::GetLastError());
        return -1;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        errno = ENODEV;  // a folder holds no volume
        return -1;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Raw(fd), &size)) {
        errno = WideText::Errno(::GetLastError());
        return -1;
    }
    return size.QuadPart;
}

std::unique_ptr<FileDevice> FileDevice::Open(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                             int* error) {
    // Shared for writing, too: a mounted volume and the disk under it are open for writing by
    // the system itself.
    HANDLE handle = ::CreateFileW(WideText::Path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_READONLY, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = WideText::Errno(::GetLastError());
        return nullptr;
    }
    const std::int64_t size = SourceSize(handle);
    if (size < 0) {
        *error = errno;
        ::CloseHandle(handle);
        return nullptr;
    }
    const auto total = static_cast<std::uint64_t>(size);
    if (offset > total || length > total - offset) {
        *error = EINVAL;
        ::CloseHandle(handle);
        return nullptr;
    }
    if (length == 0) length = total - offset;
    // Raw disks and volumes take whole sectors only; the aligning layer makes every read so.
    std::size_t sector = 1;
    if (IsDevicePath(path)) {
        DISK_GEOMETRY_EX geometry{};
        DWORD got = 0;
        sector = 512;
        if (::DeviceIoControl(handle, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry, sizeof geometry, &got,
                              nullptr) &&
            geometry.Geometry.BytesPerSector >= 512 &&
            (geometry.Geometry.BytesPerSector & (geometry.Geometry.BytesPerSector - 1)) == 0)
            sector = geometry.Geometry.BytesPerSector;
    }
    *error = 0;
    std::unique_ptr<FileDevice> device(new FileDevice(handle, path, offset, length, 0));
    device->sectorBytes_ = sector;
    return device;
}

bool FileDevice::ReadSource(std::uint64_t at, unsigned char* out, std::size_t count) {
    ++sourceReads_;
    if (!ReadPiece(at, out, count)) return false;
    sourceBytes_ += count;
    return true;
}

bool FileDevice::ReadPiece(std::uint64_t at, unsigned char* out, std::size_t count) const {
    HANDLE handle = Raw(fd_);
    return AlignedDevice::Read(at, out, count, sectorBytes_, [handle](std::uint64_t o, void* b, std::size_t c) {
        return ReadPositioned(handle, o, static_cast<unsigned char*>(b), c);
    });
}

// Windows does not tell what its cache holds without reading; the reads find out.
bool FileDevice::AllCached(std::uint64_t, std::uint64_t) const { return false; }

}  // namespace os
