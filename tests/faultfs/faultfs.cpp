// faultfs: serves a folder through FUSE and fails chosen operations, so that tests meet the
// kernel's own read and write errors instead of mocks.
//
//   faultfs BACKING_DIR MOUNTPOINT RULES_FILE
//
// Runs in the foreground until unmounted (fusermount3 -u MOUNTPOINT). Files are opened with direct
// I/O, so every read and write reaches this program with the caller's own offset and length. The
// rules file is read again before every operation, one rule a line:
//
//   read  NAME OFFSET LENGTH ERRNO   a read that overlaps [OFFSET, OFFSET+LENGTH) of NAME fails
//   write NAME OFFSET LENGTH ERRNO   likewise for a write
//   fsync NAME ERRNO                 fsync and fdatasync of NAME fail
//   slow-fsync NAME MILLISECONDS     fsync and fdatasync of NAME take that long first
//   flush NAME ERRNO                 closing NAME fails
//
// NAME is a path below the mount point ("disk.img", "out/a.txt"), a bare file name, or "*" for
// every file. Blank lines and lines starting with '#' are ignored.

#define FUSE_USE_VERSION 35
#include <fuse3/fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Rule {
    std::string kind;
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int error = EIO;
};

int backing = -1;           // the served folder
std::string rulesPath;

std::vector<Rule> LoadRules() {
    std::vector<Rule> rules;
    std::ifstream in(rulesPath);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Rule r;
        if (!(words >> r.kind >> r.name)) continue;
        if (r.kind == "read" || r.kind == "write") {
            if (!(words >> r.offset >> r.length >> r.error)) continue;
        } else if (!(words >> r.error)) {
            continue;
        }
        rules.push_back(r);
    }
    return rules;
}

bool NameMatches(const std::string& pattern, const char* path) {
    if (pattern == "*") return true;
    const std::string relative = path[0] == '/' ? path + 1 : path;
    if (pattern == relative) return true;
    const std::size_t slash = relative.rfind('/');
    return slash != std::string::npos && pattern == relative.substr(slash + 1);
}

// The errno of the first rule of `kind` for `path` that the byte range meets; 0 when none does.
int Fault(const char* kind, const char* path, std::uint64_t offset = 0, std::uint64_t length = 0) {
    for (const Rule& r : LoadRules()) {
        if (r.kind != kind || !NameMatches(r.name, path)) continue;
        const bool ranged = r.kind == "read" || r.kind == "write";
        if (!ranged || (offset < r.offset + r.length && r.offset < offset + length)) return r.error;
    }
    return 0;
}

// The path below the backing folder, for the *at calls.
std::string At(const char* path) {
    const std::string relative = path[0] == '/' ? path + 1 : path;
    return relative.empty() ? std::string(".") : relative;
}

int Result(int r) { return r < 0 ? -errno : 0; }

int GetAttr(const char* path, struct stat* st, fuse_file_info* fi) {
    if (fi != nullptr) return Result(::fstat(static_cast<int>(fi->fh), st));
    return Result(::fstatat(backing, At(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    const int fd = ::openat(backing, At(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -errno;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    while (dirent* entry = ::readdir(dir)) fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    ::closedir(dir);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    const int fd = ::openat(backing, At(path).c_str(), fi->flags & ~O_NOFOLLOW);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1;
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    const int fd = ::openat(backing, At(path).c_str(), fi->flags | O_CREAT, mode);
    if (fd < 0) return -errno;
    fi->fh = static_cast<std::uint64_t>(fd);
    fi->direct_io = 1;
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (const int error = Fault("read", path, static_cast<std::uint64_t>(offset), size)) return -error;
    const ssize_t n = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Write(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (const int error = Fault("write", path, static_cast<std::uint64_t>(offset), size)) return -error;
    const ssize_t n = ::pwrite(static_cast<int>(fi->fh), buffer, size, offset);
    return n < 0 ? -errno : static_cast<int>(n);
}

int Flush(const char* path, fuse_file_info*) { return -Fault("flush", path); }

int Fsync(const char* path, int dataOnly, fuse_file_info* fi) {
    if (const int wait = Fault("slow-fsync", path)) ::usleep(static_cast<useconds_t>(wait) * 1000);
    if (const int error = Fault("fsync", path)) return -error;
    const int fd = static_cast<int>(fi->fh);
    return Result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int Release(const char*, fuse_file_info* fi) {
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi != nullptr) return Result(::ftruncate(static_cast<int>(fi->fh), size));
    const int fd = ::openat(backing, At(path).c_str(), O_WRONLY);
    if (fd < 0) return -errno;
    const int r = Result(::ftruncate(fd, size));
    ::close(fd);
    return r;
}

int Unlink(const char* path) { return Result(::unlinkat(backing, At(path).c_str(), 0)); }
int MkDir(const char* path, mode_t mode) { return Result(::mkdirat(backing, At(path).c_str(), mode)); }
int RmDir(const char* path) { return Result(::unlinkat(backing, At(path).c_str(), AT_REMOVEDIR)); }
int Rename(const char* from, const char* to, unsigned int flags) {
    if (flags != 0) return -EINVAL;
    return Result(::renameat(backing, At(from).c_str(), backing, At(to).c_str()));
}
int Link(const char* from, const char* to) {
    return Result(::linkat(backing, At(from).c_str(), backing, At(to).c_str(), 0));
}
int Chmod(const char* path, mode_t mode, fuse_file_info* fi) {
    if (fi != nullptr) return Result(::fchmod(static_cast<int>(fi->fh), mode));
    return Result(::fchmodat(backing, At(path).c_str(), mode, 0));
}
int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
    return Result(::fchownat(backing, At(path).c_str(), uid, gid, AT_SYMLINK_NOFOLLOW));
}
int Utimens(const char* path, const timespec times[2], fuse_file_info* fi) {
    if (fi != nullptr) return Result(::futimens(static_cast<int>(fi->fh), times));
    return Result(::utimensat(backing, At(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}
int StatFs(const char*, struct statvfs* st) { return Result(::fstatvfs(backing, st)); }

void* Init(fuse_conn_info*, fuse_config* config) {
    // Attributes and names come from the backing folder on every call: tests change it behind us.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->use_ino = 0;
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: faultfs BACKING_DIR MOUNTPOINT RULES_FILE\n");
        return 2;
    }
    backing = ::open(argv[1], O_RDONLY | O_DIRECTORY);
    if (backing < 0) {
        std::fprintf(stderr, "faultfs: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    char resolved[PATH_MAX];
    rulesPath = ::realpath(argv[3], resolved) != nullptr ? resolved : argv[3];

    fuse_operations ops{};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.flush = Flush;
    ops.fsync = Fsync;
    ops.release = Release;
    ops.truncate = Truncate;
    ops.unlink = Unlink;
    ops.mkdir = MkDir;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.link = Link;
    ops.chmod = Chmod;
    ops.chown = Chown;
    ops.utimens = Utimens;
    ops.statfs = StatFs;

    // Foreground and single-threaded: the tests own its lifetime, and the rules need no lock.
    char foreground[] = "-f";
    char single[] = "-s";
    char option[] = "-o";
    char name[] = "fsname=faultfs,subtype=faultfs";
    char* args[] = {argv[0], argv[2], foreground, single, option, name, nullptr};
    return fuse_main(6, args, &ops, nullptr);
}
