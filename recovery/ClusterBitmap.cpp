#include "recovery/ClusterBitmap.h"

#include "ntfs/MftRecord.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"

#include <algorithm>
#include <bit>

namespace recovery {

namespace {
// $Bitmap's size is taken from its record: a hostile one could claim any size. No volume the
// reader accepts needs more than this (2^32 clusters of 2 MiB).
constexpr std::uint64_t maxBitmapBytes = std::uint64_t{1} << 29;
}  // namespace

ClusterBitmap::ClusterBitmap() = default;
ClusterBitmap::~ClusterBitmap() = default;

void ClusterBitmap::Load(ntfs::VolumeReader& volume) {
    ntfs::MftRecord record(volume);
    record.attributeMask = ntfs::mask::recovery;
    if (!record.Load(ntfs::sysrec::bitmap) || !record.ParseAttributes()) return;
    ntfs::Attribute* bitmap = record.FindDataStream(nullptr);
    if (!bitmap) return;
    const std::uint64_t size = bitmap->GetDataSize(nullptr);
    if (size > maxBitmapBytes) return;
    bits_.resize(static_cast<std::size_t>(size));
    unreadable_.assign(static_cast<std::size_t>((size + pieceBytes - 1) / pieceBytes), false);
    for (std::uint64_t offset = 0; offset < size; offset += pieceBytes) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceBytes, size - offset));
        std::uint32_t got = 0;
        if (!bitmap->ReadData(offset, bits_.data() + offset, length, &got) || got != length)
            unreadable_[static_cast<std::size_t>(offset / pieceBytes)] = true;
        bytesRead_ += length;
    }
}

bool ClusterBitmap::CountFree(std::uint64_t lcn, std::uint64_t count, std::uint64_t* free) const {
    const std::uint64_t bits = std::uint64_t{bits_.size()} * 8;
    if (lcn > bits || count > bits - lcn) return false;
    const std::uint64_t bitsPerPiece = std::uint64_t{pieceBytes} * 8;
    for (std::uint64_t p = lcn / bitsPerPiece; count != 0 && p <= (lcn + count - 1) / bitsPerPiece; ++p)
        if (unreadable_[static_cast<std::size_t>(p)]) return false;
    std::uint64_t bit = lcn;
    const std::uint64_t end = lcn + count;
    // Bit by bit to the next byte boundary, then whole bytes.
    for (; bit < end && bit % 8 != 0; ++bit) *free += !((bits_[bit / 8] >> (bit % 8)) & 1);
    for (; bit + 8 <= end; bit += 8)
        *free += static_cast<std::uint64_t>(8 - std::popcount(static_cast<unsigned>(bits_[bit / 8])));
    for (; bit < end; ++bit) *free += !((bits_[bit / 8] >> (bit % 8)) & 1);
    return true;
}

void ClusterBitmap::Prepare(ntfs::VolumeReader& volume) {
    std::call_once(loaded_, [&] { Load(volume); });
}

bool ClusterBitmap::InUse(ntfs::VolumeReader& volume, std::uint64_t lcn, std::uint64_t count,
                          const std::function<void(std::uint64_t lcn, std::uint64_t count)>& span) {
    Prepare(volume);
    const std::uint64_t bits = std::uint64_t{bits_.size()} * 8;
    if (count == 0) return true;
    if (lcn > bits || count > bits - lcn) return false;
    const std::uint64_t bitsPerPiece = std::uint64_t{pieceBytes} * 8;
    for (std::uint64_t p = lcn / bitsPerPiece; p <= (lcn + count - 1) / bitsPerPiece; ++p)
        if (unreadable_[static_cast<std::size_t>(p)]) return false;
    std::uint64_t start = 0, length = 0;  // the stretch in use being gathered
    for (std::uint64_t bit = lcn, end = lcn + count; bit < end;) {
        // Whole free bytes, the usual case for a deleted file, are passed over at once.
        if (bit % 8 == 0 && bit + 8 <= end && bits_[bit / 8] == 0) {
            bit += 8;
        } else if ((bits_[bit / 8] >> (bit % 8)) & 1) {
            if (length == 0) start = bit;
            ++length;
            ++bit;
            continue;
        } else {
            ++bit;
        }
        if (length != 0) span(start, length);
        length = 0;
    }
    if (length != 0) span(start, length);
    return true;
}

int ClusterBitmap::FreeShare(ntfs::VolumeReader& volume, ntfs::Attribute& stream) {
    ntfs::NonResidentAttribute* runs = stream.AsNonResident();
    if (!runs) return 100;
    Prepare(volume);
    const std::uint64_t held = runs->InitializedClusters();
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    for (std::size_t i = 0; i < runs->runs.Count(); ++i) {
        const ntfs::DataRun& run = *runs->runs.At(i);
        const std::uint64_t clusters = run.ClustersBelow(held);  // past it, zeros whoever holds them
        if (clusters == 0) continue;
        total += clusters;
        if (!CountFree(static_cast<std::uint64_t>(run.lcn), clusters, &free)) return -1;
    }
    if (total == 0) return 100;
    return static_cast<int>(free * 100 / total);
}

}  // namespace recovery
