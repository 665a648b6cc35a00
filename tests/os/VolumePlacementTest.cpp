/*
 * Checks the rules that keep recovered files off the volume or disk being scanned. KindOf sorts a
 * path into disk, volume or image; OnSource then compares a source of that kind with the target's
 * volume name and extents, and Overlap decides whether two extents share space. The tests are
 * tables of plain values, so no real disk is opened.
 */
#include "os/VolumePlacement.h"

#include "os/Utf16.h"

#include <gtest/gtest.h>

namespace os {
namespace {

using Kind = VolumePlacement::Kind;
using Extent = VolumePlacement::Extent;

TEST(VolumePlacement, TellsDisksVolumesAndImagesByTheirPaths) {
    struct Case {
        std::u16string path;
        Kind kind;
        std::uint32_t disk;
    };
    // The drive prefix is taken in any case and with either slash, but digits must follow it up to
    // the end: no number, or 1x, makes the path an image. A drive letter counts as a volume only
    // when no file path follows.
    const Case cases[] = {
        {u"\\\\.\\PhysicalDrive0", Kind::Disk, 0},
        {u"\\\\.\\physicaldrive12", Kind::Disk, 12},
        {u"//./PhysicalDrive3", Kind::Disk, 3},
        {u"\\\\?\\PhysicalDrive1", Kind::Disk, 1},
        {u"\\\\.\\PhysicalDrive", Kind::Image, 0},
        {u"\\\\.\\PhysicalDrive1x", Kind::Image, 0},
        {u"\\\\.\\C:", Kind::Volume, 0},
        {u"\\\\.\\d:\\", Kind::Volume, 0},
        {u"\\\\?\\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}\\", Kind::Volume, 0},
        {u"\\\\.\\HarddiskVolume2", Kind::Volume, 0},
        {u"\\\\?\\C:\\images\\disk.img", Kind::Image, 0},
        {u"C:\\images\\disk.img", Kind::Image, 0},
        {u"disk.img", Kind::Image, 0},
        {u"\\\\server\\share\\disk.img", Kind::Image, 0},
    };
    for (const Case& c : cases) {
        // 99 is no row's disk number, so a KindOf that leaves it unset fails on the disk rows.
        std::uint32_t disk = 99;
        EXPECT_EQ(VolumePlacement::KindOf(c.path, &disk), c.kind) << Utf16::ToUtf8(c.path);
        if (c.kind == Kind::Disk) {
            EXPECT_EQ(disk, c.disk) << Utf16::ToUtf8(c.path);
        }
    }
}

TEST(VolumePlacement, RefusesATargetOnTheSourceVolumeOrDisk) {
    const std::u16string c = u"\\\\?\\Volume{aaaaaaaa-0000-0000-0000-000000000001}\\";
    const std::u16string d = u"\\\\?\\Volume{aaaaaaaa-0000-0000-0000-000000000002}\\";
    // An extent is disk, start, length. This one runs from 1 MiB to 101 MiB, just where dOnDisk0
    // begins, so the two touch without overlapping.
    const Extent cOnDisk0{0, 1 << 20, 100u << 20};
    const Extent dOnDisk0{0, 101u << 20, 50u << 20};
    const Extent eOnDisk1{1, 1 << 20, 10u << 20};
    const VolumePlacement::Source volumeC{Kind::Volume, c, {cOnDisk0}, 0};
    const VolumePlacement::Source disk0{Kind::Disk, {}, {}, 0};
    const VolumePlacement::Source disk1{Kind::Disk, {}, {}, 1};
    const VolumePlacement::Source image{Kind::Image, {}, {}, 0};
    struct Case {
        const VolumePlacement::Source& source;
        VolumePlacement::Target target;
        bool onSource;
        const char* what;
    };
    // The row in another case also drops the closing backslash and has no extents, so the name
    // alone must match. The spanning row puts disk 1 first, so a check of the first extent alone
    // would miss disk 0.
    const Case cases[] = {
        {volumeC, {c, {cOnDisk0}}, true, "the scanned volume itself"},
        {volumeC, {u"\\\\?\\VOLUME{AAAAAAAA-0000-0000-0000-000000000001}", {}}, true, "its name in another case"},
        {volumeC, {d, {dOnDisk0}}, false, "another volume of the same disk"},
        {volumeC, {u"\\\\?\\Volume{other}\\", {Extent{0, 50u << 20, 1u << 20}}}, true,
         "another name for space of the scanned volume"},
        {volumeC, {{}, {}}, false, "a target that cannot be told"},
        {disk0, {c, {cOnDisk0}}, true, "a volume of the scanned disk"},
        {disk0, {d, {eOnDisk1, dOnDisk0}}, true, "a volume spanning the scanned disk and another"},
        {disk0, {d, {eOnDisk1}}, false, "a volume of another disk"},
        {disk1, {c, {cOnDisk0}}, false, "the scanned disk holds not this volume"},
        {image, {c, {cOnDisk0}}, false, "an image on the target's volume, as on Linux"},
    };
    for (const Case& k : cases) EXPECT_EQ(VolumePlacement::OnSource(k.source, k.target), k.onSource) << k.what;
}

TEST(VolumePlacement, ExtentsOverlapOnlyOnOneDiskAndSharedBytes) {
    // The first extent covers 0 to 9, so a start of 9 shares one byte and a start of 10 shares
    // none.
    EXPECT_TRUE(VolumePlacement::Overlap({0, 0, 10}, {0, 9, 1}));
    EXPECT_FALSE(VolumePlacement::Overlap({0, 0, 10}, {0, 10, 1})) << "adjacent";
    EXPECT_FALSE(VolumePlacement::Overlap({0, 0, 10}, {1, 0, 10})) << "another disk";
    EXPECT_FALSE(VolumePlacement::Overlap({0, 0, 0}, {0, 0, 10})) << "empty";
}

}  // namespace
}  // namespace os
