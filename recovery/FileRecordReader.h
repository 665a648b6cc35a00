#pragma once

#include "ntfs/Layout.h"
#include "ntfs/MftRecord.h"
#include "recovery/Reason.h"

#include <string>
#include <string_view>

namespace ntfs {
class Attribute;
class VolumeReader;
}  // namespace ntfs

namespace recovery {

// Loads a file record for copying its contents, and says why when that cannot be done.
class FileRecordReader {
public:
    explicit FileRecordReader(ntfs::VolumeReader& volume);

    // Loads `number` with its times, names and data streams and returns its unnamed
    // data stream, owned by Record(). Null with *why set when the record does not load, is
    // encrypted, compressed in a form not read, or has no unnamed stream. Compressed data is decoded.
    ntfs::Attribute* OpenUnnamedStream(ntfs::RecordNumber number, Reason* why);
    // The same for the data stream `stream`; "" is the unnamed one. NoSuchStream when it is missing.
    // `stored`, when given, is the record as read from the volume a moment ago (fileRecordSize
    // bytes, before fixups), taken instead of reading it again.
    ntfs::Attribute* OpenStream(ntfs::RecordNumber number, std::u16string_view stream, Reason* why,
                                const std::uint8_t* stored = nullptr);

    ntfs::MftRecord& Record() { return record_; }
    // True when the last record opened loaded and its attributes were all built.
    bool Parsed() const { return parsed_; }

    // Why a record whose load failed cannot be copied.
    static Reason LoadReason(ntfs::RecordFault fault);
    // Why a record whose attributes were parsed cannot be copied; None when it can. Compressed
    // files are taken: their data is decoded.
    static Reason ParseReason(ntfs::ParseFault fault);

private:
    ntfs::MftRecord record_;
    bool parsed_ = false;
};

}  // namespace recovery
