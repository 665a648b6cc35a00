/*
 * Checks how a disk image is recognised and how one cut into numbered pieces is read as a whole.
 * Piece names are first gathered from the first piece, then opened as a single device whose
 * offsets run across the cuts. The ImageFile tests cover the step before that, where the format is
 * told from the bytes of a file or from the first file in a folder.
 */
#include "os/ImageFile.h"
#include "os/SplitRawDevice.h"
#include "os/SplitRawNames.h"
#include "tests/os/ScratchDir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

TEST(SplitRawDevice, PiecesFoundFromTheFirstOnly) {
    os::test::ScratchDir dir;
    // d.002 and w.009 each have a following piece here, so their 0 comes from not being a first
    // piece and not from standing alone as z.001 does.
    for (const char* name : {"d.001", "d.002", "d.003", "xaa", "xab", "y.000", "y.001", "z.001", "w.009", "w.010"})
        dir.Write(name, "b");
    struct Case {
        const char* first;
        std::size_t pieces;
    } cases[] = {
        {"d.001", 3}, {"xaa", 2}, {"y.000", 2},
        {"d.002", 0},  // not the first piece
        {"z.001", 0},  // a piece alone is a raw image
        {"w.009", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(os::SplitRawNames::Pieces(dir / c.first).size(), c.pieces) << c.first;
}

TEST(SplitRawDevice, ReadsAcrossPiecesAsOneImage) {
    os::test::ScratchDir dir;
    std::string whole;
    // The pattern repeats only every 256 bytes, as 7 is odd, so a piece read at a wrong offset
    // shows up unless it is off by a multiple of 256.
    for (int i = 0; i < 3000; ++i) whole += static_cast<char>(i * 7);
    dir.Write("i.001", whole.substr(0, 1000));
    dir.Write("i.002", whole.substr(1000, 1500));
    dir.Write("i.003", whole.substr(2500));
    std::string why;
    auto device = os::SplitRawDevice::Open(os::SplitRawNames::Pieces(dir / "i.001"), &why);
    ASSERT_TRUE(device) << why;
    EXPECT_EQ(device->Size(), 3000u);
    // 2200 bytes from 600 touch all three pieces: 400 from the first, 1500 from the second and 300
    // from the third.
    std::string got(2200, '\0');
    ASSERT_TRUE(device->ReadAt(600, got.data(), got.size()));
    EXPECT_EQ(got, whole.substr(600, 2200));
    ASSERT_TRUE(device->ReadOnce(2999, got.data(), 1));
    EXPECT_EQ(got[0], whole[2999]);
    // Only one of the two bytes exists; a read that runs over the end fails instead of coming back
    // short.
    EXPECT_FALSE(device->ReadAt(2999, got.data(), 2));
    std::uint64_t told = 0;
    // The range is cut at the image's end, and told keeps the last number reported: 3000 - 500 =
    // 2500.
    EXPECT_TRUE(device->Fetch(500, 5000, [&told](std::uint64_t bytes) { return (told = bytes), true; }));
    EXPECT_EQ(told, 2500u);

    os::ImageFile::Format format{};
    std::string kind;
    int error = 0;
    ASSERT_TRUE(os::ImageFile::Examine(dir / "i.001", &format, &kind, &error));
    EXPECT_EQ(format, os::ImageFile::Format::SplitRaw);
    EXPECT_EQ(os::ImageFile::Files(dir / "i.001", format).size(), 3u);
}

TEST(ImageFile, FormatToldByContentNotName) {
    os::test::ScratchDir dir;
    struct Case {
        // Signatures that contain or end in a zero byte are given an explicit length, since a
        // plain literal would stop at the zero.
        std::string bytes;
        os::ImageFile::Format format;
        const char* kind;
    } cases[] = {
        {std::string("EVF\x09\x0d\x0a\xff\x00", 8), os::ImageFile::Format::Ewf, ""},
        {std::string("vhdxfile"), os::ImageFile::Format::Vhdx, ""},
        {std::string("QFI\xfb", 4), os::ImageFile::Format::Qcow, ""},
        {std::string("# Disk DescriptorFile\n"), os::ImageFile::Format::Vmdk, ""},
        {std::string("AFF10\r\n\0", 8), os::ImageFile::Format::Aff, ""},
        {std::string(1024, '\0').replace(1024 - 512, 8, "conectix"), os::ImageFile::Format::Vhd, ""},
        {std::string("\x1f\x8b\x08", 3), os::ImageFile::Format::Other, "gzip"},
        {std::string(0x40, ' ') + std::string("\x7f\x10\xda\xbe", 4), os::ImageFile::Format::Other,
         "VDI"},
        {std::string(4096, '\0').replace(3, 8, "NTFS    "), os::ImageFile::Format::Raw, ""},
    };
    for (const Case& c : cases) {
        dir.Write("image.img", c.bytes);  // one name for all: the name tells nothing
        // Declared inside the loop so that no result of the case before can pass for this one.
        os::ImageFile::Format format{};
        std::string kind;
        int error = 0;
        // True means the file could be examined, not that its format has a reader: the gzip and
        // VDI cases also return true, with Format::Other and a kind that names them.
        ASSERT_TRUE(os::ImageFile::Examine(dir / "image.img", &format, &kind, &error));
        EXPECT_EQ(format, c.format) << c.bytes.substr(0, 8);
        EXPECT_NE(kind.find(c.kind), std::string::npos) << kind;
    }
}

// A folder is an image only when it holds the first file of an AFF folder, whatever its name.
TEST(ImageFile, AffFolderToldByItsFirstFile) {
    os::test::ScratchDir dir;
    std::filesystem::create_directories(dir.Path() / "disk" / "inner");
    std::filesystem::create_directories(dir.Path() / "notes");
    dir.Write("disk/file_000.aff", std::string("AFF10\r\n\0AFF\0", 12));
    dir.Write("notes/file_000.aff", "some text");
    os::ImageFile::Format format{};
    std::string kind;
    int error = 0;
    ASSERT_TRUE(os::ImageFile::Examine(dir / "disk", &format, &kind, &error));
    EXPECT_EQ(format, os::ImageFile::Format::Aff);
    // The file name is right but its content lacks the AFF signature. The next check shows that an
    // empty folder inside an AFF folder does not count either.
    EXPECT_FALSE(os::ImageFile::Examine(dir / "notes", &format, &kind, &error));
    EXPECT_FALSE(os::ImageFile::Examine(dir / "disk/inner", &format, &kind, &error));
}

}  // namespace
