#include "os/SourceStorage.h"

#include "os/Utf16.h"
#include "os/VolumePlacement.h"
#include "os/win32/WideText.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace os {

namespace {

using Extent = VolumePlacement::Extent;

std::u16string Narrowed(const std::wstring& wide) { return std::u16string(wide.begin(), wide.end()); }

// The extents of the volume `volume` (\\?\Volume{...}\ or \\.\X:); none when it cannot be asked.
std::vector<Extent> ExtentsOf(std::wstring volume) {
    while (!volume.empty() && volume.back() == L'\\') volume.pop_back();  // the device, not its root folder
    HANDLE handle =
        ::CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::vector<unsigned char> buffer(sizeof(VOLUME_DISK_EXTENTS) + 31 * sizeof(DISK_EXTENT));
    DWORD got = 0;
    std::vector<Extent> extents;
    if (::DeviceIoControl(handle, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, buffer.data(),
                          static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        const auto* list = reinterpret_cast<const VOLUME_DISK_EXTENTS*>(buffer.data());
        for (DWORD i = 0; i < list->NumberOfDiskExtents && i < 32; ++i)
            extents.push_back(Extent{list->Extents[i].DiskNumber,
                                     static_cast<std::uint64_t>(list->Extents[i].StartingOffset.QuadPart),
                                     static_cast<std::uint64_t>(list->Extents[i].ExtentLength.QuadPart)});
    }
    ::CloseHandle(handle);
    return extents;
}

// The unique name (\\?\Volume{...}\) of the volume mounted at `root` ("C:\", a mount folder).
std::wstring VolumeNameOf(const std::wstring& root) {
    wchar_t name[64] = {};
    if (!::GetVolumeNameForVolumeMountPointW(root.c_str(), name, 64)) return {};
    return name;
}

// The root of the volume that `path` lies on ("C:\", "C:\mnt\disk2\"); empty when not known.
std::wstring RootOf(const std::wstring& path) {
    std::vector<wchar_t> root(path.size() + MAX_PATH);
    if (!::GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return {};
    return root.data();
}

std::uint64_t SerialOf(const std::wstring& root) {
    DWORD serial = 0;
    if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
    return serial;
}

VolumePlacement::Target TargetAt(const std::wstring& path) {
    VolumePlacement::Target target;
    const std::wstring root = RootOf(path);
    if (root.empty()) return target;
    const std::wstring volume = VolumeNameOf(root);
    target.volume = Narrowed(volume);
    target.extents = ExtentsOf(volume.empty() ? L"\\\\.\\" + root.substr(0, 2) : volume);
    return target;
}

}  // namespace

// What a source is by the names and disk extents Windows gives, and the serial numbers of the
// volumes that lie on it.
class SourceStorage::Found {
public:
    explicit Found(const std::string& path);

    // `folderDevice` is a volume serial number: it holds when the source is that volume or a disk
    // that volume has an extent on.
    bool Holds(std::uint64_t folderDevice) const;
    bool HoldsFolder(const std::string& path) const;

private:
    VolumePlacement::Source placement_;
    std::vector<std::uint64_t> devices_;
};

SourceStorage::SourceStorage(const std::string& path) : found_(std::make_shared<const Found>(path)) {}

SourceStorage::SourceStorage(std::shared_ptr<const Found> found) : found_(std::move(found)) {}

bool SourceStorage::Holds(std::uint64_t folderDevice) const { return found_->Holds(folderDevice); }

bool SourceStorage::HoldsFolder(const std::string& path) const { return found_->HoldsFolder(path); }

SourceStorage::Found::Found(const std::string& path) {
    const std::wstring wide = WideText::FromUtf8(path);
    placement_.kind = VolumePlacement::KindOf(Narrowed(wide), &placement_.disk);
    if (placement_.kind == VolumePlacement::Kind::Volume) {
        // \\.\X: names its volume through the root X:\; \\?\Volume{...} is the name itself.
        std::wstring root = wide.size() >= 6 && wide[5] == L':' ? wide.substr(4, 2) + L"\\" : wide;
        if (root.back() != L'\\') root += L'\\';
        const std::wstring volume = VolumeNameOf(root);
        placement_.volume = Narrowed(volume.empty() ? root : volume);
        placement_.extents = ExtentsOf(volume.empty() ? wide : volume);
        if (const std::uint64_t serial = SerialOf(root)) devices_.push_back(serial);
    } else if (placement_.kind == VolumePlacement::Kind::Disk) {
        // Every volume with an extent on the disk.
        wchar_t name[64] = {};
        HANDLE search = ::FindFirstVolumeW(name, 64);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                VolumePlacement::Target volume{Narrowed(name), ExtentsOf(name)};
                if (VolumePlacement::OnSource(placement_, volume))
                    if (const std::uint64_t serial = SerialOf(name)) devices_.push_back(serial);
            } while (::FindNextVolumeW(search, name, 64));
            ::FindVolumeClose(search);
        }
    }
}

bool SourceStorage::Found::Holds(std::uint64_t folderDevice) const {
    return std::find(devices_.begin(), devices_.end(), folderDevice) != devices_.end();
}

bool SourceStorage::Found::HoldsFolder(const std::string& path) const {
    if (placement_.kind == VolumePlacement::Kind::Image) return false;
    std::wstring wide = WideText::Path(path);
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // Not made yet: where its parent lies.
        const std::filesystem::path parent = std::filesystem::path(wide).lexically_normal().parent_path();
        wide = parent.empty() ? L"." : parent.wstring();
    }
    return VolumePlacement::OnSource(placement_, TargetAt(wide));
}

bool SourceStorage::OnRotationalStorage(const std::string& path) {
    const std::wstring root = RootOf(WideText::Path(path));
    const std::wstring volume = root.empty() ? std::wstring() : VolumeNameOf(root);
    if (volume.empty()) return false;
    std::wstring device = volume;
    while (!device.empty() && device.back() == L'\\') device.pop_back();
    HANDLE handle =
        ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceSeekPenaltyProperty;
    query.QueryType = PropertyStandardQuery;
    DEVICE_SEEK_PENALTY_DESCRIPTOR penalty{};
    DWORD got = 0;
    const bool asked = ::DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &penalty,
                                         sizeof penalty, &got, nullptr) != 0;
    ::CloseHandle(handle);
    return asked && penalty.IncursSeekPenalty;
}

}  // namespace os
