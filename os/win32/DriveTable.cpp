#include "os/DriveTable.h"

#include <windows.h>

#include <cwchar>

namespace os {

std::uint32_t DriveTable::SystemLetters() { return ::GetLogicalDrives(); }

std::size_t DriveTable::AddBlockDevices(const std::string& /*sysRoot*/, const std::string& /*devRoot*/) {
    const DWORD mask = ::GetLogicalDrives();
    std::size_t added = 0;
    // Bits 26 to 31 lie past Z: the system never sets them.
    for (int n = 0; n < 26; ++n) {
        if ((mask & (1u << n)) == 0) continue;
        const auto letter = static_cast<char>('A' + n);
        const wchar_t root[] = {static_cast<wchar_t>(L'A' + n), L':', L'\\', L'\0'};
        const UINT type = ::GetDriveTypeW(root);
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;  // CD-ROM, network, RAM disk: never opened
        // Only NTFS volumes; a removable drive without a medium fails here (without an error box
        // under SEM_FAILCRITICALERRORS) and is left out.
        wchar_t fileSystem[MAX_PATH + 1] = {};
        if (!::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem, MAX_PATH + 1)) continue;
        if (std::wcscmp(fileSystem, L"NTFS") != 0) continue;
        DriveEntry drive;
        // A drive attached since the images were lettered may find its letter taken.
        drive.letter = Find(letter) == nullptr ? letter : NextLetter();
        if (drive.letter == 0) break;
        drive.kind = type == DRIVE_REMOVABLE ? DriveEntry::kRemovable : DriveEntry::kFixed;
        drive.source = std::string("\\\\.\\") + letter + ":";
        drive.description = drive.source;
        entries_.push_back(std::move(drive));
        ++added;
    }
    return added;
}

}  // namespace os
