/*
 * Exercises os::OutputFolder and the files it creates on a real scratch directory, checking both
 * what the calls report and what is then on disk. Each fixture test gets its own directory and an
 * open folder on it. Files are created through the folder, written and closed through the returned
 * object, then looked at again through ScratchDir, stat or std::filesystem. Two tests run their
 * work in a child process, because they change process-wide state such as limits or user ids. The
 * recurring rule is that an existing name is neither replaced nor followed.
 */
#include "os/OutputFolder.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class OutputFolderTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests may use folder_
        // without checking it for null.
        ASSERT_FALSE(dir_.Path().empty());
        int error = -1;
        folder_ = os::OutputFolder::Open(dir_.Path().string(), &error);
        ASSERT_TRUE(folder_) << error;
    }

    // Members are destroyed in reverse order, so the open folder goes before the directory it
    // refers to; keep this order.
    os::test::ScratchDir dir_;
    std::unique_ptr<os::OutputFolder> folder_;
};

TEST_F(OutputFolderTest, WritesAFileAndItsModificationTime) {
    int error = -1;
    auto file = folder_->CreateExclusive("report.doc", &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->WriteAll("hello ", 6, &error));
    ASSERT_TRUE(file->WriteAll("world", 5, &error));
    EXPECT_EQ(file->BytesWritten(), 11u);
    // The time is set after the last write, as a later write would move it again. Seconds may be
    // negative while the nanoseconds still count forwards: this is 86,400 seconds before the epoch
    // plus 0.123456789 seconds.
    ASSERT_TRUE(file->SetModificationTime(-86400, 123456789, &error)) << error;  // 1969-12-31
    ASSERT_TRUE(file->Close(&error)) << error;
    // Closing a second time has to report success again, so callers need not track whether a file
    // is already closed.
    EXPECT_TRUE(file->Close(&error));

    EXPECT_EQ(dir_.Read("report.doc"), "hello world");
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "report.doc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, -86400);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_TRUE(folder_->Sync(&error)) << error;
}

TEST_F(OutputFolderTest, NeverReplacesOrFollowsWhatIsThere) {
    dir_.Write("taken.txt", "keep me");
    dir_.Write("target.txt", "keep me too");
    fs::create_symlink(dir_.Path() / "target.txt", dir_.Path() / "link.txt");
    // The dangling link is the telling case: a create without O_EXCL would follow it and make
    // "nowhere", which the last check of this test looks for.
    fs::create_symlink(dir_.Path() / "nowhere", dir_.Path() / "dangling.txt");
    fs::create_directory(dir_.Path() / "sub");

    for (const char* name : {"taken.txt", "link.txt", "dangling.txt", "sub"}) {
        int error = 0;
        EXPECT_FALSE(folder_->CreateExclusive(name, &error)) << name;
        EXPECT_EQ(error, EEXIST) << name;
    }
    EXPECT_EQ(dir_.Read("taken.txt"), "keep me");
    EXPECT_EQ(dir_.Read("target.txt"), "keep me too");
    EXPECT_FALSE(fs::exists(dir_.Path() / "nowhere"));
}

TEST_F(OutputFolderTest, RefusesNamesThatAreNotOneComponent) {
    for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
        int error = 0;
        EXPECT_FALSE(folder_->CreateExclusive(name, &error)) << name;
        EXPECT_EQ(error, EINVAL) << name;
    }
    int error = 0;
    // The explicit length 3 keeps the zero byte in the string. Passed on as a C string, the name
    // would end there and a file "a" would be made instead.
    EXPECT_FALSE(folder_->CreateExclusive(std::string("a\0b", 3), &error));
    EXPECT_EQ(error, EINVAL);
}

TEST_F(OutputFolderTest, PicksTheNextFreeNumberedName) {
    dir_.Write("a.txt", "1");
    // Numbering begins at 2, the bare name counting as the first. With "a.txt" and "a (2).txt"
    // both taken, 3 is the first free number.
    dir_.Write("a (2).txt", "2");
    int error = -1;
    auto file = folder_->CreateWithFreeName("a.txt", &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(file->Name(), "a (3).txt");
    auto fresh = folder_->CreateWithFreeName("b.txt", &error);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->Name(), "b.txt");
    EXPECT_EQ(dir_.Read("a.txt"), "1");
}

TEST(OutputFolderNames, NumbersTheStemBeforeTheExtension) {
    // A name may have 255 bytes. 250 + 4 for " (2)" + 4 for ".txt" is 258, so three bytes of the
    // stem must go and 247 remain.
    const std::string longStem(250, 'x');
    // This stem is 250 bytes too, but cutting it at 247 would leave half of the two-byte
    // character, so the cut moves back to 246. Without an extension 250 + 4 = 254 fits, and
    // nothing is cut.
    const std::string accented = std::string(246, 'y') + "\xC3\xA9" "zz";  // é at bytes 246-247
    const struct {
        std::string name;
        unsigned n;
        std::string numbered;
    } cases[] = {
        {"report.doc", 2, "report (2).doc"},
        {"archive.tar.gz", 3, "archive.tar (3).gz"},
        {"README", 2, "README (2)"},
        {".profile", 2, ".profile (2)"},
        {"name.", 10, "name (10)."},
        {longStem + ".txt", 2, std::string(247, 'x') + " (2).txt"},
        {accented + ".txt", 2, std::string(246, 'y') + " (2).txt"},
        {accented, 2, accented + " (2)"},
    };
    // The table also settles what an extension is: it starts at the last dot, a leading dot does
    // not start one, and a trailing dot stays behind the number.
    for (const auto& c : cases) {
        EXPECT_EQ(os::OutputFolder::NumberedName(c.name, c.n), c.numbered) << c.name;
        EXPECT_LE(os::OutputFolder::NumberedName(c.name, c.n).size(), 255u);
    }
}

TEST_F(OutputFolderTest, RemovesOnlyTheFileItCreated) {
    int error = -1;
    auto empty = folder_->CreateExclusive("empty.bin", &error);
    ASSERT_TRUE(empty);
    // Here the file is removed while still open; the second half of the test removes one after
    // Close.
    EXPECT_TRUE(empty->Remove(&error)) << error;
    EXPECT_FALSE(fs::exists(dir_.Path() / "empty.bin"));

    auto replaced = folder_->CreateExclusive("swap.bin", &error);
    ASSERT_TRUE(replaced);
    ASSERT_TRUE(replaced->Close(&error));
    // The other file is made while swap.bin still exists, so the two cannot share an inode number.
    // The rename then puts a different file under the same name, and Remove must notice that
    // although its own file is already closed.
    dir_.Write("other.bin", "theirs");
    fs::rename(dir_.Path() / "other.bin", dir_.Path() / "swap.bin");
    EXPECT_FALSE(replaced->Remove(&error));
    EXPECT_EQ(error, ESTALE);
    EXPECT_EQ(dir_.Read("swap.bin"), "theirs");
}

// Run in a child: a file-size limit makes the kernel write part of the data, then fail, as a
// full disk does.
void WriteUnderFileSizeLimit(os::OutputFolder& folder) {
    // By default SIGXFSZ kills the process. Ignored, it lets the write fail with EFBIG, which can
    // be reported.
    std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit is lowered as well, and an unprivileged process cannot raise it again.
    rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int error = 0;
    auto file = folder.CreateExclusive("big.bin", &error);
    std::string data(4096, 'z');
    // Of 4,096 bytes the first 1,000 fit. WriteAll must carry on after the short write to meet the
    // error, and BytesWritten must still count those 1,000.
    bool ok = file && file->WriteAll(data.data(), data.size(), &error);
    // _Exit skips destructors and exit handlers, so the child does not clean up what the parent
    // test still uses.
    std::_Exit(!ok && error == EFBIG && file->BytesWritten() == 1000 ? 0 : 1);
}

TEST_F(OutputFolderTest, ReportsAWriteThatRunsOutOfRoom) {
    EXPECT_EXIT(WriteUnderFileSizeLimit(*folder_), testing::ExitedWithCode(0), "");
}

TEST_F(OutputFolderTest, OpeningFailsForWhatIsNotADirectory) {
    dir_.Write("plain", "x");
    for (const char* name : {"plain", "missing"}) {
        int error = 0;
        EXPECT_FALSE(os::OutputFolder::Open(dir_ / name, &error));
        EXPECT_EQ(error, std::string(name) == "plain" ? ENOTDIR : ENOENT);
    }
}

TEST_F(OutputFolderTest, MakesADirectoryInAnExistingParent) {
    // The same path comes twice on purpose: the first call makes the directory, the second finds
    // it and succeeds too. A missing parent is not made along the way.
    const struct {
        std::string path;
        bool made;
        int error;
    } cases[] = {
        {dir_ / "new", true, 0},
        {dir_ / "new", true, 0},
        {dir_ / "missing/new", false, ENOENT},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that success also writes 0 to error.
        int error = -1;
        EXPECT_EQ(os::OutputFolder::MakeDirectory(c.path, &error), c.made) << c.path;
        EXPECT_EQ(error, c.error) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "new"));
}

TEST_F(OutputFolderTest, RecoveredDataStaysPrivate) {
    // Under umask 022 the usual modes 0777 and 0666 would end as 0755 and 0644. The 0700 and 0600
    // expected below must therefore come from the modes asked for at creation.
    const mode_t old = ::umask(022);
    int error = -1;
    bool made = false;
    ASSERT_TRUE(os::OutputFolder::MakeDirectory(dir_ / "new", &error, &made)) << error;
    EXPECT_TRUE(made);
    ASSERT_TRUE(os::OutputFolder::MakeDirectory(dir_ / "new", &error, &made)) << error;
    EXPECT_FALSE(made) << "it was there already";
    auto named = folder_->CreateExclusive("named.txt", &error);
    ASSERT_TRUE(named) << error;
    auto unnamed = folder_->CreateUnnamed(&error);
    if (!unnamed) GTEST_SKIP() << "no O_TMPFILE in " << dir_.Path() << ": " << error;
    ASSERT_TRUE(folder_->LinkWithFreeName(*unnamed, "unnamed.txt", &error)) << error;
    ::umask(old);
    for (const char* name : {"new", "named.txt", "unnamed.txt"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << name;
    }
}

TEST_F(OutputFolderTest, AnUnnamedFileShowsOnlyOnceLinked) {
    dir_.Write("a.txt", "taken");
    int error = -1;
    auto file = folder_->CreateUnnamed(&error);
    if (!file) GTEST_SKIP() << "no O_TMPFILE in " << dir_.Path() << ": " << error;
    ASSERT_TRUE(file->WriteAll("whole", 5, &error)) << error;
    EXPECT_EQ(file->Name(), "");
    // Only "a.txt" is listed, although the unnamed file already holds its five bytes.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), {}), 1) << "nothing shows before the link";
    ASSERT_TRUE(folder_->LinkWithFreeName(*file, "a.txt", &error)) << error;
    EXPECT_EQ(file->Name(), "a (2).txt");
    EXPECT_FALSE(folder_->LinkWithFreeName(*file, "b.txt", &error)) << "linked once only";
    ASSERT_TRUE(file->Close(&error));
    EXPECT_EQ(dir_.Read("a (2).txt"), "whole");
    EXPECT_EQ(dir_.Read("a.txt"), "taken");

    auto dropped = folder_->CreateUnnamed(&error);
    ASSERT_TRUE(dropped) << error;
    ASSERT_TRUE(dropped->WriteAll("part", 4, &error));
    // Remove must succeed for a file that never had a name to unlink.
    EXPECT_TRUE(dropped->Remove(&error)) << error;
    // The two entries are "a.txt" and "a (2).txt".
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), {}), 2) << "a dropped file leaves nothing";
}

TEST_F(OutputFolderTest, AFolderJustMadeIsNotFollowedThroughALink) {
    fs::create_directory(dir_.Path() / "real");
    fs::create_directory_symlink(dir_.Path() / "real", dir_.Path() / "link");
    int error = 0;
    EXPECT_FALSE(os::OutputFolder::Open(dir_ / "link", &error, false));
    // Linux reports a link refused by O_NOFOLLOW as ELOOP, or as ENOTDIR when O_DIRECTORY is asked
    // for too; either will do.
    EXPECT_TRUE(error == ENOTDIR || error == ELOOP) << error;
    EXPECT_TRUE(os::OutputFolder::Open(dir_ / "link", &error)) << "a link the user names is followed";
    EXPECT_TRUE(os::OutputFolder::Open(dir_ / "real", &error, false)) << error;
}

}  // namespace

namespace {

TEST_F(OutputFolderTest, RemembersTheNextNumberPerNameWithNoUpperLimit) {
    int error = -1;
    // Past 10,000 files of one name, each still by its own exclusive create.
    for (int i = 1; i <= 10'002; ++i) {
        auto file = folder_->CreateWithFreeName("same", &error);
        ASSERT_TRUE(file) << i << ": " << error;
        if (i == 1) {
            EXPECT_EQ(file->Name(), "same");
        }
        if (i == 10'002) {
            EXPECT_EQ(file->Name(), "same (10002)");
        }
    }
    // A name taken by someone else meanwhile is passed over, never overwritten.
    auto first = folder_->CreateWithFreeName("b.txt", &error);
    ASSERT_TRUE(first);
    // After "b.txt" the next number to try is 2. Taking it from outside shows that the remembered
    // number is only a starting point and the exclusive create still decides.
    dir_.Write("b (2).txt", "theirs");
    auto next = folder_->CreateWithFreeName("b.txt", &error);
    ASSERT_TRUE(next) << error;
    EXPECT_EQ(next->Name(), "b (3).txt");
    EXPECT_EQ(dir_.Read("b (2).txt"), "theirs");
}

TEST_F(OutputFolderTest, EntersOrMakesSubfoldersButNeverThroughALink) {
    int error = -1;
    auto made = folder_->MakeSubfolder("new", &error);
    ASSERT_TRUE(made) << error;
    EXPECT_TRUE(fs::is_directory(dir_.Path() / "new"));
    EXPECT_EQ(fs::status(dir_.Path() / "new").permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_TRUE(made->CreateExclusive("inside.txt", &error));
    EXPECT_TRUE(fs::exists(dir_.Path() / "new" / "inside.txt"));

    dir_.Write("new/kept.txt", "kept");
    // Entering a folder that is already there counts as success and leaves its contents alone.
    auto again = folder_->MakeSubfolder("new", &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(dir_.Read("new/kept.txt"), "kept");

    fs::create_directory(dir_.Path() / "elsewhere");
    fs::create_directory_symlink(dir_.Path() / "elsewhere", dir_.Path() / "link");
    dir_.Write("plain", "x");
    for (const char* name : {"link", "plain"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(folder_->MakeSubfolder(name, &error));
        EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << error;
    }
    EXPECT_FALSE(folder_->MakeSubfolder("..", &error));
    EXPECT_EQ(error, EINVAL);
    // Nothing may have been made behind the link by the refused calls.
    EXPECT_TRUE(fs::is_empty(dir_.Path() / "elsewhere"));
}

// A tree deeper than PATH_MAX is asked about as any other, and only what is there counts as held:
// a lookup that fails for another reason (ENAMETOOLONG, a loop of links) once made a plan number
// a name 100,000 times in vain.
TEST_F(OutputFolderTest, HoldsOnlyWhatIsThereAtAnyDepth) {
    const std::string part(99, 'd');
    std::string deep;
    std::unique_ptr<os::OutputFolder> bottom;
    os::OutputFolder* at = folder_.get();
    int error = 0;
    for (int i = 0; i < 46; ++i) {  // 46 folders of 99 bytes: 4,600 bytes of folders
        // The new folder is opened before the assignment destroys the old one that `at` points to,
        // and `at` is moved on right after. A child therefore has to work without its parent
        // object.
        bottom = at->MakeSubfolder(part + std::to_string(i % 10), &error);
        ASSERT_TRUE(bottom) << i << ": " << error;
        at = bottom.get();
        // Each step adds 99 + 1 + 1 = 101 bytes, so the path reaches 4,646 bytes, past the 4,096
        // of PATH_MAX on Linux.
        deep += part + std::to_string(i % 10) + "/";
    }
    ASSERT_TRUE(bottom->CreateExclusive("bottom.txt", &error)) << error;
    ASSERT_TRUE(bottom->CreateExclusive("plain", &error)) << error;
    fs::create_symlink("loop", dir_ / "loop");
    folder_->CreateExclusive("top.txt", &error);
    struct Case {
        std::string path;
        bool held;
    };
    // The cut at 4,000 bytes falls 61 bytes into the 40th name (39 × 101 = 3,939), so "missing" is
    // joined to a partial name that does not exist.
    const Case cases[] = {
        {deep + "bottom.txt", true},
        {deep + "other.txt", false},
        {deep + "plain/x", false},  // a file on the way (ENOTDIR)
        {deep.substr(0, 4000) + "missing/x", false},
        {"top.txt", true},
        {"nothing.txt", false},
        {"loop/x", false},  // a loop of links (ELOOP)
        {std::string(300, 'n'), false},  // no name is that long (ENAMETOOLONG)
    };
    // Only the last 40 bytes of a path are printed, as the deep ones differ at their end.
    for (const Case& c : cases) EXPECT_EQ(folder_->Holds(c.path), c.held) << c.path.size() << " bytes: " << c.path.substr(c.path.size() > 40 ? c.path.size() - 40 : 0);
}

TEST_F(OutputFolderTest, SyncsAFolderThatCanBeWrittenButNotRead) {
    // Such a folder opens only with O_PATH, which syncfs refused with EBADF after a good run.
    const std::string path = dir_ / "wx";
    ASSERT_EQ(::mkdir(path.c_str(), 0333), 0);
    // Root passes permission checks regardless of mode bits, so a run as root gives the folder to
    // another user, whom the child then becomes. As owner, that user has write and search but no
    // read permission.
    if (::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "chown";
    ::chmod(dir_.Path().c_str(), 0755);
    // The group id is dropped first, since after setuid the child may no longer change it. The
    // exit code tells which step failed: 3 the change of user, 4 opening, 5 writing, and 10 plus
    // the error number for Sync, so EBADF (9) would show as 19.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
            int error = 0;
            auto folder = os::OutputFolder::Open(path, &error);
            if (!folder) std::_Exit(4);
            auto file = folder->CreateExclusive("a.txt", &error);
            if (!file || !file->WriteAll("x", 1, &error) || !file->Close(&error)) std::_Exit(5);
            std::_Exit(folder->Sync(&error) ? 0 : 10 + error);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
