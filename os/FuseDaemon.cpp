#include "os/FuseDaemon.h"

#include "os/MountTable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace os {

namespace fs = std::filesystem;

namespace {

constexpr unsigned fuseMajor = 10;  // /dev/fuse is the misc device 10:229
constexpr unsigned fuseMinor = 229;

// The target of a /proc link, without following it.
std::string LinkText(const fs::path& link) {
    char text[4096];
    const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

bool HoldsFuseChannel(const fs::path& process) {
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(process / "fd", ec)) {
        const std::string text = LinkText(fd.path());
        if (text.size() < 4 || text.compare(text.size() - 4, 4, "fuse") != 0) continue;
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == fuseMajor &&
            minor(st.st_rdev) == fuseMinor)
            return true;
    }
    return false;
}

std::vector<std::string> CommandLine(const fs::path& process) {
    std::ifstream in(process / "cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> words;
    std::istringstream split(all);
    for (std::string word; std::getline(split, word, '\0');) words.push_back(word);
    return words;
}

// Where file system `device` is mounted, as the process sees it.
std::vector<fs::path> MountPoints(const fs::path& process, std::uint64_t device) {
    std::vector<fs::path> points;
    for (const MountTable::Entry& entry : MountTable::Read((process / "mountinfo").string()))
        if (entry.device == device) points.push_back(fs::path(entry.mountPoint).lexically_normal());
    return points;
}

// A command line word as the absolute path it names for the process, without entering it: a
// mount point is matched by name, so that no other FUSE daemon (one that may hang) is asked.
fs::path AsPath(const fs::path& process, const std::string& word) {
    fs::path path = word[0] == '/' ? fs::path(word) : fs::path(LinkText(process / "cwd")) / word;
    path = path.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();
    return path;
}

// The same path with the links of its folder resolved, for a mount point given through a link;
// only for a process that shares this root, and without entering the last step.
fs::path ResolvedFolder(const fs::path& process, const fs::path& path) {
    std::error_code ec;
    if (LinkText(process / "root") != "/") return path;
    const fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
    return ec ? path : folder / path.filename();
}

bool Followed(const struct stat& st) { return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

// What a serving daemon holds: its open files, folders and devices, and the folders its command
// line names (the backing of a daemon that opens its files by path), other than `device` itself.
void AddHoldings(const fs::path& process, const std::vector<fs::path>& words, std::uint64_t device,
                 std::vector<struct stat>& held) {
    for (const fs::path& word : words) {
        struct stat st {};
        if (::stat((process / "root" / word.relative_path()).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_dev != device)
            held.push_back(st);
    }
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(process / "fd", ec)) {
        // Sockets, pipes and anonymous inodes ("socket:[…]") lie on no file system that can be followed.
        if (LinkText(fd.path()).rfind('/', 0) != 0) continue;
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0 && Followed(st) && st.st_dev != device) held.push_back(st);
    }
}

}  // namespace

std::vector<struct stat> FuseDaemon::Holdings(std::uint64_t device, const std::string& procRoot) {
    std::vector<struct stat> held;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!HoldsFuseChannel(entry.path())) continue;
        const std::vector<fs::path> points = MountPoints(entry.path(), device);
        if (points.empty()) continue;
        const std::vector<std::string> words = CommandLine(entry.path());
        std::vector<fs::path> paths;
        bool serves = false;
        for (std::size_t i = 1; i < words.size(); ++i) {
            if (words[i].empty() || words[i][0] == '-') continue;
            const fs::path path = AsPath(entry.path(), words[i]);
            auto known = [&](const fs::path& p) { return std::find(points.begin(), points.end(), p) != points.end(); };
            const bool point = known(path) || known(ResolvedFolder(entry.path(), path));
            serves = serves || point;
            if (!point) paths.push_back(path);
        }
        if (serves) AddHoldings(entry.path(), paths, device, held);
    }
    return held;
}

}  // namespace os
