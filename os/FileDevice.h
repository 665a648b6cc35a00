#pragma once

#include "os/Device.h"
#include "os/NativeHandle.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// A window [offset, offset + length) of a file or block device, opened read-only. A read that is
// interrupted (EINTR) is tried again, a bounded number of times in a row, then fails as any
// unreadable part does. One thread at a time: the read-ahead blocks are shared state.
class FileDevice final : public Device {
public:
    static constexpr std::size_t kDefaultReadAheadBlock = std::size_t{256} * 1024;
    static constexpr std::size_t kReadAheadBlocks = 4;
    static constexpr std::size_t kReadAheadMaxRead = std::size_t{64} * 1024;  // larger reads go straight through
    static constexpr std::size_t kFetchPiece = std::size_t{4} * 1024 * 1024;

    ~FileDevice() override;
    FileDevice(const FileDevice&) = delete;
    FileDevice& operator=(const FileDevice&) = delete;

    // Opens `path` read-only (on Windows sharing reads and writes, as a mounted volume needs). A
    // `length` of 0 means "to the end of the source". Returns null on failure and stores the errno
    // (or EINVAL for a window outside the source) in *error.
    static std::unique_ptr<FileDevice> Open(const std::string& path, std::uint64_t offset, std::uint64_t length,
                                            int* error);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    // Straight from the source, whatever its size, and starts no read-ahead.
    bool ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) override;
    // In reads of kFetchPiece; pieces wholly in the page cache when it starts are passed over.
    bool Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) override;
    // By the page cache, without reading.
    bool Cached(std::uint64_t offset, std::uint64_t count) const override;
    std::uint64_t Size() const override { return length_; }
    const std::string& Path() const { return path_; }

    // Which block device the source is, where the system numbers them (Linux): equal for the same
    // device, an identity only; 0 for a file, and on Windows.
    std::uint64_t DeviceNumber() const { return deviceNumber_; }

    // Read-ahead for runs of small reads, such as file records one after another: a read
    // shorter than kReadAheadMaxRead (and than a block) that carries on where an earlier one
    // ended fetches the whole aligned block of `blockBytes` around it into one of
    // kReadAheadBlocks slots, and later reads inside cached blocks are copied from there.
    // Reads elsewhere go straight to the source, so random access costs no more than without.
    // A block that cannot be read whole is bypassed, so a bad sector near a good record never
    // fails it. 0 turns read-ahead off; on by default with kDefaultReadAheadBlock.
    void SetReadAhead(std::size_t blockBytes);
    // Forgets the cached blocks, for a source that may have changed underneath.
    void DropReadAhead();

    // Reads served by this device, and reads made from the source: for measurements.
    std::uint64_t ReadCalls() const { return readCalls_; }
    std::uint64_t SourceReads() const { return sourceReads_; }
    std::uint64_t SourceBytes() const { return sourceBytes_; }

private:
    struct Block {
        std::uint64_t start = 0;  // absolute offset in the source
        std::size_t size = 0;     // 0: empty slot
        std::uint64_t lastUse = 0;
        std::vector<unsigned char> bytes;
    };

    FileDevice(NativeHandle fd, std::string path, std::uint64_t base, std::uint64_t length, std::uint64_t deviceNumber);
    // Size in bytes of a whole file or block device, or -1 with errno set.
    static std::int64_t SourceSize(NativeHandle fd);
    // Where a piece ends that starts at `at` (absolute): on the source's grid of kFetchPiece, or at `end`.
    static std::uint64_t PieceEnd(std::uint64_t at, std::uint64_t end);
    // Whether every page of [at, end) of the source is in the page cache; false where the
    // kernel cannot say, which is only slower.
    bool AllCached(std::uint64_t at, std::uint64_t end) const;
    bool ReadSource(std::uint64_t at, unsigned char* out, std::size_t count);
    // Reads `count` bytes at `at` of the source without touching any counter or the read-ahead,
    // so that Fetch may run beside the reading thread.
    bool ReadPiece(std::uint64_t at, unsigned char* out, std::size_t count) const;
    bool ReadCached(std::uint64_t at, unsigned char* out, std::size_t count);
    const Block* BlockFor(std::uint64_t at);

    NativeHandle fd_;
    std::size_t sectorBytes_ = 1;  // what every source offset and count must be a multiple of
    std::string path_;
    std::uint64_t base_;
    std::uint64_t length_;
    std::uint64_t deviceNumber_;
    std::size_t blockBytes_ = 0;
    std::vector<Block> blocks_;
    std::uint64_t useClock_ = 0;
    std::uint64_t failedBlock_ = UINT64_MAX;  // start of the last block that did not read whole
    std::uint64_t lastEnd_ = UINT64_MAX;      // where the previous read ended, in the source
    std::uint64_t readCalls_ = 0;
    std::uint64_t sourceReads_ = 0;
    std::uint64_t sourceBytes_ = 0;
};

}  // namespace os
