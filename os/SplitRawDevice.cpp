/*
 * Presents several files, read end to end, as one device. Open adds up the file sizes to give each
 * piece its start in the image, and the list stays as it is from then on. ReadAt, ReadOnce, Fetch
 * and Cached rely on Each, which splits a range at the piece borders and passes the parts on in
 * order. A read that leaves the image fails, while Fetch clips its range to the end.
 */
#include "os/SplitRawDevice.h"

#include <algorithm>
#include <cstring>

namespace os {

std::unique_ptr<SplitRawDevice> SplitRawDevice::Open(const std::vector<std::string>& paths, std::string* why) {
    std::vector<Piece> pieces;
    std::uint64_t size = 0;
    for (const std::string& path : paths) {
        int error = 0;
        auto file = FileDevice::Open(path, 0, 0, &error);
        if (!file) {
            *why = "piece " + path + ": " + std::strerror(error);
            return nullptr;
        }
        if (file->Size() == 0) {
            *why = "piece " + path + " is empty";
            return nullptr;
        }
        // Taken before the move, which leaves file null. The running total is this piece's start:
        // files of 100 and 50 bytes start at 0 and 100.
        const std::uint64_t bytes = file->Size();
        pieces.push_back({size, std::move(file)});
        size += bytes;
    }
    return std::unique_ptr<SplitRawDevice>(new SplitRawDevice(std::move(pieces), size));
}

// Steps back one from the first piece that starts after the offset, so the offset must lie within
// the image.
std::size_t SplitRawDevice::PieceAt(std::uint64_t offset) const {
    auto after = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                  [](std::uint64_t at, const Piece& p) { return at < p.start; });
    return static_cast<std::size_t>(after - pieces_.begin()) - 1;
}

template <typename Read>
bool SplitRawDevice::Each(std::uint64_t offset, std::uint64_t count, Read&& read) const {
    // Compares with the room left, because offset + count could wrap round.
    if (offset > size_ || count > size_ - offset) return false;
    // With pieces of 100 and 50 bytes, 20 bytes at 90 become 10 at 90 in the first piece and 10 at
    // 0 in the second. An empty range skips the lookup, as its offset may be the image's end.
    for (std::size_t i = count == 0 ? 0 : PieceAt(offset); count > 0; ++i) {
        const Piece& piece = pieces_[i];
        const std::uint64_t inside = offset - piece.start;
        const std::uint64_t bytes = std::min(count, piece.file->Size() - inside);
        if (!read(*piece.file, inside, bytes)) return false;
        offset += bytes;
        count -= bytes;
    }
    return true;
}

bool SplitRawDevice::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    return Each(offset, count, [&out](FileDevice& file, std::uint64_t at, std::uint64_t bytes) {
        const bool ok = file.ReadAt(at, out, static_cast<std::size_t>(bytes));
        out += bytes;
        return ok;
    });
}

bool SplitRawDevice::ReadOnce(std::uint64_t offset, void* buffer, std::size_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    return Each(offset, count, [&out](FileDevice& file, std::uint64_t at, std::uint64_t bytes) {
        const bool ok = file.ReadOnce(at, out, static_cast<std::size_t>(bytes));
        out += bytes;
        return ok;
    });
}

bool SplitRawDevice::Fetch(std::uint64_t offset, std::uint64_t count, const Fetched& fetched) {
    if (offset >= size_) return true;
    count = std::min(count, size_ - offset);
    std::uint64_t before = 0;  // bytes of the earlier pieces, told already
    bool going = true;
    const bool read = Each(offset, count, [&](FileDevice& file, std::uint64_t at, std::uint64_t bytes) {
        const bool ok = file.Fetch(at, bytes, [&](std::uint64_t done) { return going = fetched(before + done); });
        before += bytes;
        return ok && going;
    });
    // A stop asked for by the callback also ends Each with false, but it is no failure.
    return read || !going;
}

bool SplitRawDevice::Cached(std::uint64_t offset, std::uint64_t count) const {
    return Each(offset, count,
                [](const FileDevice& file, std::uint64_t at, std::uint64_t bytes) { return file.Cached(at, bytes); });
}

}  // namespace os
