#include "recovery/ParallelScan.h"

#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "os/Utf16.h"
#include "recovery/Scanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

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
        r.flags = n % 3 == 0 ? 0 : ntfs::record::inUse;
        const std::u16string name = u"file" + os::Utf16::FromUtf8(std::to_string(n)) + u".txt";
        r.Add(Resident(attr::standardInformation, ntfs::test::StandardInfo(1, 2, 3, 0x20)))
            .Add(Resident(attr::fileName, ntfs::test::FileName(name)))
            .Add(Resident(attr::data, ntfs::test::Pattern(40)));
        v.PutRecord(n, r);
    }
    return v;
}

void Line(const ScanRow& row, std::string& out) { out += std::to_string(row.record) + " " + os::Utf16::ToUtf8(row.name) + "\n"; }

TEST(ParallelScan, DeliversWhatOneScanListsInRecordOrder) {
    const ntfs::test::TestVolume v = Volume();
    auto open = [&v] { return std::make_unique<ntfs::VolumeReader>(v.Device()); };

    std::string serial;
    auto volume = open();
    Scanner scanner(*volume, u"*.txt");
    ScanRow row;
    for (Scanner::Step step; (step = scanner.Next(row)) != Scanner::Step::End;)
        if (step == Scanner::Step::Listed) Line(row, serial);
    ASSERT_FALSE(serial.empty());

    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        std::string parallel;
        std::uint64_t rows = 0, lastDone = 0;
        ASSERT_TRUE(ParallelScan::Run(
            open, u"*.txt", threads, Line,
            [&](const std::string& out, std::uint64_t n, const std::vector<ntfs::RecordNumber>& unreadable,
                std::uint64_t done, std::uint64_t total) {
                EXPECT_TRUE(unreadable.empty());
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

}  // namespace
}  // namespace recovery
