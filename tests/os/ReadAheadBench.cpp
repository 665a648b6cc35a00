// Measures FileDevice's read-ahead on the read patterns of a scan (1 KiB file records one
// after another), a recovery (64 KiB pieces) and random small reads. Not a test: run by hand,
//   os_read_ahead_bench [file]   (a 256 MiB scratch file is made when none is given)
#include "os/FileDevice.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

struct Pattern {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;
};

// Builds the read lists up front, so that the timed loop does nothing but read. The sequential
// patterns stay within the first 200 MiB: with the 256 MiB scratch file that makes 204800 scan
// reads and 3200 recovery reads.
std::vector<Pattern> Patterns(std::uint64_t size) {
    std::vector<Pattern> patterns;
    const std::uint64_t span = std::min<std::uint64_t>(size, 200 * kMiB);
    Pattern scan{"scan: 1 KiB in a row", {}};
    for (std::uint64_t at = 0; at + 1024 <= span; at += 1024) scan.reads.emplace_back(at, 1024);
    Pattern mixed{"scan with a far 1 KiB read every 8th", {}};
    // The sequential part covers the first half of the span, and after every eighth read comes one
    // beyond the middle. For n = 7 that is 7 * 7919 % 4096 = 2185, so 2185 * 4096 bytes past the
    // middle. The multiplier scatters these reads over a 16 MiB stretch.
    for (std::uint64_t at = 0, n = 0; at + 1024 <= span / 2; at += 1024, ++n) {
        mixed.reads.emplace_back(at, 1024);
        if (n % 8 == 7) mixed.reads.emplace_back(span / 2 + (n * 7919 % 4096) * 4096, 1024);
    }
    Pattern recovery{"recovery: 64 KiB in a row", {}};
    for (std::uint64_t at = 0; at + 65536 <= span; at += 65536) recovery.reads.emplace_back(at, 65536);
    Pattern random{"random 4 KiB", {}};
    // The fixed seed gives the same offsets on every call, so the warm and cold rows and all block
    // sizes are compared on equal reads.
    std::mt19937_64 rng(1);
    for (int i = 0; i < 20000; ++i) random.reads.emplace_back(rng() % (size / 4096) * 4096, 4096);
    patterns.push_back(std::move(scan));
    patterns.push_back(std::move(mixed));
    patterns.push_back(std::move(recovery));
    patterns.push_back(std::move(random));
    return patterns;
}

// Asks the kernel to drop the file's cached pages; a length of 0 means up to the end. Pages not
// yet written back would stay, so the fsync in main has to come before the first cold run.
void Evict(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Fills the page cache by reading the whole file once in 4 MiB pieces, the last one cut to what
// remains.
void Warm(const std::string& path) {
    int error = 0;
    auto device = os::FileDevice::Open(path, 0, 0, &error);
    device->SetReadAhead(0);
    std::vector<unsigned char> buffer(4 * kMiB);
    for (std::uint64_t at = 0; at < device->Size(); at += buffer.size())
        device->ReadAt(at, buffer.data(), std::min<std::uint64_t>(buffer.size(), device->Size() - at));
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "/tmp/vantreo-read-ahead.bin";
    // Remembered so that only a file made here is unlinked at the end, never one named by the
    // user.
    const bool scratch = argc <= 1;
    if (scratch) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<unsigned char> chunk(kMiB);
        std::mt19937 rng(7);
        for (int i = 0; i < 256; ++i) {
            for (auto& b : chunk) b = static_cast<unsigned char>(rng());
            // A short write counts as a failure too, since the patterns are laid out from the
            // file's size.
            if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return 1;
        }
        ::fsync(fd);
        ::close(fd);
    }
    int error = 0;
    auto probe = os::FileDevice::Open(path, 0, 0, &error);
    if (!probe) {
        std::fprintf(stderr, "cannot open %s: %d\n", path.c_str(), error);
        return 1;
    }
    const std::vector<std::size_t> blocks = {0, 64 * 1024, 256 * 1024, 1024 * 1024};  // 0: off
    // As large as the biggest single read in the patterns, the 64 KiB recovery piece.
    std::vector<unsigned char> buffer(65536);
    for (bool cold : {false, true}) {
        for (const Pattern& pattern : Patterns(probe->Size())) {
            std::printf("%-5s %-40s", cold ? "cold" : "warm", pattern.name);
            for (std::size_t block : blocks) {
                double best = 1e9;
                std::uint64_t sourceReads = 0;
                for (int run = 0; run < 3; ++run) {
                    // Repeated before each run, because a cold run itself leaves the file's pages
                    // in the cache.
                    cold ? Evict(path) : Warm(path);
                    // A new device for each run, opened before the clock starts, so neither
                    // opening nor cache preparation is timed.
                    auto device = os::FileDevice::Open(path, 0, 0, &error);
                    device->SetReadAhead(block);
                    auto t0 = std::chrono::steady_clock::now();
                    for (const auto& [at, count] : pattern.reads) device->ReadAt(at, buffer.data(), count);
                    const auto elapsed = std::chrono::steady_clock::now() - t0;
                    double ms = std::chrono::duration<double, std::milli>(elapsed).count();
                    // The fastest of three runs is kept, as the one least disturbed by other work.
                    // The read count is simply that of the last run.
                    best = std::min(best, ms);
                    sourceReads = device->SourceReads();
                }
                std::printf(" | %4zuK %8.1f ms %7llu rd", block / 1024, best,
                            static_cast<unsigned long long>(sourceReads));
            }
            std::printf("\n");
        }
    }
    if (scratch) ::unlink(path.c_str());
    return 0;
}
