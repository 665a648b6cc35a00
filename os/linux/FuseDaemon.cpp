#include "os/linux/FuseDaemon.h"

#include "os/linux/MountTable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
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

// A path as mount tables write it: normal, without a trailing separator.
fs::path Normal(const fs::path& path) {
    fs::path normal = path.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

// Where file system `device` is mounted, as the process sees it.
std::vector<fs::path> MountPoints(const fs::path& process, std::uint64_t device) {
    std::vector<fs::path> points;
    for (const MountTable::Entry& entry : MountTable::Read((process / "mountinfo").string()))
        if (entry.device == device) points.push_back(Normal(entry.mountPoint));
    return points;
}

// The same path with the links of its folder resolved, for a mount point given through a link,
// without entering the last step (a mount point may be another FUSE file system, which may hang).
fs::path ResolvedFolder(const fs::path& path) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(path.parent_path(), ec);
    return ec ? path : folder / path.filename();
}

// The folder a relative word was given from, when `point` ends with it: a daemon that detaches
// moves to /, so its folder now no longer tells ("ffs" for /var/tmp/x/ffs gives /var/tmp/x).
std::optional<fs::path> StartFolder(const fs::path& point, const fs::path& relative) {
    const std::vector<fs::path> whole(point.begin(), point.end()), end(relative.begin(), relative.end());
    if (end.empty() || end.size() >= whole.size()) return std::nullopt;
    for (const fs::path& step : end)
        if (step == "." || step == "..") return std::nullopt;
    if (!std::equal(end.rbegin(), end.rend(), whole.rbegin())) return std::nullopt;
    fs::path start;
    for (std::size_t i = 0; i + end.size() < whole.size(); ++i) start /= whole[i];
    return start;
}

// What a process's command line says: whether a word names one of `points` (then it serves that
// file system), the other words, and the folders its relative words start from. Mount points are
// matched by name, as the process's own mount table has them, so that no file system is entered.
struct CommandLineReading {
    bool serves = false;
    std::vector<std::string> others;
    std::vector<fs::path> starts;  // besides its present folder
};

CommandLineReading ReadCommandLine(const fs::path& process, const std::vector<fs::path>& points) {
    CommandLineReading reading;
    auto known = [&](const fs::path& path) { return std::find(points.begin(), points.end(), path) != points.end(); };
    // Links are resolved only for a process that shares this root: they mean the same to both.
    const bool sameRoot = LinkText(process / "root") == "/";
    const std::string folder = LinkText(process / "cwd");
    const std::vector<std::string> words = CommandLine(process);
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i].empty() || words[i][0] == '-') continue;
        const fs::path word = Normal(words[i]);
        const fs::path path = word.is_absolute() ? word : folder.empty() ? fs::path() : Normal(folder / word);
        bool point = !path.empty() && (known(path) || (sameRoot && known(ResolvedFolder(path))));
        if (!word.is_absolute())
            for (const fs::path& mountPoint : points)
                if (const auto start = StartFolder(mountPoint, word)) {
                    point = true;
                    reading.starts.push_back(*start);
                }
        reading.serves = reading.serves || point;
        if (!point) reading.others.push_back(words[i]);
    }
    return reading;
}

bool Followed(const struct stat& st) { return S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

// What a serving daemon holds: its open files, folders and devices, and the folders its command
// line names (the backing of a daemon that opens its files by path), other than `device` itself.
void AddHoldings(const fs::path& process, const CommandLineReading& reading, std::uint64_t device,
                 std::vector<struct stat>& held) {
    std::vector<fs::path> named;
    for (const std::string& word : reading.others) {
        if (word[0] == '/') {
            named.push_back(process / "root" / fs::path(word).relative_path());
            continue;
        }
        named.push_back(process / "cwd" / word);
        for (const fs::path& start : reading.starts) named.push_back(process / "root" / (start / word).relative_path());
    }
    for (const fs::path& path : named) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev != device) held.push_back(st);
    }
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(process / "fd", ec)) {
        // Sockets, pipes and anonymous inodes ("socket:[…]") lie on no file system to follow.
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
        const CommandLineReading reading = ReadCommandLine(entry.path(), points);
        if (reading.serves) AddHoldings(entry.path(), reading, device, held);
    }
    return held;
}

}  // namespace os
