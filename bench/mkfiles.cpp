// mkfiles: writes the benchmark's directory tree into a folder (an ntfs-3g mount), fast.
//
//   mkfiles ROOT FILES DIRS SEED THREADS BIG_MIB...
//
// Makes DIRS folders d0000.. under ROOT holding FILES files between them, with deterministic
// pseudo-random content: mostly small files that stay inside their file record, some of a few
// KiB, a few hundred of 100 KiB to 10 MiB (written two at a time, interleaved, so that some are
// fragmented) and one big file per BIG_MIB argument. About half of the files are picked for
// deletion: whole folders now and then, otherwise single files.
// Prints a manifest on standard output, one line per file: "keep|gone<TAB>size<TAB>path".
// Several THREADS write disjoint folders at the same time, which keeps the FUSE queue busy.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::uint64_t Mix(std::uint64_t x) {  // splitmix64
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(Mix(seed)) {}
    std::uint64_t Next() { return s = Mix(s); }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

struct PlannedFile {
    std::string path;
    std::uint64_t size = 0;
    std::uint64_t seed = 0;
    bool gone = false;
};

void Fill(std::uint64_t seed, std::uint64_t offset, char* out, std::size_t n) {
    // Content is a function of (seed, offset / 8): any chunk can be made on its own.
    std::uint64_t word = offset / 8;
    std::size_t i = 0;
    while (i < n) {
        const std::uint64_t v = Mix(seed ^ (word * 0xd6e8feb86659fd93ULL));
        const std::size_t skip = (offset + i) % 8;
        const std::size_t take = std::min<std::size_t>(8 - skip, n - i);
        std::memcpy(out + i, reinterpret_cast<const char*>(&v) + skip, take);
        i += take;
        ++word;
    }
}

void Die(const std::string& what) {
    std::fprintf(stderr, "mkfiles: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

void WriteAll(int fd, const char* p, std::size_t n, const std::string& path) {
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            Die("write " + path);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

constexpr std::size_t chunk = 1 << 20;

void WriteWhole(const std::string& root, const PlannedFile& f, std::vector<char>& buf) {
    const std::string full = root + "/" + f.path;
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) Die("open " + full);
    for (std::uint64_t off = 0; off < f.size; off += chunk) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, f.size - off));
        Fill(f.seed, off, buf.data(), n);
        WriteAll(fd, buf.data(), n, full);
    }
    if (::close(fd) != 0) Die("close " + full);
}

// Two files written in alternating 256 KiB pieces, so that their clusters interleave.
void WriteInterleaved(const std::string& root, const PlannedFile& a, const PlannedFile& b, std::vector<char>& buf) {
    constexpr std::size_t piece = 256 << 10;
    const std::string pa = root + "/" + a.path, pb = root + "/" + b.path;
    const int fa = ::open(pa.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fb = ::open(pb.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fa < 0 || fb < 0) Die("open " + pa);
    std::uint64_t oa = 0, ob = 0;
    while (oa < a.size || ob < b.size) {
        if (oa < a.size) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, a.size - oa));
            Fill(a.seed, oa, buf.data(), n);
            WriteAll(fa, buf.data(), n, pa);
            oa += n;
        }
        if (ob < b.size) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece, b.size - ob));
            Fill(b.seed, ob, buf.data(), n);
            WriteAll(fb, buf.data(), n, pb);
            ob += n;
        }
    }
    if (::close(fa) != 0 || ::close(fb) != 0) Die("close " + pa);
}

const char* const extensions[] = {"txt", "doc", "jpg", "pdf", "xls", "dat", "log", "png", "mp3", "zip"};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: mkfiles ROOT FILES DIRS SEED THREADS [BIG_MIB...]\n");
        return 2;
    }
    const std::string root = argv[1];
    const std::uint64_t files = std::strtoull(argv[2], nullptr, 10);
    const unsigned dirs = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const std::uint64_t seed = std::strtoull(argv[4], nullptr, 10);
    const unsigned threads = std::max(1u, static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)));
    std::vector<std::uint64_t> bigMib;
    for (int i = 6; i < argc; ++i) bigMib.push_back(std::strtoull(argv[i], nullptr, 10));

    // Plan every file first, so the manifest does not depend on the thread count.
    std::vector<std::vector<PlannedFile>> plan(dirs);
    Rng rng(seed);
    std::vector<bool> dirGone(dirs);
    for (unsigned d = 0; d < dirs; ++d) dirGone[d] = rng.Unit() < 0.05;
    for (std::uint64_t i = 0; i < files; ++i) {
        const unsigned d = static_cast<unsigned>(i % dirs);
        PlannedFile f;
        f.seed = rng.Next();
        const double r = rng.Unit();
        if (r < 0.84)
            f.size = 1 + rng.Next() % 600;  // resident
        else if (r < 0.998)
            f.size = 1024 + rng.Next() % (15 * 1024);  // a few KiB
        else
            f.size = static_cast<std::uint64_t>(100.0 * 1024 * std::pow(100.0, rng.Unit()));  // 100 KiB - 10 MiB
        f.gone = dirGone[d] || rng.Unit() < 0.5;
        char name[64];
        std::snprintf(name, sizeof name, "d%04u/f%04u_%06llu.%s", d, d, static_cast<unsigned long long>(i),
                      extensions[f.seed % 10]);
        f.path = name;
        plan[d].push_back(std::move(f));
    }
    for (std::size_t k = 0; k < bigMib.size(); ++k) {
        PlannedFile f;
        f.seed = rng.Next();
        f.size = bigMib[k] << 20;
        f.gone = k % 2 == 0;  // every other big file is deleted
        const unsigned d = static_cast<unsigned>(rng.Next() % dirs);
        char name[64];
        std::snprintf(name, sizeof name, "d%04u/big%02zu_%llumib.vhd", d, k,
                      static_cast<unsigned long long>(bigMib[k]));
        f.path = name;
        f.gone = f.gone || dirGone[d];
        plan[d].push_back(std::move(f));
    }

    for (unsigned d = 0; d < dirs; ++d) {
        char name[32];
        std::snprintf(name, sizeof name, "%s/d%04u", root.c_str(), d);
        if (::mkdir(name, 0755) != 0 && errno != EEXIST) Die(std::string("mkdir ") + name);
    }

    std::atomic<unsigned> nextDir{0};
    auto worker = [&] {
        std::vector<char> buf(chunk);
        for (unsigned d; (d = nextDir.fetch_add(1)) < dirs;) {
            std::vector<const PlannedFile*> medium;
            for (const PlannedFile& f : plan[d]) {
                if (f.size >= 100 * 1024 && f.size <= 10ull << 20)
                    medium.push_back(&f);
                else
                    WriteWhole(root, f, buf);
            }
            std::size_t m = 0;
            for (; m + 1 < medium.size(); m += 2) WriteInterleaved(root, *medium[m], *medium[m + 1], buf);
            if (m < medium.size()) WriteWhole(root, *medium[m], buf);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();

    for (unsigned d = 0; d < dirs; ++d)
        for (const PlannedFile& f : plan[d])
            std::printf("%s\t%llu\t%s\n", f.gone ? "gone" : "keep", static_cast<unsigned long long>(f.size),
                        f.path.c_str());
    for (unsigned d = 0; d < dirs; ++d)
        if (dirGone[d]) std::printf("gonedir\t0\td%04u\n", d);
    return 0;
}
