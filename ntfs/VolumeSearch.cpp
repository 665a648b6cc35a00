#include "ntfs/VolumeSearch.h"

#include "ntfs/ByteView.h"
#include "os/Device.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace ntfs {

namespace {

constexpr std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();

// The record with its update sequence put back, for comparing two copies written at different
// times; its header has been checked.
void Unprotect(std::vector<std::uint8_t>& r) {
    const ByteView bytes(r.data(), r.size());
    const std::size_t usaAt = bytes.U16(record::updateSequenceOffset);
    const std::size_t strides = r.size() / record::fixupStride;
    for (std::size_t i = 1; i <= strides; ++i) {
        const std::uint16_t word = bytes.U16(usaAt + 2 * i);
        r[i * record::fixupStride - 2] = static_cast<std::uint8_t>(word);
        r[i * record::fixupStride - 1] = static_cast<std::uint8_t>(word >> 8);
    }
}

// Where the attributes of the record end: after its end marker, or where a length cannot be right.
std::size_t AttributesEnd(const std::vector<std::uint8_t>& r) {
    const ByteView bytes(r.data(), r.size());
    std::size_t at = bytes.U16(record::firstAttributeOffset);
    while (bytes.Has(at, 4)) {
        if (bytes.U32(at + attr::typeOffset) == attr::end) return at + 4;
        const std::uint32_t length = bytes.U32(at + attr::lengthOffset);
        if (length < attr::commonHeaderSize || !bytes.Has(at, length)) break;
        at += length;
    }
    return std::min(at, r.size());
}

// Whether two sound copies of a record say the same: their attributes, byte for byte (the
// headers' log sequence and update sequence numbers may differ between writes).
bool SameAttributes(std::vector<std::uint8_t>& a, std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return false;
    Unprotect(a);
    Unprotect(b);
    const std::size_t first = ByteView(a.data(), a.size()).U16(record::firstAttributeOffset);
    if (first != ByteView(b.data(), b.size()).U16(record::firstAttributeOffset)) return false;
    const std::size_t end = AttributesEnd(a);
    return end == AttributesEnd(b) && first <= end &&
           std::equal(a.begin() + static_cast<std::ptrdiff_t>(first), a.begin() + static_cast<std::ptrdiff_t>(end),
                      b.begin() + static_cast<std::ptrdiff_t>(first));
}

std::uint64_t VolumeBytes(const BootGeometry& g) {
    if (g.totalSectors >= maxBytes / g.sectorSize) return maxBytes;
    return (g.totalSectors + 1) * g.sectorSize;
}

}  // namespace

bool SamePlace(const BootGeometry& a, const BootGeometry& b) {
    return a.sectorSize == b.sectorSize && a.clusterSize == b.clusterSize && a.fileRecordSize == b.fileRecordSize &&
           a.mftOffset == b.mftOffset && a.mirrorOffset == b.mirrorOffset && a.totalSectors == b.totalSectors;
}

bool VolumeSearch::IsBootSector(const std::uint8_t* sector, BootGeometry* g) {
    if (std::memcmp(sector + boot::oemIdOffset, "NTFS    ", 8) != 0) return false;
    *g = ParseBootGeometry(sector);
    return g->ok && g->totalSectors != 0;
}

bool VolumeSearch::BootAt(std::uint64_t at, BootGeometry* g) {
    std::uint8_t sector[boot::size];
    return at <= disk_.Size() && disk_.Size() - at >= sizeof sector && disk_.ReadAt(at, sector, sizeof sector) &&
           IsBootSector(sector, g);
}

bool VolumeSearch::ReadRecord(std::uint64_t at, std::uint32_t size, std::vector<std::uint8_t>* out) {
    if (at > disk_.Size() || disk_.Size() - at < size) return false;
    // Most candidates fail on the signature: only its sector is read for them.
    out->resize(std::min<std::size_t>(size, boot::size));
    if (!disk_.ReadAt(at, out->data(), out->size()) ||
        ByteView(out->data(), out->size()).U32(record::signatureOffset) != record::signature)
        return false;
    out->resize(size);
    return disk_.ReadAt(at, out->data(), out->size()) &&
           CheckRecordHeader(out->data(), out->size()) == RecordFault::None;
}

bool VolumeSearch::ChecksOut(std::uint64_t start, const BootGeometry& g) {
    if (g.mftOffset > maxBytes - start) return false;
    if (!ReadRecord(start + g.mftOffset, g.fileRecordSize, &record_)) return false;
    if (!(ByteView(record_.data(), record_.size()).U16(record::flagsOffset) & record::inUse)) return false;
    // A mirror that does not read as a record is damaged, not a contradiction.
    if (g.mirrorOffset == 0 || g.mirrorOffset == g.mftOffset || g.mirrorOffset > maxBytes - start ||
        !ReadRecord(start + g.mirrorOffset, g.fileRecordSize, &mirror_))
        return true;
    return SameAttributes(record_, mirror_);
}

void VolumeSearch::Add(FoundVolume volume) {
    if (found_.size() >= kMaxFound) {
        ++leftOut_;
        return;
    }
    found_.push_back(volume);
}

void VolumeSearch::Consider(std::uint64_t at, const BootGeometry& g) {
    const std::uint64_t length = VolumeBytes(g);
    // Where its last sector lies, from the first: maxBytes when that is past any disk.
    const std::uint64_t before = length - g.sectorSize;
    const std::uint64_t backupAt = length == maxBytes || before > maxBytes - at ? maxBytes : at + before;

    // As the volume's first sector: its backup, when sound, must place the same volume.
    BootGeometry other;
    const bool backup = backupAt != maxBytes && BootAt(backupAt, &other);
    if ((!backup || SamePlace(g, other)) && ChecksOut(at, g)) {
        FoundVolume v;
        v.offset = at;
        v.length = length;
        v.geometry = g;
        v.boot = backup ? FoundBoot::Both : FoundBoot::Primary;
        v.backupOffset = backup ? backupAt : 0;
        Add(v);
    }

    // As the backup in its last sector: a volume that would start before it. One whose first
    // sector is a sound copy was looked at from there, when the search passed it.
    if (length == maxBytes || before == 0 || before > at) return;
    const std::uint64_t start = at - before;
    if (BootAt(start, &other) || !ChecksOut(start, g)) return;
    FoundVolume v;
    v.offset = start;
    v.length = length;
    v.geometry = g;
    v.boot = FoundBoot::Backup;
    v.backupOffset = at;
    Add(v);
}

void VolumeSearch::Reconcile() {
    std::stable_sort(found_.begin(), found_.end(),
                     [](const FoundVolume& a, const FoundVolume& b) { return a.offset < b.offset; });
    // Two backups that place volumes at one start (a volume grown or shrunk since): the first seen
    // stands.
    found_.erase(std::unique(found_.begin(), found_.end(),
                             [](const FoundVolume& a, const FoundVolume& b) { return a.offset == b.offset; }),
                 found_.end());
    for (std::size_t i = 0; i < found_.size(); ++i) {
        FoundVolume& v = found_[i];
        for (std::size_t j = i; j-- > 0;) {
            const FoundVolume& outer = found_[j];
            if (v.offset - outer.offset >= outer.length) continue;
            v.inside = j;
            v.contained = v.length <= outer.length - (v.offset - outer.offset);
            break;
        }
    }
}

bool VolumeSearch::Run(const Progress& progress) {
    found_.clear();
    leftOut_ = 0;
    unreadable_ = 0;
    const std::uint64_t size = disk_.Size();
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, size)));
    std::uint64_t oem = 0;
    std::memcpy(&oem, "NTFS    ", 8);
    for (std::uint64_t at = 0; at < size;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
        if (!disk_.ReadAt(at, piece.data(), count)) {
            // What cannot be read reads as zeros, which hold no boot sector.
            for (std::size_t done = 0; done < count; done += kRetryBytes) {
                const std::size_t part = std::min(kRetryBytes, count - done);
                if (disk_.ReadAt(at + done, piece.data() + done, part)) continue;
                std::memset(piece.data() + done, 0, part);
                unreadable_ += part;
            }
        }
        for (std::size_t s = 0; s + boot::size <= count; s += boot::size) {
            std::uint64_t id = 0;
            std::memcpy(&id, piece.data() + s + boot::oemIdOffset, 8);
            if (id != oem) continue;
            BootGeometry g;
            if (IsBootSector(piece.data() + s, &g)) Consider(at + s, g);
        }
        at += count;
        if (progress && !progress(at)) {
            Reconcile();
            return false;
        }
    }
    Reconcile();
    return true;
}

}  // namespace ntfs
