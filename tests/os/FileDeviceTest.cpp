#include "os/FileDevice.h"

#include "ScratchDir.h"
#include "tests/faultfs/FaultFs.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kFileBytes = 1 << 20;

unsigned char ByteAt(std::uint64_t at) { return static_cast<unsigned char>((at * 2654435761u) >> 13); }

class FileDeviceTest : public testing::Test {
protected:
    void SetUp() override {
        std::string bytes(kFileBytes, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(ByteAt(i));
        dir_.Write("source.bin", bytes);
    }
    std::unique_ptr<os::FileDevice> Open(std::uint64_t offset, std::uint64_t length, std::size_t block) {
        int error = -1;
        auto device = os::FileDevice::Open(dir_ / "source.bin", offset, length, &error);
        EXPECT_TRUE(device) << error;
        if (device) device->SetReadAhead(block);
        return device;
    }
    static ::testing::AssertionResult Matches(os::FileDevice& device, std::uint64_t base,
                                              std::uint64_t at, std::size_t count) {
        std::vector<unsigned char> got(count);
        if (!device.ReadAt(at, got.data(), count))
            return ::testing::AssertionFailure() << "read at " << at << " of " << count << " failed";
        for (std::size_t i = 0; i < count; ++i)
            if (got[i] != ByteAt(base + at + i))
                return ::testing::AssertionFailure() << "byte " << at + i << " differs";
        return ::testing::AssertionSuccess();
    }

    os::test::ScratchDir dir_;
};

TEST_F(FileDeviceTest, ReadsTheSameBytesWithAndWithoutReadAhead) {
    const std::uint64_t base = 1000, length = 700'000;  // a window that is not block aligned
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;
    for (std::uint64_t at = 0; at < 40'000; at += 1024) reads.emplace_back(at, 1024);  // records in a row
    for (std::uint64_t at = 3000; at < 30'000; at += 700) reads.emplace_back(at, 700);  // crossing blocks
    reads.emplace_back(length - 512, 512);                                              // the last sector
    reads.emplace_back(length - 4096, 4096);
    reads.emplace_back(0, 65536);
    reads.emplace_back(12345, 200'000);
    std::mt19937_64 rng(3);
    for (int i = 0; i < 300; ++i) reads.emplace_back(rng() % (length - 5000), 1 + rng() % 5000);
    for (std::size_t block : {std::size_t{0}, std::size_t{4096}, os::FileDevice::kDefaultReadAheadBlock}) {
        auto device = Open(base, length, block);
        ASSERT_TRUE(device);
        EXPECT_EQ(device->Size(), length);
        for (const auto& [at, count] : reads) ASSERT_TRUE(Matches(*device, base, at, count)) << block;
        unsigned char byte;
        EXPECT_FALSE(device->ReadAt(length, &byte, 1));
        EXPECT_FALSE(device->ReadAt(length - 1, &byte, 2));
        EXPECT_FALSE(device->ReadAt(UINT64_MAX, &byte, 1));
        EXPECT_TRUE(device->ReadAt(length, &byte, 0));
    }
}

TEST_F(FileDeviceTest, ReadAheadCutsSourceReadsOnlyForRunsOfSmallReads) {
    const struct {
        const char* pattern;
        std::size_t count;
        std::uint64_t step;  // 0: random offsets
        std::uint64_t maxSourceReads;
    } cases[] = {
        {"1 KiB records in a row", 1024, 1024, 1 + kFileBytes / os::FileDevice::kDefaultReadAheadBlock},
        {"random 4 KiB", 4096, 0, 256},
        {"64 KiB pieces", 65536, 65536, 16},
    };
    for (const auto& c : cases) {
        auto device = Open(0, 0, os::FileDevice::kDefaultReadAheadBlock);
        std::vector<unsigned char> buffer(c.count);
        std::mt19937_64 rng(5);
        const std::uint64_t reads = std::min<std::uint64_t>(256, kFileBytes / c.count);
        for (std::uint64_t i = 0; i < (c.step ? kFileBytes / c.step : reads); ++i) {
            std::uint64_t at = c.step ? i * c.step : rng() % (kFileBytes - c.count);
            ASSERT_TRUE(device->ReadAt(at, buffer.data(), c.count));
        }
        EXPECT_LE(device->SourceReads(), c.maxSourceReads) << c.pattern;
    }
}

TEST_F(FileDeviceTest, AReadOnceFetchesNoBlockAndStartsNoReadAhead) {
    auto device = Open(0, 0, os::FileDevice::kDefaultReadAheadBlock);
    std::vector<unsigned char> buffer(8192);
    // Small reads one after another: the second fetches a block.
    ASSERT_TRUE(device->ReadAt(0, buffer.data(), 4096));
    ASSERT_TRUE(device->ReadAt(4096, buffer.data(), 4096));
    const std::uint64_t bytes = device->SourceBytes();
    EXPECT_EQ(bytes, 4096 + os::FileDevice::kDefaultReadAheadBlock);
    // A read once goes to the source for its own bytes only, and what follows it is not sequential.
    const std::uint64_t at = 3 * os::FileDevice::kDefaultReadAheadBlock;
    ASSERT_TRUE(device->ReadOnce(at, buffer.data(), 5000));
    EXPECT_EQ(device->SourceBytes(), bytes + 5000);
    EXPECT_TRUE(Matches(*device, 0, at + 5000, 3000));
    EXPECT_EQ(device->SourceBytes(), bytes + 8000);
    EXPECT_FALSE(device->ReadOnce(kFileBytes - 10, buffer.data(), 11));
}

TEST_F(FileDeviceTest, ABlockThatCannotBeReadWholeDoesNotFailAReadInsideIt) {
    auto device = Open(0, 0, os::FileDevice::kDefaultReadAheadBlock);
    ASSERT_EQ(::truncate((dir_ / "source.bin").c_str(), 300'000), 0);  // the source shrinks under us
    for (std::uint64_t at = 280'000; at + 1024 <= 300'000; at += 1024)
        EXPECT_TRUE(Matches(*device, 0, at, 1024));
    unsigned char byte;
    EXPECT_FALSE(device->ReadAt(300'000, &byte, 1));
}

TEST_F(FileDeviceTest, DroppingReadAheadShowsChangedBytes) {
    auto device = Open(0, 0, os::FileDevice::kDefaultReadAheadBlock);
    unsigned char buffer[1024];
    ASSERT_TRUE(device->ReadAt(0, buffer, 1024));
    ASSERT_TRUE(device->ReadAt(1024, buffer, 1024));  // fills the first block
    {
        std::FILE* f = std::fopen((dir_ / "source.bin").c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, 2048, SEEK_SET);
        std::fputc(ByteAt(2048) ^ 0xFF, f);
        std::fclose(f);
    }
    device->DropReadAhead();
    ASSERT_TRUE(device->ReadAt(2048, buffer, 1));
    EXPECT_EQ(buffer[0], ByteAt(2048) ^ 0xFF);
}

// Drops `length` bytes of `path` at `offset` (0: to the end) from the page cache where the file
// system lets them go (tmpfs keeps them); tells whether their first page went.
bool DropFromCache(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    void* map = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset));
    unsigned char page = 1;
    if (map != MAP_FAILED) {
        ::mincore(map, 4096, &page);
        ::munmap(map, 4096);
    }
    ::close(fd);
    return !(page & 1);
}

TEST_F(FileDeviceTest, AFetchCachesItsRangeInPiecesAndStopsWhenTold) {
    constexpr std::uint64_t piece = os::FileDevice::kFetchPiece;
    constexpr std::uint64_t size = 4 * piece + 5 * 4096;
    const std::string path = dir_ / "large.bin";
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const std::string bytes(size, 'v');  // no holes: the kernel reads a hole without the disk
        ASSERT_EQ(::pwrite(fd, bytes.data(), size, 0), static_cast<ssize_t>(size));
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    const bool evictable = DropFromCache(path, 0, 0);
    int error = -1;
    auto device = os::FileDevice::Open(path, 4096, 0, &error);  // a window off the pieces' grid
    ASSERT_TRUE(device) << error;

    // Fetches [at, at + n), with `during` run at the first telling; what was told is in `told`.
    std::vector<std::uint64_t> told;
    auto fetch = [&](std::uint64_t at, std::uint64_t n, const std::function<void()>& during = {}) {
        told.clear();
        return device->Fetch(at, n, [&](std::uint64_t bytes) {
            if (told.empty() && during) during();
            told.push_back(bytes);
            return true;
        });
    };
    const std::uint64_t from = 100, count = size - 4096 - from, start = 4096 + from;
    EXPECT_TRUE(fetch(from, count));
    // It goes on in order to the end, each piece it reads ending where the source's do.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), count);
    for (std::size_t i = 0; i < told.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(told[i], told[i - 1]);
        }
        if (i + 1 < told.size()) {
            EXPECT_EQ((start + told[i]) % piece, 0u) << told[i];
        }
    }
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
        ASSERT_NE(map, MAP_FAILED);
        std::vector<unsigned char> resident(size / 4096);
        ASSERT_EQ(::mincore(map, size, resident.data()), 0);
        for (std::size_t page = 1; page < resident.size(); ++page) EXPECT_TRUE(resident[page] & 1) << "page " << page;
        ::munmap(map, size);
        ::close(fd);
    }
    // Now all of it is cached: told once, having read nothing.
    EXPECT_TRUE(device->Cached(from, count));
    EXPECT_FALSE(device->Cached(size - 4096, 1)) << "past the end of the window";
    EXPECT_TRUE(fetch(from, count));
    EXPECT_EQ(told, std::vector<std::uint64_t>{count});
    // Only a piece that is not is read: those after it are passed over again, and told at once.
    DropFromCache(path, piece, piece);
    if (evictable) {
        EXPECT_FALSE(device->Cached(from, count));
        EXPECT_TRUE(device->Cached(from, piece - start));
        EXPECT_TRUE(device->Cached(2 * piece - 4096, count - (2 * piece - start)));
    }
    EXPECT_TRUE(fetch(from, count));
    if (evictable) {
        EXPECT_EQ(told, (std::vector<std::uint64_t>{piece - start, 2 * piece - start, count}));
    }
    // What comes into the cache once it has begun, as the kernel's read-ahead brings it, is read
    // all the same, a piece at a time.
    DropFromCache(path, 0, 0);
    std::vector<char> ahead(2 * piece);
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(fetch(from, count, [&] {
        EXPECT_EQ(::pread(other, ahead.data(), ahead.size(), 2 * piece), static_cast<ssize_t>(ahead.size()));
    }));
    ::close(other);
    if (evictable) {
        EXPECT_EQ(told, (std::vector<std::uint64_t>{piece - start, 2 * piece - start, 3 * piece - start,
                                                     4 * piece - start, count}));
    }

    DropFromCache(path, 0, 0);
    told.clear();
    device->Fetch(0, size - 4096, [&](std::uint64_t bytes) {
        told.push_back(bytes);
        return false;
    });
    EXPECT_EQ(told.size(), 1u) << "stopped when told";
    EXPECT_TRUE(fetch(size - 4096, 1));
    EXPECT_TRUE(told.empty()) << "past the end of the window";

    // A part that cannot be read ends it, with what came before told.
    ASSERT_EQ(::truncate(path.c_str(), piece + 4096), 0);
    DropFromCache(path, 0, 0);
    EXPECT_FALSE(fetch(0, size - 4096));
    EXPECT_LT(told.empty() ? 0 : told.back(), size - 4096);
}

// A FUSE source can answer EINTR to every read of a range: the reads there fail, after a bounded
// number of tries, as an unreadable part does, and the bytes around them read as ever. Each is
// tried in a child that an alarm ends, should it retry for ever.
TEST_F(FileDeviceTest, AReadInterruptedForEverFailsAsAnUnreadablePart) {
    for (const char* folder : {"backing", "mnt"}) std::filesystem::create_directory(dir_ / folder);
    std::filesystem::copy_file(dir_ / "source.bin", dir_ / "backing/source.bin");
    test::FaultFs faults(dir_ / "backing", dir_ / "mnt");
    if (!faults.Mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    faults.SetRules("read source.bin 8192 512 4\n");  // EINTR
    int error = 0;
    auto device = os::FileDevice::Open(dir_ / "mnt/source.bin", 0, 0, &error);
    ASSERT_TRUE(device) << error;
    std::vector<unsigned char> buffer(1 << 16);
    struct Case {
        const char* what;
        std::function<bool()> read;
    };
    const Case cases[] = {
        {"a small read, through read-ahead", [&] { return device->ReadAt(8192 + 100, buffer.data(), 200); }},
        {"a large read", [&] { return device->ReadAt(0, buffer.data(), buffer.size()); }},
        {"a read once", [&] { return device->ReadOnce(8192, buffer.data(), 512); }},
        {"a fetch", [&] { return device->Fetch(0, 1 << 16, [](std::uint64_t) { return true; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                ::alarm(20);
                std::_Exit(c.read() ? 1 : 0);
            },
            testing::ExitedWithCode(0), "");
    }
    EXPECT_TRUE(Matches(*device, 0, 0, 8192));
    EXPECT_TRUE(Matches(*device, 0, 8192 + 512, 4096));
}

}  // namespace
