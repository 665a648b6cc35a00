#include "recovery/ChunkPlan.h"
#include "recovery/ParallelScan.h"

#include "CraftedFiles.h"
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "os/FileDevice.h"
#include "os/Utf16.h"
#include "recovery/Scanner.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#if defined(__linux__)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace recovery {
namespace {

using ntfs::test::Record;
using ntfs::test::Resident;
namespace attr = ntfs::attr;

// A volume of 48 records where every third from 16 on is a deleted file, the others live.
ntfs::test::TestVolume Volume() {
    ntfs::test::Geometry g;
    g.mftRecords = 48;
    g.clusters = 256;
    ntfs::test::TestVolume v(g);
    for (ntfs::RecordNumber n = 16; n < g.mftRecords; ++n) {
        Record r;
        // Multiples of three are the deleted ones: 18, 21 and so on up to 45, ten files among
        // records 16 to 47. The row counts expected further down rest on this.
        r.flags = n % 3 == 0 ? 0 : ntfs::record::inUse;
        const std::u16string name = u"file" + os::Utf16::FromUtf8(std::to_string(n)) + u".txt";
        r.Add(Resident(attr::standardInformation, ntfs::test::StandardInfo(1, 2, 3, 0x20)))
            .Add(Resident(attr::fileName, ntfs::test::FileName(name)))
            .Add(Resident(attr::data, ntfs::test::Pattern(40)));
        v.PutRecord(n, r);
    }
    return v;
}

// Writes `bytes` to a new file at `path` and waits until they are on the disk, so that the
// page cache may let them go.
bool WriteFile(const std::string& path, const ntfs::test::Bytes& bytes) {
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
#if defined(__linux__)
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
#else
    return true;
#endif
}

// Lets the file leave the page cache, where the system has a way to ask for that.
void DropFromCache(const std::string& path) {
#if defined(__linux__)
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
#else
    (void)path;
#endif
}

// Ends each row with a newline, so that equal strings mean equal rows in equal order, and counting
// newlines counts rows.
void Line(const ScanRow& row, std::string& out) { out += std::to_string(row.record) + " " + os::Utf16::ToUtf8(row.name) + "\n"; }

TEST(ParallelScan, DeliversWhatOneScanListsInRecordOrder) {
    const ntfs::test::TestVolume v = Volume();
    auto open = [&v] { return std::make_unique<ntfs::VolumeReader>(v.Device()); };

    std::string serial;
    auto volume = open();
    Scanner scanner(*volume, u"*.txt");
    ScanRow row;
    // Steps other than Listed fill no line but must not end the loop; only End does.
    for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;)
        if (step == Scanner::Step::Listed) Line(row, serial);
    ASSERT_FALSE(serial.empty());

    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        std::string parallel;
        // Plain variables, changed by the delivery callback without a lock: the test counts on
        // deliveries coming one at a time.
        std::uint64_t rows = 0, lastDone = 0;
        ASSERT_TRUE(ParallelScan::Run(
            open, u"*.txt", threads, Line,
            [&](const std::string& out, std::uint64_t n, const std::vector<ntfs::RecordNumber>& unreadable,
                std::uint64_t done, std::uint64_t total) {
                EXPECT_TRUE(unreadable.empty());
                // Progress may stand still between two deliveries but must not go back, and after
                // the last one it has to equal the total.
                EXPECT_GE(done, lastDone);
                EXPECT_EQ(total, 48u);
                lastDone = done;
                parallel += out;
                rows += n;
                return true;
            },
            5));
        EXPECT_EQ(parallel, serial);
        EXPECT_EQ(rows, 10u);  // 18, 21, ... 45
        EXPECT_EQ(lastDone, 48u);
    }
}

TEST(ParallelScan, ScansAVolumeFileAsTheWorkersWaitForItsMftToArrive) {
    // An $MFT of 10 MiB: the thread that reads it ahead makes three pieces of it, and the workers
    // wait for each. The file leaves the page cache before every other round (where the file
    // system lets it), so that the pieces are read, not only looked up, half of the time.
    ntfs::test::Geometry g;
    g.clusterSize = 4096;
    g.mftRecords = 10'000;
    g.clusters = 4096;
    ntfs::test::TestVolume v(g);
    for (ntfs::RecordNumber n = 16; n < g.mftRecords; n += 7) {
        Record r;
        r.flags = 0;  // deleted
        r.Add(Resident(attr::standardInformation, ntfs::test::StandardInfo(1, 2, 3, 0x20)))
            .Add(Resident(attr::fileName, ntfs::test::FileName(u"f" + os::Utf16::FromUtf8(std::to_string(n)))))
            .Add(Resident(attr::data, ntfs::test::Pattern(40)));
        v.PutRecord(n, r);
    }
    const os::test::ScratchDir scratch;
    const std::string path = scratch / "volume.img";
    ASSERT_TRUE(WriteFile(path, v.bytes()));

    std::string serial;
    {
        ntfs::VolumeReader volume(v.Device());
        Scanner scanner(volume, u"*");
        ScanRow row;
        for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;)
            if (step == Scanner::Step::Listed) Line(row, serial);
    }
    ASSERT_FALSE(serial.empty());
    auto open = [&path]() -> std::unique_ptr<ntfs::VolumeReader> {
        int error = 0;
        auto device = os::FileDevice::Open(path, 0, 0, &error);
        return device ? std::make_unique<ntfs::VolumeReader>(std::move(device)) : nullptr;
    };
    for (int round = 0; round < 40; ++round) {
        if (round % 2) DropFromCache(path);
        std::string parallel;
        ASSERT_TRUE(ParallelScan::Run(open, u"*", 8, Line,
                                      [&](const std::string& out, std::uint64_t, const std::vector<ntfs::RecordNumber>&,
                                          std::uint64_t, std::uint64_t) {
                                          parallel += out;
                                          return true;
                                      }));
        ASSERT_EQ(parallel, serial) << "round " << round;
    }
}

// A device whose whole volume is in the cache, and whose Fetch tells nothing until released.
class HeldFetch final : public os::Device {
public:
    // Kept outside the device because each opened volume has a HeldFetch of its own, while one
    // release must free them all. It has to outlive every device that refers to it.
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool free = false;
        bool timedOut = false;
    };
    HeldFetch(std::unique_ptr<os::Device> inner, Hold& hold) : inner_(std::move(inner)), hold_(hold) {}
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        return inner_->ReadAt(offset, buffer, count);
    }
    // Blocks until `free` is set or five seconds have passed, then passes the call on either way.
    // The limit turns a scan that depends on the fetch into a failed check instead of a hang.
    bool Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) override {
        std::unique_lock lock(hold_.mutex);
        hold_.timedOut = !hold_.released.wait_for(lock, std::chrono::seconds(5), [this] { return hold_.free; });
        // Let go before the inner call, so that the delivery callback can take the mutex while the
        // fetch and its notifications run.
        lock.unlock();
        return inner_->Fetch(offset, count, fetched);
    }
    bool Cached(std::uint64_t, std::uint64_t) const override { return true; }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<os::Device> inner_;
    Hold& hold_;
};

TEST(ParallelScan, ScansRecordsAlreadyCachedWithoutWaitingForTheFetch) {
    const ntfs::test::TestVolume v = Volume();
    HeldFetch::Hold hold;
    auto open = [&] { return std::make_unique<ntfs::VolumeReader>(std::make_unique<HeldFetch>(v.Device(), hold)); };
    std::string parallel;
    ASSERT_TRUE(ParallelScan::Run(
        open, u"*.txt", 3, Line,
        [&](const std::string& out, std::uint64_t, const std::vector<ntfs::RecordNumber>&, std::uint64_t done,
            std::uint64_t total) {
            parallel += out;
            // The fetch is released only once all records are delivered. A worker that waited for
            // it would keep `done` below `total` until the time limit ran out, which sets
            // `timedOut`.
            if (done == total) {
                std::lock_guard lock(hold.mutex);
                // Set under the mutex, so that a Fetch between testing `free` and going to sleep
                // cannot miss the wake-up.
                hold.free = true;
                hold.released.notify_all();
            }
            return true;
        },
        5));
    EXPECT_FALSE(hold.timedOut) << "the workers waited for the fetch";
    EXPECT_EQ(std::count(parallel.begin(), parallel.end(), '\n'), 10);
}

TEST(ParallelScan, StopsWhenAskedAndWhenAVolumeCannotBeOpened) {
    const ntfs::test::TestVolume v = Volume();
    int calls = 0;
    EXPECT_TRUE(ParallelScan::Run([&v] { return std::make_unique<ntfs::VolumeReader>(v.Device()); }, u"", 4, Line,
                                  [&](const std::string&, std::uint64_t, const std::vector<ntfs::RecordNumber>&, std::uint64_t, std::uint64_t) {
                                      return ++calls < 2;
                                  },
                                  3));
    EXPECT_EQ(calls, 2);

    // The first volume opens, the others do not: the scan ends and reports it.
    std::atomic<int> opened = 0;  // workers open at once
    EXPECT_FALSE(ParallelScan::Run(
        [&]() -> std::unique_ptr<ntfs::VolumeReader> {
            return opened++ == 0 ? std::make_unique<ntfs::VolumeReader>(v.Device()) : nullptr;
        },
        u"", 4, Line, [](const std::string&, std::uint64_t, const std::vector<ntfs::RecordNumber>&, std::uint64_t, std::uint64_t) {
            return true;
        }, 3));
}

#if defined(__linux__)
// As nobody, limited to three threads (this one, the $MFT reader and one worker of four), scans
// `v` a record a chunk: 0 when the scan ends with the error of the second worker's start.
int ScanWithThreeThreads(const ntfs::test::TestVolume& v) {
    ::alarm(20);  // a hang fails
    const rlimit threads{3, 3};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &threads) != 0) return 3;
    try {
        ParallelScan::Run([&v] { return std::make_unique<ntfs::VolumeReader>(v.Device()); }, u"", 4, Line,
                          [](const std::string&, std::uint64_t, const std::vector<ntfs::RecordNumber>&, std::uint64_t,
                             std::uint64_t) { return true; },
                          1);
    } catch (const std::system_error&) {
        return 0;
    }
    return 4;  // every thread started: the limit did not hold
}

// Some workers start and the next cannot (a user's limit on processes, which root is not held
// to, hence nobody): the error goes up to the caller once those started have stopped. They used
// to fill the window of chunks (48 chunks here, beyond the window of four workers) and wait for
// a delivery that never came, and the scan hung.
TEST(ParallelScan, AThreadThatCannotStartEndsTheScanWithItsError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become nobody";
    const ntfs::test::TestVolume v = Volume();
    // A child of its own, started afresh: one forked from here may inherit a lock that a
    // thread of an earlier test held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(ScanWithThreeThreads(v)), testing::ExitedWithCode(0), "");
}
#endif

TEST(ParallelScan, ChunksStartWhereReadBlocksStart) {
    // $MFT from byte 2048 in records of 1 KiB: a block of 4 KiB starts at every fourth record from 2.
    ntfs::test::Geometry g;
    g.mftRecords = 64;
    g.clusters = 256;
    const ntfs::test::TestVolume v(g);
    ntfs::VolumeReader volume(v.Device());
    ASSERT_EQ(volume.mftOffset, 2048u);
    const struct {
        std::uint64_t index, chunk, block, start;
    } cases[] = {
        {0, 5, 4096, 0},    // the first chunk starts at 0 whatever the blocks
        {1, 5, 4096, 6},    // 5 moves on to 6, the record at 8 KiB
        {2, 5, 4096, 10},   // already at 12 KiB
        {3, 5, 4096, 18},   // 15 moves on by three
        {3, 2, 4096, 6},    // a move as long as the chunk would pass the next chunk: stays
        {1, 8, 3000, 8},    // blocks that no record starts: stays
        {1, 16, 1u << 18, 16},  // the block's start lies past the chunk
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChunkPlan::Start(volume, c.index, c.chunk, c.block), c.start)
            << c.index << " of " << c.chunk << ", blocks of " << c.block;
}

// Adds up, over every volume opened on it, the bytes read in one range of the volume.
class CountingDevice final : public os::Device {
public:
    CountingDevice(std::unique_ptr<os::Device> inner, std::uint64_t from, std::uint64_t to, std::atomic<std::uint64_t>& bytes)
        : inner_(std::move(inner)), from_(from), to_(to), bytes_(bytes) {}
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        // Overlap of the read with the half-open range from_ to to_. With a range of 4096 to 4608,
        // a read of 1024 bytes at 4000 adds 512; a read that ends at 4096 adds nothing.
        const std::uint64_t lo = std::max(offset, from_), hi = std::min(offset + count, to_);
        if (lo < hi) bytes_ += hi - lo;
        return inner_->ReadAt(offset, buffer, count);
    }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<os::Device> inner_;
    std::uint64_t from_, to_;
    // One total for all devices, atomic because the scan's threads read through devices of their
    // own at the same time.
    std::atomic<std::uint64_t>& bytes_;
};

TEST(ParallelScan, ReadsTheBitmapOnceForAllThreads) {
    using namespace recovery::test;
    ntfs::test::Geometry g;
    g.mftRecords = 64;
    g.clusters = 1024;
    ntfs::test::TestVolume v(g);
    const std::uint64_t bitmapLcn = v.FirstDataLcn();
    ntfs::test::Bytes bits(C);
    // Marks everything up to and including the bitmap's own cluster as in use.
    for (std::uint64_t c = 0; c <= bitmapLcn; ++c) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
    v.WriteCluster(bitmapLcn, bits);
    Record bitmap;
    bitmap.Add(Info()).Add(Name(u"$Bitmap", 3));
    bitmap.Add(ntfs::test::NonResident({.runList = ntfs::test::RunList({{1, static_cast<std::int64_t>(bitmapLcn)}}),
                                        .allocatedSize = C,
                                        .realSize = g.clusters / 8}));
    v.PutRecord(6, bitmap);
    // Files in clusters of their own, half of them taken since (marked in the bitmap).
    for (ntfs::RecordNumber n = 16; n < g.mftRecords; ++n) {
        // One cluster per record, past the bitmap's, so no two files share one and each bit
        // decides the fate of a single file.
        const auto lcn = static_cast<std::int64_t>(bitmapLcn + 1 + n);
        if (n % 2) bits[static_cast<std::size_t>(lcn / 8)] |= static_cast<std::uint8_t>(1u << (lcn % 8));
        v.PutRecord(n, Deleted(u"f" + os::Utf16::FromUtf8(std::to_string(n)) + u".bin",
                               {ntfs::test::NonResident({.type = attr::data,
                                                         .runList = ntfs::test::RunList({{1, lcn}}),
                                                         .allocatedSize = C,
                                                         .realSize = C})}));
    }
    // Written again because the loop has since set the bits of the odd records' clusters; the
    // first write held only the system area and the bitmap itself.
    v.WriteCluster(bitmapLcn, bits);

    std::atomic<std::uint64_t> bitmapBytes = 0;
    auto open = [&] {
        return std::make_unique<ntfs::VolumeReader>(std::make_unique<CountingDevice>(
            v.Device(), v.ClusterOffset(bitmapLcn), v.ClusterOffset(bitmapLcn + 1), bitmapBytes));
    };
    std::string rows;
    ASSERT_TRUE(ParallelScan::Run(
        open, u"", 8,
        [](const ScanRow& row, std::string& out) { out += std::to_string(row.recoverable) + " "; },
        [&](const std::string& out, std::uint64_t, const std::vector<ntfs::RecordNumber>&, std::uint64_t, std::uint64_t) {
            rows += out;
            return true;
        },
        4));
    std::string want;
    // Even records keep a free cluster and count as 100, odd ones lost theirs and count as 0, so
    // the text starts with "100 0 ".
    for (ntfs::RecordNumber n = 16; n < g.mftRecords; ++n) want += n % 2 ? "0 " : "100 ";
    EXPECT_EQ(rows, want);
    // 1024 clusters take 128 bytes of bitmap. The counted range is the whole 512-byte cluster, so
    // a second read by another thread, or one running past the real size, would raise the sum.
    EXPECT_EQ(bitmapBytes.load(), g.clusters / 8) << "the bitmap's bytes, read once";
}

}  // namespace
}  // namespace recovery
