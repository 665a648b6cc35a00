#include "recovery/RecoveryPool.h"

#include "CraftedFiles.h"
#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "os/OutputFolder.h"
#include "os/Utf16.h"
#include "recovery/RecoveryPlan.h"
#include "os/FileNameRules.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>
#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace recovery {
namespace {

using namespace recovery::test;
namespace fs = std::filesystem;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A source whose files' clusters all say they are cached, and whose fetches hold the reader up
// until the workers have read `expected` pieces of file data (or ten seconds have passed).
struct HeldFetch {
    std::mutex mutex;
    std::condition_variable read;
    std::size_t reads = 0;
    std::size_t expected = 0;
    bool timedOut = false;
};

// Notes where reads of file data land (past the MFT), across every volume opened on it, and
// where fetches into the cache do, all in one sequence ("f" and then offset:count for a fetch).
class DataReads final : public os::Device {
public:
    DataReads(std::unique_ptr<os::Device> inner, std::uint64_t from, std::vector<std::uint64_t>& reads,
              std::vector<std::string>& sequence, std::mutex& mutex, HeldFetch* held)
        : inner_(std::move(inner)), from_(from), reads_(reads), sequence_(sequence), mutex_(mutex), held_(held) {}
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset >= from_) {
            std::lock_guard lock(mutex_);
            reads_.push_back(offset);
            sequence_.push_back(std::to_string(offset));
        }
        if (held_ && offset >= from_) {
            std::lock_guard lock(held_->mutex);
            ++held_->reads;
            held_->read.notify_all();
        }
        return inner_->ReadAt(offset, buffer, count);
    }
    bool Cached(std::uint64_t, std::uint64_t) const override { return held_ != nullptr; }
    bool Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) override {
        if (offset >= from_) {
            std::lock_guard lock(mutex_);
            sequence_.push_back("f" + std::to_string(offset) + ":" + std::to_string(count));
        }
        if (held_ && offset >= from_) {
            std::unique_lock lock(held_->mutex);
            if (!held_->read.wait_for(lock, std::chrono::seconds(10), [&] { return held_->reads >= held_->expected; }))
                held_->timedOut = true;
        }
        return inner_->Fetch(offset, count, fetched);
    }
    std::uint64_t Size() const override { return inner_->Size(); }

private:
    std::unique_ptr<os::Device> inner_;
    std::uint64_t from_;
    std::vector<std::uint64_t>& reads_;
    std::vector<std::string>& sequence_;
    std::mutex& mutex_;
    HeldFetch* held_;
};

// Each file's report as "record name -> file outcome", in the order reported.
class Reports final : public RecoveryPool::Listener {
public:
    explicit Reports(std::vector<std::string>& lines) : lines_(lines) {}
    void Report(const ScanRow& row, const RecoveryPlace&, const RecoveryResult& result) override {
        lines_.push_back(std::to_string(row.record) + " " + os::Utf16::ToUtf8(row.name) + " -> " + result.fileName +
                         " " + std::to_string(static_cast<int>(result.outcome)));
    }

private:
    std::vector<std::string>& lines_;
};

class RecoveryPoolTest : public testing::Test {
protected:
    // 40 deleted files of 700 bytes in records 16 to 55, each in two clusters of its own that lie
    // in the reverse order of the records; names repeat every seven records.
    RecoveryPoolTest() : volume(Geometry()) {
        PutBitmap(volume, 2, {});  // between the boot sector and the MFT
        for (ntfs::RecordNumber r = first; r < end; ++r) {
            const std::uint64_t lcn = volume.FirstDataLcn() + 2 * (end - 1 - r);
            const Bytes content = ntfs::test::Pattern(700, static_cast<std::uint8_t>(r));
            volume.WriteCluster(lcn, Bytes(content.begin(), content.begin() + C));
            Bytes tail(content.begin() + C, content.end());
            tail.resize(C);
            volume.WriteCluster(lcn + 1, tail);
            const std::u16string name = u"f" + os::Utf16::FromUtf8(std::to_string(r % 7)) + u".bin";
            volume.PutRecord(r, Deleted(name, {ntfs::test::NonResident(
                                                  {.runList = ntfs::test::RunList({{2, static_cast<std::int64_t>(lcn)}}),
                                                   .lastVcn = 1,
                                                   .allocatedSize = 2 * C,
                                                   .realSize = 700})}));
        }
    }
    static ntfs::test::Geometry Geometry() {
        ntfs::test::Geometry g;
        g.mftRecords = 64;
        g.clusters = 1024;
        return g;
    }

    // One run into a fresh folder: each file's report as "record name -> file outcome", in the
    // order reported, and the files written with their bytes.
    struct Run {
        std::vector<std::string> reports;
        std::map<std::string, std::string> files;
        std::vector<std::uint64_t> dataReads;
        std::vector<std::string> sequence;  // data reads and fetches, as DataReads notes them
    };
    Run RunPool(const RecoveryPool::Options& options, HeldFetch* held = nullptr) {
        Run run;
        const std::string out = scratch / ("out" + std::to_string(runs++));
        fs::create_directory(out);
        int error = 0;
        std::unique_ptr<os::OutputFolder> folder = os::OutputFolder::Open(out, &error);
        EXPECT_TRUE(folder) << error;
        RecoveryPlan plan([&folder](const std::string& path) { return folder->Holds(path); });
        std::mutex mutex;
        auto open = [&] {
            return std::make_unique<ntfs::VolumeReader>(
                std::make_unique<DataReads>(volume.Device(), volume.ClusterOffset(volume.FirstDataLcn()), run.dataReads, run.sequence, mutex, held));
        };
        Reports reports(run.reports);
        EXPECT_TRUE(RecoveryPool::Run(open, *folder, u"*", plan, options, reports));
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.is_regular_file())
                run.files[entry.path().filename().string()] = scratch.Read((fs::path(out).filename() / entry.path().filename()).string());
        return run;
    }

    static constexpr ntfs::RecordNumber first = 16, end = 56;
    ntfs::test::TestVolume volume;
    os::test::ScratchDir scratch;
    int runs = 0;
};

TEST_F(RecoveryPoolTest, ManyWorkersGiveWhatOneGives) {
    RecoveryPool::Options one;
    one.chunk = 4;
    const Run serial = RunPool(one);
    ASSERT_EQ(serial.reports.size(), end - first);
    EXPECT_EQ(serial.reports.front(), "16 f2.bin -> f2.bin 0");
    EXPECT_EQ(serial.reports[7], "23 f2.bin -> f2 (2).bin 0");  // numbered in record order
    ASSERT_EQ(serial.files.size(), end - first);
    EXPECT_EQ(serial.files.at("f2 (2).bin"), Text(ntfs::test::Pattern(700, 23)));
    for (unsigned workers : {2u, 3u, 8u}) {
        SCOPED_TRACE(workers);
        RecoveryPool::Options many = one;
        many.workers = workers;
        const Run parallel = RunPool(many);
        EXPECT_EQ(parallel.reports, serial.reports);
        EXPECT_EQ(parallel.files, serial.files);
    }
}

TEST_F(RecoveryPoolTest, DiskOrderReadsFilesInClusterOrder) {
    RecoveryPool::Options options;
    options.chunk = 64;  // every file in one chunk
    const Run recordOrder = RunPool(options);
    options.diskOrder = true;
    const Run diskOrder = RunPool(options);
    EXPECT_EQ(diskOrder.reports, recordOrder.reports) << "reported in record order all the same";
    EXPECT_EQ(diskOrder.files, recordOrder.files);
    ASSERT_EQ(diskOrder.dataReads.size(), end - first);
    EXPECT_TRUE(std::is_sorted(diskOrder.dataReads.begin(), diskOrder.dataReads.end()));
    EXPECT_TRUE(std::is_sorted(recordOrder.dataReads.rbegin(), recordOrder.dataReads.rend()));
}

// With several workers in disk order, one thread fetches the files in the order of their
// clusters, chunk after chunk, and each file is read only once fetched.
TEST_F(RecoveryPoolTest, DiskOrderFetchesInClusterOrderAheadOfManyWorkers) {
    RecoveryPool::Options options;
    options.chunk = 16;  // three chunks of files
    const Run recordOrder = RunPool(options);
    options.diskOrder = true;
    options.workers = 4;
    const Run diskOrder = RunPool(options);
    EXPECT_EQ(diskOrder.reports, recordOrder.reports);
    EXPECT_EQ(diskOrder.files, recordOrder.files);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> fetched;  // [begin, end) in the order fetched
    for (const std::string& step : diskOrder.sequence) {
        const std::uint64_t at = std::stoull(step.substr(step.front() == 'f' ? 1 : 0));
        if (step.front() == 'f') {
            fetched.emplace_back(at, at + std::stoull(step.substr(step.find(':') + 1)));
            continue;
        }
        EXPECT_TRUE(std::any_of(fetched.begin(), fetched.end(), [at](const auto& r) { return r.first <= at && at < r.second; }))
            << "read at " << at << " before it was fetched";
    }
    // The files of records 16-31 lie highest on the volume, those of 48-55 lowest; within a chunk
    // its files, in disk order, lie side by side: one read each.
    ASSERT_EQ(fetched.size(), 3u);
    EXPECT_GT(fetched[0].first, fetched[1].first);
    EXPECT_GT(fetched[1].first, fetched[2].first);
    EXPECT_EQ(fetched[0].second - fetched[0].first, 16 * 2 * C);
    EXPECT_EQ(fetched[2].second - fetched[2].first, 8 * 2 * C);
}

// In disk order a file whose clusters are in the cache already is copied at once: the workers
// do not wait for the reader to come to it.
TEST_F(RecoveryPoolTest, DiskOrderCopiesCachedFilesWithoutWaitingForTheReader) {
    RecoveryPool::Options options;
    options.chunk = 16;
    const Run recordOrder = RunPool(options);
    options.diskOrder = true;
    options.workers = 4;
    HeldFetch held;
    held.expected = end - first;
    const Run diskOrder = RunPool(options, &held);
    EXPECT_FALSE(held.timedOut) << "the workers waited for the reader";
    EXPECT_EQ(diskOrder.reports, recordOrder.reports);
    EXPECT_EQ(diskOrder.files, recordOrder.files);
}

// With the folders kept, a stored name holding '/' is one folder or file name all the same: it
// made folders that never existed ("_..", "up", "_.." ...) and put the file among them.
TEST_F(RecoveryPoolTest, ANameHoldingASlashIsOneFolderOrFile) {
    Record folder;
    folder.flags = ntfs::record::directory;  // deleted, as its files
    folder.Add(Info()).Add(ntfs::test::Resident(ntfs::attr::fileName, ntfs::test::FileName(u"../../up", 1, 5)));
    volume.PutRecord(60, folder);
    Record file = Deleted(u"x", {ntfs::test::Resident(ntfs::attr::data, ntfs::test::Pattern(30, 7))});
    file.attributes[1] = ntfs::test::Resident(ntfs::attr::fileName,
                                              ntfs::test::FileName(u"../../x", 1, 60 | std::uint64_t{1} << 48));
    volume.PutRecord(61, file);
    RecoveryPool::Options options;
    options.keepFolders = true;
    options.scan.paths = true;
    RunPool(options);
    std::set<std::string> made;
    const fs::path out = scratch / "out0";
    for (const auto& entry : fs::recursive_directory_iterator(out))
        if (entry.path().filename().string().rfind("f", 0) != 0) made.insert(fs::relative(entry.path(), out).generic_string());
    EXPECT_EQ(made, (std::set<std::string>{".._.._up", ".._.._up/.._.._x"}));
    EXPECT_EQ(scratch.Read("out0/.._.._up/.._.._x"), Text(ntfs::test::Pattern(30, 7)));
}

#if defined(__linux__)
// As nobody, limited to three threads (this one and two workers of four), recovers every file
// into `out`, a record a chunk: 0 when the run ends with the error of the next worker's start.
int RecoverWithThreeThreads(const ntfs::test::TestVolume& volume, const std::string& out) {
    ::alarm(20);  // a hang fails
    const rlimit threads{3, 3};
    if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &threads) != 0) return 3;
    int error = 0;
    const std::unique_ptr<os::OutputFolder> folder = os::OutputFolder::Open(out, &error);
    if (!folder) return 4;
    RecoveryPlan plan([&folder](const std::string& path) { return folder->Holds(path); });
    RecoveryPool::Options options;
    options.workers = 4;
    options.chunk = 1;
    std::vector<std::string> lines;
    Reports reports(lines);
    try {
        RecoveryPool::Run([&volume] { return std::make_unique<ntfs::VolumeReader>(volume.Device()); }, *folder, u"*",
                          plan, options, reports);
    } catch (const std::system_error&) {
        return 0;
    }
    return 5;  // every thread started: the limit did not hold
}

// Some workers start and the next cannot (a user's limit on processes, which root is not held
// to, hence nobody): the error goes up to the caller once those started have stopped. They used
// to take chunks up to the window and wait for names that never came, and the run hung.
TEST_F(RecoveryPoolTest, AThreadThatCannotStartEndsTheRunWithItsError) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become nobody";
    const std::string out = scratch / "nobody";
    fs::create_directory(out);
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    ::chmod(fs::path(out).parent_path().c_str(), 0755);
    // A child of its own, started afresh: one forked from here may inherit a lock that a
    // thread of an earlier test held.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(RecoverWithThreeThreads(volume, out)), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace recovery
