/*
 * Checks that a layer over a device which takes only whole, aligned sectors still serves reads at
 * any offset, length and buffer address. A strict in-memory device refuses every misaligned
 * request and can count the refusals. One test compares the bytes read through the layer with the
 * source; the other runs a whole volume scan bare and then through the layer, and compares the
 * number of listed rows and the refusals.
 */
#include "os/AlignedDevice.h"

#include "TestVolume.h"
#include "ntfs/VolumeReader.h"
#include "recovery/Scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace os {
namespace {

// A device that takes only what raw Windows handles take: offsets, counts and buffer addresses
// that are multiples of the sector size. Anything else fails, as ReadFile does there.
class SectorOnlyDevice final : public Device {
public:
    // `refused` (when given) counts the reads refused, beyond the device's life.
    SectorOnlyDevice(std::vector<unsigned char> bytes, std::size_t sector, int* refused = nullptr)
        : bytes_(std::move(bytes)), sector_(sector), refused_(refused) {}

    // Misaligned requests are counted in `refused_`; an aligned read past the end also fails but
    // leaves the count alone, so the counter speaks of alignment only.
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override {
        if (offset % sector_ != 0 || count % sector_ != 0 || reinterpret_cast<std::uintptr_t>(buffer) % sector_ != 0) {
            if (refused_) ++*refused_;
            return false;
        }
        // The offset is checked first so that the subtraction cannot wrap, and `offset + count` is
        // never formed, so it cannot overflow.
        if (offset > bytes_.size() || count > bytes_.size() - offset) return false;
        std::memcpy(buffer, bytes_.data() + offset, count);
        return true;
    }
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
    std::size_t sector_;
    int* refused_;
};

// The `i / 251` term breaks the 256-byte period of `i * 131`: byte 0 is 0 but byte 256 is 1, so
// data read from a wrong sector does not pass as the right one.
std::vector<unsigned char> Bytes(std::size_t size) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 131 + i / 251);
    return bytes;
}

TEST(AlignedDevice, ReadsAnyRangeInWholeSectors) {
    constexpr std::size_t kSize = 3 * AlignedDevice::kBouncePiece + 4096;
    const std::vector<unsigned char> bytes = Bytes(kSize);
    struct Case {
        std::uint64_t offset;
        std::size_t count;
        const char* what;
    };
    const Case cases[] = {
        {0, 512, "one aligned sector"},
        {4096, 101, "a tail shorter than a sector"},
        {511, 2, "across a sector boundary"},
        {1000, 70'000, "unaligned at both ends"},
        {kSize - 101, 101, "the last bytes of the device"},
        {7, AlignedDevice::kBouncePiece * 2 + 13, "longer than the bounce buffer"},
        {0, 0, "nothing"},
    };
    for (const std::size_t sector : {512u, 4096u}) {
        AlignedDevice device(std::make_unique<SectorOnlyDevice>(bytes, sector), sector);
        for (const Case& c : cases) {
            // The extra byte in front is a guard, and it keeps `out.data() + 1` a valid pointer
            // even for the case that reads nothing.
            std::vector<unsigned char> out(c.count + 1, 0xEE);
            // One byte in, so that the caller's buffer is never aligned itself.
            ASSERT_TRUE(device.ReadAt(c.offset, out.data() + 1, c.count)) << c.what << ", sector " << sector;
            EXPECT_EQ(std::memcmp(out.data() + 1, bytes.data() + c.offset, c.count), 0) << c.what;
            EXPECT_EQ(out[0], 0xEE) << c.what << ": nothing written before the buffer";
        }
        std::vector<unsigned char> out(600);
        EXPECT_FALSE(device.ReadAt(kSize - 100, out.data(), 200)) << "a read past the end fails";
    }
}

TEST(AlignedDevice, LetsTheReaderScanAVolumeThatTakesOnlyWholeSectors) {
    ntfs::test::Geometry g;
    g.mftRecords = 40;
    ntfs::test::TestVolume v(g);
    // Records 16, 19, 22 and so on to 37 are written: eight deleted files, the count expected
    // below.
    for (ntfs::RecordNumber n = 16; n < g.mftRecords; n += 3) {
        ntfs::test::Record r;
        r.flags = 0;  // deleted
        r.Add(ntfs::test::Resident(ntfs::attr::standardInformation, ntfs::test::StandardInfo(1, 2, 3, 0x20)))
            .Add(ntfs::test::Resident(ntfs::attr::fileName, ntfs::test::FileName(u"f.txt")))
            .Add(ntfs::test::Resident(ntfs::attr::data, ntfs::test::Pattern(40)));
        v.PutRecord(n, r);
    }
    const std::vector<unsigned char> bytes(v.bytes().begin(), v.bytes().end());
    // Gives -1 for a volume that doesn't open, which no count of rows can equal. Steps other than
    // `Listed` are passed over until `End`.
    auto Scan = [](std::unique_ptr<Device> device) {
        ntfs::VolumeReader volume(std::move(device));
        if (volume.status != ntfs::VolumeStatus::Ready) return -1;
        recovery::Scanner scanner(volume, u"*");
        recovery::ScanRow row;
        int listed = 0;
        for (recovery::Scanner::Step step; (step = scanner.Next(row)) != recovery::Scanner::Step::End;)
            if (step == recovery::Scanner::Step::Listed) ++listed;
        return listed;
    };
    const int expected = Scan(v.Device());
    ASSERT_EQ(expected, 8);

    // The reader alone asks for what such a device refuses; through the layer it never does.
    int refusedBare = 0, refusedAligned = 0;
    // The result is dropped, since only the refusals matter here.
    Scan(std::make_unique<SectorOnlyDevice>(bytes, 512, &refusedBare));
    EXPECT_GT(refusedBare, 0);
    EXPECT_EQ(Scan(std::make_unique<AlignedDevice>(std::make_unique<SectorOnlyDevice>(bytes, 512, &refusedAligned), 512)),
              expected);
    EXPECT_EQ(refusedAligned, 0);
}

}  // namespace
}  // namespace os
