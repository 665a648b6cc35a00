#include "os/linux/FuseDaemon.h"

#include "ScratchDir.h"
#include "os/linux/Sysfs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// A fake /proc: processes with a command line, open descriptors (links, as the kernel shows
// them), a folder and a mount table in which 0:99 is a FUSE file system mounted on <dir>/mnt.
class FuseDaemonTest : public testing::Test {
protected:
    void Process(int pid, const std::vector<std::string>& words, const std::vector<std::string>& open,
                 bool mounted = true, const fs::path& folder = {}) {
        const fs::path process = dir.Path() / "proc" / std::to_string(pid);
        fs::create_directories(process / "fd");
        std::string line;
        for (const std::string& word : words) line += word + '\0';
        dir.Write("proc/" + std::to_string(pid) + "/cmdline", line);
        for (std::size_t i = 0; i < open.size(); ++i) fs::create_symlink(open[i], process / "fd" / std::to_string(i + 3));
        fs::create_directory_symlink("/", process / "root");
        fs::create_directory_symlink(folder.empty() ? dir.Path() : folder, process / "cwd");
        dir.Write("proc/" + std::to_string(pid) + "/mountinfo",
                  "21 1 254:1 / / rw - ext4 /dev/vda rw\n" +
                      std::string(mounted ? "60 21 0:99 / " + dir / "mnt" + " rw - fuse.x x rw\n" : ""));
    }

    // The inode numbers of what the daemons of 0:99 hold.
    std::vector<ino_t> Held() {
        std::vector<ino_t> inodes;
        for (const struct stat& st : os::FuseDaemon::Holdings(os::Sysfs::ParseDeviceNumber("0:99"), dir / "proc"))
            inodes.push_back(st.st_ino);
        std::sort(inodes.begin(), inodes.end());
        return inodes;
    }

    ino_t Inode(const std::string& name) {
        fs::create_directories(dir.Path() / name);
        struct stat st {};
        ::stat((dir / name).c_str(), &st);
        return st.st_ino;
    }

    os::test::ScratchDir dir;
};

TEST_F(FuseDaemonTest, TheDaemonIsTheProcessOnTheChannelThatNamesTheMountPoint) {
    if (::access("/dev/fuse", F_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
    const std::string fuse = "/dev/fuse";
    fs::create_directories(dir.Path() / "mnt");
    const ino_t held = Inode("held"), named = Inode("named"), viaLink = Inode("via-link"), detached = Inode("detached");
    fs::create_directories(dir.Path() / "other");
    fs::create_directory_symlink(dir.Path(), dir.Path() / "alias");
    Process(100, {"passfs", dir / "mnt", "-o", "ro"}, {fuse, dir / "held", "socket:[123]", "pipe:[9]"});
    Process(101, {"passfs", dir / "named", "mnt"}, {fuse});  // relative to its folder
    Process(102, {"passfs", dir / "alias/mnt/", dir / "via-link"}, {fuse});
    Process(103, {"ls", dir / "mnt"}, {dir / "other"});                       // not on the channel
    Process(104, {"passfs", dir / "other", dir / "elsewhere"}, {fuse});       // serves another mount
    Process(105, {"passfs", dir / "other", dir / "mnt"}, {fuse}, false);      // 0:99 is not in its table
    // Started in <dir> with relative paths, then moved to / as daemons do when they detach.
    Process(106, {"passfs", "detached", "mnt"}, {fuse}, true, "/");
    std::vector<ino_t> expected = {held, named, viaLink, detached};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Held(), expected) << "open folders and named folders of the daemons of 0:99, nothing else";
}

}  // namespace
