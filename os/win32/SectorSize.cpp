#include "os/SectorSize.h"

#include "os/win32/WideText.h"

#include <winioctl.h>

namespace os {

std::uint32_t SectorSize::Of(const std::string& path) {
    // Only a disk or volume answers; for a file the question fails and the reader finds out.
    HANDLE device = ::CreateFileW(WideText::Path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return 0;
    DISK_GEOMETRY_EX geometry{};
    DWORD got = 0;
    const bool known = ::DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, nullptr, 0, &geometry,
                                         sizeof geometry, &got, nullptr) != 0;
    ::CloseHandle(device);
    return known ? static_cast<std::uint32_t>(geometry.Geometry.BytesPerSector) : 0;
}

}  // namespace os
