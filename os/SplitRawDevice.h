#pragma once

#include "os/Device.h"
#include "os/FileDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace os {

// A raw image cut into pieces, as split(1) and imagers cut them: image.001, image.002, … or
// imageaa, imageab, … read one after another as one device. One thread at a time.
class SplitRawDevice final : public Device {
public:
    // Opens every piece (as SplitRawNames::Pieces names them); null with *why set (naming the
    // piece) when one cannot be opened.
    static std::unique_ptr<SplitRawDevice> Open(const std::vector<std::string>& pieces, std::string* why);

    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    bool ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) override;
    bool Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) override;
    bool Cached(std::uint64_t offset, std::uint64_t count) const override;
    std::uint64_t Size() const override { return size_; }

private:
    struct Piece {
        std::uint64_t start;  // in the whole image
        std::unique_ptr<FileDevice> file;
    };
    explicit SplitRawDevice(std::vector<Piece> pieces, std::uint64_t size) : pieces_(std::move(pieces)), size_(size) {}
    // The index of the piece holding byte `offset`.
    std::size_t PieceAt(std::uint64_t offset) const;
    // Calls `read(piece, offset in it, bytes)` for each piece the range covers, in order; false
    // when the range leaves the image or a call fails.
    template <typename Read>
    bool Each(std::uint64_t offset, std::uint64_t count, Read&& read) const;

    std::vector<Piece> pieces_;
    std::uint64_t size_;
};

}  // namespace os
