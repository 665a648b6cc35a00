/*
 * Reads the allocation bitmap once and answers how many clusters of a range are in use, and which.
 * Prepare runs Load a single time for all threads, and Index then builds running totals of used
 * clusters and of failed pieces, so that a range is answered by subtracting two totals. The public
 * queries go through Prepare first and then Readable, which refuses ranges outside the bitmap or
 * on pieces that failed. After loading, the shared tables are not written again; the one thing
 * queries change is an atomic tally.
 */
#include "recovery/ClusterBitmap.h"

#include "ntfs/MftRecord.h"
#include "ntfs/NonResidentAttribute.h"
#include "ntfs/VolumeReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace recovery {

namespace {
// $Bitmap's size is taken from its record: a hostile one could claim any size. No volume the
// reader accepts needs more than this (2^32 clusters of 2 MiB).
constexpr std::uint64_t maxBitmapBytes = std::uint64_t{1} << 29;
}  // namespace

ClusterBitmap::ClusterBitmap() = default;
ClusterBitmap::~ClusterBitmap() = default;

// An early return leaves bitCount_ at 0, so Readable refuses any range with clusters in it. The
// load counts as done even then and is not tried again.
void ClusterBitmap::Load(ntfs::VolumeReader& volume) {
    ntfs::MftRecord record(volume);
    record.attributeMask = ntfs::mask::recovery;
    if (!record.Load(ntfs::sysrec::bitmap) || !record.ParseAttributes()) return;
    ntfs::Attribute* bitmap = record.FindDataStream(nullptr);
    if (!bitmap) return;
    const std::uint64_t size = bitmap->GetDataSize(nullptr);
    if (size > maxBitmapBytes) return;
    bits_.resize(static_cast<std::size_t>(size));
    // One flag per piece, rounded up: 70000 bytes make two pieces, the second of 4464 bytes.
    std::vector<bool> unreadable(static_cast<std::size_t>((size + pieceBytes - 1) / pieceBytes), false);
    for (std::uint64_t offset = 0; offset < size; offset += pieceBytes) {
        const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceBytes, size - offset));
        std::uint32_t got = 0;
        // A failed or short read spoils its own piece alone; ranges on the other pieces can still
        // be answered.
        if (!bitmap->ReadData(offset, bits_.data() + offset, length, &got) || got != length)
            unreadable[static_cast<std::size_t>(offset / pieceBytes)] = true;
        bytesRead_ += length;
    }
    Index(unreadable);
}

void ClusterBitmap::Index(const std::vector<bool>& unreadable) {
    // Taken before the padding below, so that the added zeros do not pass for free clusters.
    bitCount_ = std::uint64_t{bits_.size()} * 8;
    // Pads to whole blocks of 128 bytes: 300 bytes become 384. Word can then read 8 bytes at a
    // time without running past the end.
    bits_.resize(static_cast<std::size_t>((bitCount_ + blockBits - 1) / blockBits * (blockBits / 8)), 0);
    // The extra entry holds the total, which UsedBefore needs when asked for the bit just past the
    // last block.
    usedBefore_.assign(static_cast<std::size_t>(bits_.size() / (blockBits / 8) + 1), 0);
    constexpr std::uint64_t wordsPerBlock = blockBits / 64;
    for (std::size_t b = 0; b + 1 < usedBefore_.size(); ++b) {
        std::uint64_t used = 0;
        for (std::uint64_t w = 0; w < wordsPerBlock; ++w)
            used += static_cast<std::uint64_t>(std::popcount(Word(b * wordsPerBlock + w)));
        usedBefore_[b + 1] = usedBefore_[b] + used;
    }
    failedBefore_.assign(unreadable.size() + 1, 0);
    // A running total, so that equal values at two places mean no failed piece between them.
    for (std::size_t p = 0; p < unreadable.size(); ++p) failedBefore_[p + 1] = failedBefore_[p] + unreadable[p];
}

std::uint64_t ClusterBitmap::Word(std::uint64_t i) const {
    std::uint64_t word = 0;
    const std::uint8_t* at = bits_.data() + i * 8;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, at, sizeof word);
    } else {
        // Starting from byte 7 leaves byte 0 lowest, the same order as the copy above gives on a
        // little-endian machine.
        for (int k = 7; k >= 0; --k) word = word << 8 | at[k];
    }
    return word;
}

// For bit 1100: the total before block 1, all of word 16, and the low 12 bits of word 17, which
// makes two words looked at.
std::uint64_t ClusterBitmap::UsedBefore(std::uint64_t bit) const {
    // The block's count, the whole words of the block before the bit, and the bits of its word.
    const std::uint64_t block = bit / blockBits;
    std::uint64_t used = usedBefore_[static_cast<std::size_t>(block)];
    const std::uint64_t word = bit / 64;
    std::uint64_t w = block * (blockBits / 64);
    for (; w < word; ++w) used += static_cast<std::uint64_t>(std::popcount(Word(w)));
    std::uint64_t looked = word - block * (blockBits / 64);
    // On a word boundary there is nothing left to add, and the word may lie past the end of bits_.
    if (bit % 64 != 0) {
        used += static_cast<std::uint64_t>(std::popcount(Word(word) & ((std::uint64_t{1} << (bit % 64)) - 1)));
        ++looked;
    }
    // Relaxed order is enough, as no other data depends on this tally.
    wordsCounted_.fetch_add(looked, std::memory_order_relaxed);
    return used;
}

bool ClusterBitmap::Readable(std::uint64_t lcn, std::uint64_t count) const {
    // Subtracting rather than adding keeps a huge count from wrapping past the check.
    if (lcn > bitCount_ || count > bitCount_ - lcn) return false;
    // Must come before the last piece is worked out, where lcn + count - 1 would wrap for an empty
    // range at 0.
    if (count == 0) return true;
    const std::uint64_t bitsPerPiece = std::uint64_t{pieceBytes} * 8;
    const auto first = static_cast<std::size_t>(lcn / bitsPerPiece);
    const auto last = static_cast<std::size_t>((lcn + count - 1) / bitsPerPiece);
    // A range over clusters 524287 and 524288 touches pieces 0 and 1, so it compares entries 2 and
    // 0.
    return failedBefore_[last + 1] == failedBefore_[first];
}

bool ClusterBitmap::CountUsed(std::uint64_t lcn, std::uint64_t count, std::uint64_t* used) const {
    // On failure *used is left as it was.
    if (!Readable(lcn, count)) return false;
    *used = count == 0 ? 0 : UsedBefore(lcn + count) - UsedBefore(lcn);
    return true;
}

bool ClusterBitmap::CountInUse(ntfs::VolumeReader& volume, std::uint64_t lcn, std::uint64_t count,
                               std::uint64_t* used) {
    Prepare(volume);
    return CountUsed(lcn, count, used);
}

void ClusterBitmap::Prepare(ntfs::VolumeReader& volume) {
    // Threads that arrive during the load wait for it to finish, and then see the filled tables.
    std::call_once(loaded_, [&] { Load(volume); });
}

bool ClusterBitmap::InUse(ntfs::VolumeReader& volume, std::uint64_t lcn, std::uint64_t count,
                          const std::function<void(std::uint64_t lcn, std::uint64_t count)>& span) {
    Prepare(volume);
    if (count == 0) return true;
    if (!Readable(lcn, count)) return false;
    std::uint64_t start = 0, length = 0;  // the stretch in use being gathered
    for (std::uint64_t bit = lcn, end = lcn + count; bit < end;) {
        // Whole free bytes, the usual case for a deleted file, are passed over at once.
        if (bit % 8 == 0 && bit + 8 <= end && bits_[bit / 8] == 0) {
            bit += 8;
        } else if ((bits_[bit / 8] >> (bit % 8)) & 1) {
            if (length == 0) start = bit;
            ++length;
            ++bit;
            // Skips the report below, so a stretch goes on growing across byte borders.
            continue;
        } else {
            ++bit;
        }
        // Reached on a free bit or byte, which closes the stretch: with 5 to 7 in use and 8 free,
        // span gets (5, 3).
        if (length != 0) span(start, length);
        length = 0;
    }
    // A stretch that runs up to the end of the range meets no free bit to close it.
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
        std::uint64_t used = 0;
        // One run that cannot be looked up makes the whole share unknown, rather than a figure for
        // part of the stream.
        if (!CountUsed(static_cast<std::uint64_t>(run.lcn), clusters, &used)) return -1;
        free += clusters - used;
    }
    if (total == 0) return 100;
    // Multiplied first, as free / total would be 0 for nearly any share. It rounds down, so 999 of
    // 1000 gives 99, and 100 means that all are free.
    return static_cast<int>(free * 100 / total);
}

}  // namespace recovery
