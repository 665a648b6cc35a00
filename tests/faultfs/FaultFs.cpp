#include "tests/faultfs/FaultFs.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test {

namespace {
// The mount is up once the mount point sits on another device than its parent.
bool IsMountPoint(const std::string& path) {
    struct stat self {}, parent {};
    return ::stat(path.c_str(), &self) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
           self.st_dev != parent.st_dev;
}
}  // namespace

const char* FaultFs::Program() { return VANTREO_FAULTFS; }

FaultFs::FaultFs(std::string backing, std::string mountPoint)
    : backing_(std::move(backing)), mountPoint_(std::move(mountPoint)), rulesPath_(backing_ + ".rules") {
    SetRules("");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::execl(Program(), Program(), backing_.c_str(), mountPoint_.c_str(), rulesPath_.c_str(), nullptr);
        ::_exit(127);
    }
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
        if (IsMountPoint(mountPoint_)) {
            mounted_ = true;
            return;
        }
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

FaultFs::~FaultFs() {
    if (pid_ <= 0) return;
    if (mounted_) {
        // fusermount3 ends the daemon once the kernel lets go of the mount.
        const pid_t umount = ::fork();
        if (umount == 0) {
            ::execlp("fusermount3", "fusermount3", "-u", "-z", mountPoint_.c_str(), nullptr);
            ::_exit(127);
        }
        if (umount > 0) ::waitpid(umount, nullptr, 0);
    }
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void FaultFs::SetRules(const std::string& rules) {
    // Written aside and renamed, so faultfs never reads half a rules file.
    const std::string next = rulesPath_ + ".next";
    std::ofstream(next, std::ios::trunc) << rules;
    std::rename(next.c_str(), rulesPath_.c_str());
}

}  // namespace test
