// The drive table on Windows: the machine's drives under their own letters, images under letters
// the machine does not use.
#include "TestVolume.h"
#include "os/DriveTable.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

namespace {

bool MachineHas(char letter) { return (::GetLogicalDrives() & (1u << (letter - 'A'))) != 0; }

TEST(DriveTableWindows, ImagesFirstUnderFreeLettersThenTheDrivesUnderTheirOwn) {
    os::test::ScratchDir scratch;
    const ntfs::test::TestVolume volume;
    scratch.Write("a.img", std::string(volume.bytes().begin(), volume.bytes().end()));
    scratch.Write("b.img", std::string(volume.bytes().begin(), volume.bytes().end()));

    os::DriveTable drives;
    int error = 0;
    ASSERT_TRUE(drives.AddImage(scratch / "a.img", &error)) << error;
    ASSERT_TRUE(drives.AddImage(scratch / "b.img", &error)) << error;
    drives.AddBlockDevices();

    const auto& entries = drives.Entries();
    ASSERT_GE(entries.size(), 2u);
    std::set<char> letters;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const os::DriveEntry& entry = entries[i];
        EXPECT_TRUE(letters.insert(entry.letter).second) << entry.letter << " twice";
        if (i < 2) {
            // The images come first, under letters from C: that no drive of the machine has.
            EXPECT_TRUE(entry.image);
            EXPECT_FALSE(MachineHas(entry.letter)) << entry.letter;
            EXPECT_GE(entry.letter, 'C');
        } else {
            // A drive of the machine is offered as its own letter's device.
            EXPECT_FALSE(entry.image);
            EXPECT_TRUE(MachineHas(entry.letter)) << entry.letter;
            EXPECT_EQ(entry.source, std::string("\\\\.\\") + entry.letter + ":");
            const wchar_t root[] = {static_cast<wchar_t>(entry.letter), L':', L'\\', L'\0'};
            const UINT type = ::GetDriveTypeW(root);
            EXPECT_TRUE(type == DRIVE_FIXED || type == DRIVE_REMOVABLE) << entry.letter << " " << type;
        }
    }
    EXPECT_LT(entries[0].letter, entries[1].letter);
}

}  // namespace
