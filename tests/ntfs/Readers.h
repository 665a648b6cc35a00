#pragma once

// Opening crafted volumes with the library, for the tests.

#include "TestVolume.h"
#include "ntfs/MftRecord.h"
#include "ntfs/VolumeReader.h"

#include <memory>
#include <string>

namespace ntfs::test {

inline std::unique_ptr<VolumeReader> Open(const TestVolume& v) { return std::make_unique<VolumeReader>(v.Device()); }

inline std::unique_ptr<VolumeReader> Open(const Bytes& bytes) {
    return std::make_unique<VolumeReader>(
        std::make_unique<os::MemoryDevice>(std::vector<unsigned char>(bytes.begin(), bytes.end())));
}

// A record loaded and parsed with `mask`, with the volume it came from.
struct Parsed {
    std::unique_ptr<VolumeReader> volume;
    std::unique_ptr<MftRecord> record;
    bool loaded = false;
    bool parsed = false;

    MftRecord& operator*() const { return *record; }
    MftRecord* operator->() const { return record.get(); }
};

inline Parsed Parse(std::unique_ptr<VolumeReader> volume, RecordNumber n, AttributeMask mask = 0xFFFFFFFF) {
    Parsed p;
    p.volume = std::move(volume);
    p.record = std::make_unique<MftRecord>(*p.volume);
    p.record->attributeMask = mask;
    p.loaded = p.record->Load(n);
    if (p.loaded) p.parsed = p.record->ParseAttributes();
    return p;
}

inline Parsed Parse(const TestVolume& v, RecordNumber n, AttributeMask mask = 0xFFFFFFFF) {
    return Parse(Open(v), n, mask);
}

// A volume holding `r` as record `n`, loaded and parsed.
inline Parsed ParseRecord(const Record& r, AttributeMask mask = 0xFFFFFFFF, Geometry g = {}, RecordNumber n = 16) {
    TestVolume v(g);
    v.PutRecord(n, r);
    return Parse(v, n, mask);
}

// Counts the attributes of `type`'s list.
inline int CountOf(MftRecord& r, std::uint32_t type) {
    int n = 0;
    for (Attribute* a = r.FirstAttribute(type); a; a = r.NextAttribute(type)) ++n;
    return n;
}

inline std::u16string FileNameOf(MftRecord& r) {
    char16_t name[260];
    return r.GetFileName(name, 260) > 0 ? std::u16string(name) : std::u16string();
}

// The whole stream through ReadData, or "" with ok false when a read fails.
inline Bytes ReadAll(Attribute& a, bool* ok = nullptr) {
    const std::uint64_t size = a.GetDataSize(nullptr);
    Bytes out(size);
    std::uint32_t got = 0;
    const bool success = size == 0 || (a.ReadData(0, out.data(), static_cast<std::uint32_t>(size), &got) && got == size);
    if (ok) *ok = success;
    if (!success) out.clear();
    return out;
}

}  // namespace ntfs::test
