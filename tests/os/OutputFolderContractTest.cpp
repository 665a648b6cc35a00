/*
 * Exercises an output folder on real files in a scratch directory, a fresh one for each test. A
 * folder is opened first and then hands out files, which are either created under a name at once
 * or written without one and linked to a free name later. Files are then written, dated, synced
 * and closed through their own handles. Failures come back as a false or null result with an errno
 * value in error, and several tests check that value. Throughout, entries that were already there
 * must keep their contents.
 */
#include "os/OutputFolder.h"

#include "ScratchDir.h"
#include "os/FileNameRules.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>

// What the recovery relies on from an output folder, held on every platform (the Linux-only
// details, unnamed files and write-back, are in OutputFolderTest).
namespace {

namespace fs = std::filesystem;

std::int64_t UnixSeconds(const fs::path& path) {
    // The epoch of file_clock differs between standard libraries, so the time is moved to the
    // system clock, which counts from 1970, before it is cut to seconds.
    const auto when = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

TEST(OutputFolderContract, MakesFilesOnlyAnewAndRemovesOnlyItsOwn) {
    const os::test::ScratchDir scratch;
    int error = 0;
    auto folder = os::OutputFolder::Open(scratch.Path().string(), &error);
    ASSERT_TRUE(folder) << error;

    auto file = folder->CreateExclusive("a.txt", &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->WriteAll("abc", 3, &error));
    ASSERT_TRUE(file->WriteZeros(2, &error));
    ASSERT_TRUE(file->WriteAll("d", 1, &error));
    // Set after the last write, since a later write would move the modification time on again.
    ASSERT_TRUE(file->SetModificationTime(1'500'000'000, 0, &error)) << error;
    ASSERT_TRUE(file->Sync(&error)) << error;
    ASSERT_TRUE(file->Close(&error));
    // The length is given because the text holds two zero bytes; without it the string would end
    // at "abc".
    EXPECT_EQ(scratch.Read("a.txt"), std::string("abc\0\0d", 6));
    EXPECT_EQ(UnixSeconds(scratch.Path() / "a.txt"), 1'500'000'000);

    EXPECT_FALSE(folder->CreateExclusive("a.txt", &error));
    EXPECT_EQ(error, EEXIST);
    // None of these names a new entry directly in the folder: they are nothing, the folder itself,
    // its parent and a path through another folder.
    for (const char* bad : {"", ".", "..", "x/y"}) {
        EXPECT_FALSE(folder->CreateExclusive(bad, &error)) << bad;
        EXPECT_EQ(error, EINVAL) << bad;
    }
    if (os::FileNameRules::kWindows) {  // there "a.txt:b" would be a stream of a.txt
        EXPECT_FALSE(folder->CreateExclusive("a.txt:b", &error));
        EXPECT_EQ(error, EINVAL);
    }
    EXPECT_TRUE(folder->Holds("a.txt"));
    EXPECT_FALSE(folder->Holds("b.txt"));

    auto second = folder->CreateWithFreeName("a.txt", &error);
    ASSERT_TRUE(second) << error;
    // The number goes before the extension and starts at 2, the taken name counting as the first.
    EXPECT_EQ(second->Name(), "a (2).txt");
    ASSERT_TRUE(second->WriteAll("x", 1, &error));
    EXPECT_TRUE(second->Remove(&error)) << error;  // still open: removed by its handle
    EXPECT_FALSE(fs::exists(scratch.Path() / "a (2).txt"));
    EXPECT_EQ(scratch.Read("a.txt"), std::string("abc\0\0d", 6));

    // A name that came to hold someone else's file since is left alone.
    auto third = folder->CreateExclusive("b.txt", &error);
    ASSERT_TRUE(third && third->Close(&error));
    // Written while b.txt still exists, so the two files cannot have the same inode number. After
    // the rename the name is the one the handle created but the file is another, and Remove has to
    // tell them apart.
    scratch.Write("c.txt", "theirs");
    fs::remove(scratch.Path() / "b.txt");
    fs::rename(scratch.Path() / "c.txt", scratch.Path() / "b.txt");
    EXPECT_FALSE(third->Remove(&error));
    EXPECT_EQ(scratch.Read("b.txt"), "theirs");
}

// Names directly in the folder, as a set, so that a test can compare the whole contents whatever
// order the system lists them in.
std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A file made without its name takes it only when named, never over anything, and leaves
// nothing behind when it is dropped instead: on Linux an unnamed file, on Windows a temporary
// name marked to go.
TEST(OutputFolderContract, AFileTakesItsNameOnlyWhenNamedAndADroppedOneLeavesNothing) {
    const os::test::ScratchDir scratch;
    scratch.Write("taken.txt", "theirs");
    int error = 0;
    auto folder = os::OutputFolder::Open(scratch.Path().string(), &error);
    ASSERT_TRUE(folder) << error;
    auto file = folder->CreateUnnamed(&error);
    // Only elsewhere than on Windows may a file system lack unnamed files; on Windows a null
    // result goes on to the assertion below and fails the test.
    if (!file && !os::FileNameRules::kWindows) GTEST_SKIP() << "no unnamed files here: " << error;
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->WriteAll("mine", 4, &error)) << error;
    ASSERT_TRUE(file->SetModificationTime(1'500'000'000, 0, &error)) << error;
    EXPECT_EQ(file->Name(), "");
    // While the file has no name, the one it will get later is still free.
    EXPECT_FALSE(folder->Holds("taken (2).txt"));

    auto dropped = folder->CreateUnnamed(&error);
    ASSERT_TRUE(dropped) << error;
    ASSERT_TRUE(dropped->WriteAll("cut", 3, &error));
    // The second way to give up an unnamed file: an explicit Remove, where the other one is simply
    // destroyed.
    auto removed = folder->CreateUnnamed(&error);
    ASSERT_TRUE(removed) << error;
    EXPECT_TRUE(removed->Remove(&error)) << error;

    // "taken.txt" belongs to someone else, so the file becomes "taken (2).txt"; it stays open and
    // can still be synced.
    ASSERT_TRUE(folder->LinkWithFreeName(*file, "taken.txt", &error)) << error;
    EXPECT_EQ(file->Name(), "taken (2).txt");
    ASSERT_TRUE(file->Sync(&error) && file->Close(&error)) << error;
    dropped.reset();  // closed without a name

    // The whole folder is compared, so a leftover of either abandoned file would show, whatever
    // its name.
    EXPECT_EQ(Entries(scratch.Path()), (std::set<std::string>{"taken.txt", "taken (2).txt"}));
    EXPECT_EQ(scratch.Read("taken.txt"), "theirs");
    EXPECT_EQ(scratch.Read("taken (2).txt"), "mine");
    EXPECT_EQ(UnixSeconds(scratch.Path() / "taken (2).txt"), 1'500'000'000);
}

// A named stream goes only into a file this folder is making, and is named with it.
TEST(OutputFolderContract, AStreamIsMadeInAFileBeingMadeAndNamedWithIt) {
    const os::test::ScratchDir scratch;
    scratch.Write("old.txt", "theirs");
    int error = 0;
    auto folder = os::OutputFolder::Open(scratch.Path().string(), &error);
    ASSERT_TRUE(folder) << error;
    auto file = folder->CreateUnnamed(&error);
    if (!file && !os::FileNameRules::kWindows) GTEST_SKIP() << "no unnamed files here: " << error;
    ASSERT_TRUE(file) << error;
    // Made while its file is still unnamed, so the stream has no full name yet either.
    auto stream = folder->CreateStream(*file, "side", &error);
    if (!folder->NamedStreams()) {
        EXPECT_FALSE(stream);
        EXPECT_EQ(error, EOPNOTSUPP);
        GTEST_SKIP() << "no named streams on this file system";
    }
    ASSERT_TRUE(stream) << error;
    EXPECT_FALSE(folder->CreateStream(*file, "side", &error));
    EXPECT_EQ(error, EEXIST);
    ASSERT_TRUE(stream->WriteAll("beside", 6, &error));
    // The name passed for a stream is empty because it already has its own, "side"; the rest comes
    // from its file. The file must therefore be linked first, and until then the call fails with
    // ENOENT.
    EXPECT_FALSE(folder->LinkWithFreeName(*stream, "", &error)) << "not before its file has a name";
    EXPECT_EQ(error, ENOENT);
    ASSERT_TRUE(file->WriteAll("main", 4, &error));
    ASSERT_TRUE(folder->LinkWithFreeName(*file, "old.txt", &error)) << error;
    ASSERT_TRUE(folder->LinkWithFreeName(*stream, "", &error)) << error;
    // The stream follows the name its file really got, "old (2).txt", not the "old.txt" that was
    // asked for.
    EXPECT_EQ(stream->Name(), "old (2).txt:side");
    ASSERT_TRUE(stream->Close(&error) && file->Close(&error)) << error;
    EXPECT_EQ(scratch.Read("old (2).txt"), "main");
    EXPECT_EQ(scratch.Read("old (2).txt:side"), "beside");
    EXPECT_EQ(scratch.Read("old.txt"), "theirs");
}

TEST(OutputFolderContract, EntersSubfoldersAndRefusesWhatIsNotOne) {
    const os::test::ScratchDir scratch;
    int error = 0;
    auto folder = os::OutputFolder::Open(scratch.Path().string(), &error);
    ASSERT_TRUE(folder) << error;
    auto sub = folder->MakeSubfolder("sub", &error);
    ASSERT_TRUE(sub) << error;
    EXPECT_TRUE(folder->MakeSubfolder("sub", &error)) << "an existing folder is entered";
    auto inner = sub->CreateExclusive("in.txt", &error);
    ASSERT_TRUE(inner && inner->Close(&error));
    EXPECT_TRUE(fs::is_regular_file(scratch.Path() / "sub" / "in.txt"));
    // Holds accepts a path through a subfolder, whereas CreateExclusive refuses a name with a
    // slash.
    EXPECT_TRUE(folder->Holds("sub/in.txt"));
    EXPECT_FALSE(folder->HoldsNothing());
    EXPECT_TRUE(sub->CheckWritable(&error)) << error;

    // A regular file in the way is an error, unlike an existing folder, and cannot be opened as an
    // output folder either.
    scratch.Write("plain", "x");
    EXPECT_FALSE(folder->MakeSubfolder("plain", &error));
    EXPECT_EQ(error, ENOTDIR);
    EXPECT_FALSE(os::OutputFolder::Open((scratch.Path() / "plain").string(), &error));
}

}  // namespace
