// The fault file system delivers the kernel's own errors where its rules say, and only there.
#include "tests/faultfs/FaultFs.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Mounts faultfs over a scratch folder for each test. Where no mount is possible, the skip in
// SetUp keeps the test body from running.
class FaultFsTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(scratch / "backing");
        std::filesystem::create_directory(scratch / "mnt");
        // 16 KiB reaches past every range the tests read, so a short read cannot come from the end
        // of the file.
        scratch.Write("backing/disk.img", std::string(16384, 'x'));
        fs = std::make_unique<test::FaultFs>(scratch / "backing", scratch / "mnt");
        if (!fs->Mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    }
    // errno of a pread of [offset, offset+length) through the mount; 0 when it delivered it all.
    int ReadError(std::size_t offset, std::size_t length) {
        const int fd = ::open((scratch / "mnt/disk.img").c_str(), O_RDONLY);
        std::string buffer(length, '\0');
        const ssize_t n = ::pread(fd, buffer.data(), length, static_cast<off_t>(offset));
        // errno is taken before close, which may overwrite it. A short read gives -1, which equals
        // no errno and so fails either expectation.
        const int error = n < 0 ? errno : n == static_cast<ssize_t>(length) ? 0 : -1;
        ::close(fd);
        return error;
    }

    // Declared before fs and so destroyed after it: the unmount in ~FaultFs runs while the scratch
    // object still exists.
    os::test::ScratchDir scratch;
    std::unique_ptr<test::FaultFs> fs;
};

TEST_F(FaultFsTest, ReadsFailExactlyWhereTheRulesSay) {
    fs->SetRules("read disk.img 4096 512 5\n");
    struct Case {
        std::size_t offset, length;
        int error;
    };
    // The rule covers bytes 4096 to 4607. 4000+100 ends at 4100 and overlaps by four bytes, and
    // 4607 is the last byte covered; 3584+512 ends exactly at 4096 and 4608 starts just past the
    // range, so both succeed.
    const Case cases[] = {{0, 4096, 0}, {4096, 512, EIO}, {4000, 100, EIO}, {4607, 1, EIO}, {4608, 512, 0}, {3584, 512, 0}};
    for (const Case& c : cases) EXPECT_EQ(ReadError(c.offset, c.length), c.error) << c.offset << "+" << c.length;
    fs->SetRules("");
    EXPECT_EQ(ReadError(4096, 512), 0) << "rules take effect at once";
}

TEST_F(FaultFsTest, WritesSyncsAndClosesFailOnTheNamedFile) {
    // Error 28 is ENOSPC and 5 is EIO. The write rule covers byte 100 alone, so three bytes at 0
    // pass and three at 99 fail.
    fs->SetRules("write out.bin 100 1 28\nfsync synced.bin 5\nflush closed.bin 5\n");
    const std::string mnt = scratch / "mnt";
    const int out = ::open((mnt + "/out.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(out, 0);
    EXPECT_EQ(::pwrite(out, "abc", 3, 0), 3);
    EXPECT_EQ(::pwrite(out, "abc", 3, 99), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(::close(out), 0);

    const int synced = ::open((mnt + "/synced.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(::write(synced, "abc", 3), 3);
    EXPECT_EQ(::fsync(synced), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(::close(synced), 0);

    const int closed = ::open((mnt + "/closed.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    EXPECT_EQ(::write(closed, "abc", 3), 3);
    // close reports the error of the flush request, which comes after the write has already
    // reached the backing file.
    EXPECT_EQ(::close(closed), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(scratch.Read("backing/closed.bin"), "abc") << "the bytes themselves went through";
}

}  // namespace
