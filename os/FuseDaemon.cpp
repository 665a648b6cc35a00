#include "os/FuseDaemon.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace os {

namespace fs = std::filesystem;

namespace {

constexpr unsigned fuseMajor = 10;  // /dev/fuse is the misc device 10:229
constexpr unsigned fuseMinor = 229;

// The target of /proc/<pid>/fd/<n>, without following it.
std::string LinkText(const fs::path& link) {
    char text[4096];
    const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
    return length > 0 ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

// Whether the text of a descriptor's link can name an object on a file system at all: sockets,
// pipes and anonymous inodes are skipped without a stat, which for a file on a network file
// system could wait on its server.
bool NamesAFile(const std::string& text) { return !text.empty() && text[0] == '/'; }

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
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = all.find('\0', start);
        words.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return words;
}

// What the paths of a command line name, as the process sees them (its own root and folder).
std::vector<struct stat> NamedObjects(const fs::path& process) {
    std::vector<struct stat> named;
    const std::vector<std::string> words = CommandLine(process);
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].empty() || words[i][0] == '-') continue;
        const fs::path seen = words[i][0] == '/' ? process / "root" / words[i].substr(1) : process / "cwd" / words[i];
        struct stat st {};
        if (::stat(seen.c_str(), &st) == 0) named.push_back(st);
    }
    return named;
}

bool Followed(const struct stat& st) { return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

}  // namespace

std::vector<struct stat> FuseDaemon::Holdings(std::uint64_t device, const std::string& procRoot) {
    std::vector<struct stat> held;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (!HoldsFuseChannel(entry.path())) continue;
        const std::vector<struct stat> named = NamedObjects(entry.path());
        bool serves = false;
        for (const struct stat& st : named) serves = serves || st.st_dev == device;
        if (!serves) continue;
        // Folders named on the command line: the backing of a daemon that opens its files by path.
        for (const struct stat& st : named)
            if (S_ISDIR(st.st_mode) && st.st_dev != device) held.push_back(st);
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fdError)) {
            if (!NamesAFile(LinkText(fd.path()))) continue;
            struct stat st {};
            if (::stat(fd.path().c_str(), &st) == 0 && Followed(st) && st.st_dev != device) held.push_back(st);
        }
    }
    return held;
}

}  // namespace os
