#pragma once

#include "os/Device.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Windows' C library has no errno for a medium of the wrong type.
#ifndef EMEDIUMTYPE
#define EMEDIUMTYPE 124
#endif

namespace os {

// One drive letter and the volume behind it.
struct DriveEntry {
    static constexpr int kRemovable = 2;  // the Windows drive types the program accepts
    static constexpr int kFixed = 3;

    char letter = 0;  // 'C' to 'Z'
    int kind = kFixed;
    std::string source;              // "/dev/sdb1", or an image path as it was given
    std::uint64_t offset = 0;        // bytes from the start of the source to the volume
    std::uint64_t length = 0;        // bytes of the volume, as seen when the entry was made
    int partition = 0;               // number in the source's partition table; 0: the whole source
    bool image = false;              // registered with AddImage rather than found on the machine
    std::uint64_t deviceNumber = 0;  // which device the source is, as os/ tells devices apart; 0 for an image
    std::string description;         // for a tool tip: "/dev/sdb1", "disk.img, partition 2"
};

// The drive letters the program offers: the machine's block devices that can hold a volume,
// then the image files registered with AddImage, lettered from C in the order they were added.
class DriveTable {
public:
    static constexpr char kFirstLetter = 'C';
    static constexpr char kLastLetter = 'Z';

    // Adds the partitions, and whole disks without partitions, listed in <sysRoot>/class/block,
    // sorted by name in natural order (sda, sda2, sda10, sdb); CD-ROMs, RAM disks, hidden and
    // empty devices are left out. Device paths are <devRoot>/<name>. Nothing is opened.
    // Returns how many entries were added; devices past Z get no letter and are dropped.
    // On Windows the roots are not used: the fixed and removable drives whose file system is
    // NTFS are added as \\.\X:, each under its own letter (images take letters the machine does
    // not use).
    std::size_t AddBlockDevices(const std::string& sysRoot = "/sys", const std::string& devRoot = "/dev");

    // Registers an image file (or a block device the kernel did not partition). A source that
    // starts with an NTFS boot sector, or holds no partition table, gives one entry; a partitioned
    // one gives an entry per partition that starts with an NTFS boot sector. All or nothing:
    // on false nothing was added and *error holds the errno of opening or reading the source,
    // EMEDIUMTYPE for a partition table without NTFS partitions, or ENOSPC when letters run out.
    bool AddImage(const std::string& path, int* error);

    const std::vector<DriveEntry>& Entries() const { return entries_; }

    // The entry of a letter (either case), or null.
    const DriveEntry* Find(char letter) const;

    // Opens the volume behind a letter read-only. A whole source is opened whole, so a medium
    // changed since the table was made is read as it is now. Null with *error (ENOENT for an
    // unknown letter) on failure.
    std::unique_ptr<Device> OpenDevice(char letter, int* error) const;

    // Natural order of device names: digit runs compare as numbers.
    static bool NaturalLess(const std::string& a, const std::string& b);

private:
    // The first letter from C that no entry has and, on Windows, no drive of the machine has.
    char NextLetter() const;
    // The machine's own drive letters, bit n for 'A' + n: none on Linux, whose letters are the
    // program's own.
    static std::uint32_t SystemLetters();

    std::vector<DriveEntry> entries_;
};

}  // namespace os
