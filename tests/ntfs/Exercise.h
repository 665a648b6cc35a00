#pragma once

// Drives every reading operation of the library over a volume, within fixed bounds, and checks
// what the results promise. Shared by the hostile-input tests and the fuzz target: both feed it
// damaged volumes and need it to end, touch nothing outside its buffers and keep its word.

#include "ntfs/Attribute.h"
#include "ntfs/FileNameValue.h"
#include "ntfs/IndexRootAttribute.h"
#include "ntfs/MftRecord.h"
#include "ntfs/VolumeReader.h"
#include "os/Device.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ntfs::test {

struct ExerciseLimits {
    RecordNumber records = 40;               // records tried, at least the 16 read directly
    std::uint64_t readBudget = 1u << 20;     // bytes read through ReadData per record
    std::uint32_t pieceSize = 64u << 10;     // as the recovery reads
};

// Counts what was reached and whether every promise held.
struct ExerciseResult {
    bool consistent = true;
    unsigned loaded = 0;
    unsigned parsed = 0;
    unsigned attributes = 0;
    std::uint64_t bytesRead = 0;
};

namespace detail {

inline bool NameResultOk(int result, int capacity, const char16_t* buffer) {
    if (result < -255 || result > 255) return false;
    if (result > 0) return result < capacity && buffer[result] == u'\0';
    return true;
}

inline void Read(Attribute& a, std::uint64_t offset, std::uint32_t length, std::vector<std::uint8_t>& buffer,
                 std::uint64_t& budget, ExerciseResult& out) {
    length = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, budget));
    if (length == 0 && budget == 0) return;
    if (buffer.size() < length) buffer.resize(length);
    std::uint32_t got = 0;
    const bool ok = a.ReadData(offset, buffer.data(), length, &got);
    const std::uint64_t size = a.GetDataSize(nullptr);
    if (ok && got > length) out.consistent = false;
    if (length != 0) {
        if (ok && offset > size) out.consistent = false;  // past the data is a failure
        if (ok && !a.IsNonResident() && got != std::min<std::uint64_t>(length, size - offset)) out.consistent = false;
    }
    budget -= length;
    if (ok) out.bytesRead += got;
}

inline void Attributes(MftRecord& r, const ExerciseLimits& limits, ExerciseResult& out) {
    std::vector<std::uint8_t> buffer;
    std::uint64_t budget = limits.readBudget;
    for (auto& list : r.attributesByType) {
        for (std::uint32_t i = 0; i < list.Count(); ++i) {
            Attribute& a = *list.At(i);
            ++out.attributes;
            char16_t name[260];
            const int nameLength = a.GetName(name, 260);
            if (!NameResultOk(nameLength, 260, name) || nameLength != a.NameLength()) out.consistent = false;
            char16_t small[4];
            if (!NameResultOk(a.GetName(small, 4), 4, small)) out.consistent = false;
            std::uint64_t allocated = 0;
            const std::uint64_t size = a.GetDataSize(&allocated);
            a.RunsValid();
            if (const auto* fileName = dynamic_cast<const FileNameValue*>(&a)) {
                if (!NameResultOk(fileName->GetFileName(name, 260), 260, name)) out.consistent = false;
            }
            if (auto* root = dynamic_cast<IndexRootAttribute*>(&a)) {
                for (IndexEntry* e = root->First(); e; e = root->Next()) {
                    if (!NameResultOk(e->GetFileName(name, 260), 260, name)) out.consistent = false;
                    e->Length();
                    e->IsLast();
                }
            }
            // The recovery's reads: pieces from the start, then edges and places past the end.
            for (std::uint64_t at = 0; at < size && budget > 0; at += limits.pieceSize)
                Read(a, at, limits.pieceSize, buffer, budget, out);
            Read(a, size / 2 + 1, 1000, buffer, budget, out);
            Read(a, size > 10 ? size - 10 : 0, 20, buffer, budget, out);
            Read(a, size, 1, buffer, budget, out);
            Read(a, size + 1, 1, buffer, budget, out);
            Read(a, ~std::uint64_t{0} - 4, 8, buffer, budget, out);
            Read(a, 0, 0, buffer, budget, out);
        }
    }
}

}  // namespace detail

// Loads record `n` with each of the masks the system uses and all types, and reads everything.
inline void ExerciseRecord(VolumeReader& volume, RecordNumber n, ExerciseResult& out, const ExerciseLimits& limits = {}) {
    for (AttributeMask loadMask : {AttributeMask{0xFFFFFFFF}, mask::scan}) {
        MftRecord r(volume);
        r.attributeMask = loadMask;
        if (!r.Load(n)) continue;
        ++out.loaded;
        if (r.Bytes().Size() != volume.fileRecordSize) out.consistent = false;
        r.Flags();
        if (r.ParseAttributes()) ++out.parsed;
        char16_t name[260];
        if (!detail::NameResultOk(r.GetFileName(name, 260), 260, name)) out.consistent = false;
        char16_t small[3];
        if (!detail::NameResultOk(r.GetFileName(small, 3), 3, small)) out.consistent = false;
        std::uint64_t modified = 0, created = 0, accessed = 0;
        r.GetTimes(&modified, &created, &accessed);
        r.GetTimes(&modified, nullptr, nullptr);
        for (const char16_t* stream : {static_cast<const char16_t*>(nullptr), u"", u"Zone.Identifier", u"$I30"}) {
            Attribute* data = r.FindDataStream(stream);
            if (data && data->Type() >> 4 != attr::data >> 4) out.consistent = false;
        }
        detail::Attributes(r, limits, out);
    }
}

// What an opened volume promises about its own state.
inline void CheckOpened(VolumeReader& volume, ExerciseResult& out) {
    if (volume.valid && !volume.Device()) out.consistent = false;
    if (volume.mftData && !volume.mftRecord) out.consistent = false;
    if ((volume.status == VolumeStatus::Ready) != (volume.mftData != nullptr)) out.consistent = false;
    if (volume.status == VolumeStatus::Ready && !volume.valid) out.consistent = false;
    if (!volume.valid && volume.RecordCount() != 0) out.consistent = false;
    if ((volume.bootCopy == BootCopy::Backup) == (volume.primaryStatus == VolumeStatus::Ready)) out.consistent = false;
    if (volume.bootCopy == BootCopy::Backup && volume.Device() && volume.bootOffset >= volume.Device()->Size())
        out.consistent = false;
}

// Opens nothing itself: takes a constructed volume and works through its records.
inline ExerciseResult ExerciseVolume(VolumeReader& volume, const ExerciseLimits& limits = {}) {
    ExerciseResult out;
    CheckOpened(volume, out);
    if (!volume.Device()) return out;
    const RecordNumber last = std::max<RecordNumber>(16, std::min<RecordNumber>(volume.RecordCount(), limits.records));
    for (RecordNumber n = 0; n < last; ++n) {
        ExerciseRecord(volume, n, out, limits);
        const RecordUse use = volume.MftBitmapUse(n);
        if (use != RecordUse::Unknown && use != RecordUse::Free && use != RecordUse::InUse) out.consistent = false;
    }
    // The copies a report compares; reading them changes nothing of the volume's state.
    const BootGeometry backup = volume.ReadBackupBoot();
    if (backup.ok && !volume.ReadPrimaryBoot().ok && volume.bootCopy == BootCopy::Primary) out.consistent = false;
    return out;
}

}  // namespace ntfs::test
