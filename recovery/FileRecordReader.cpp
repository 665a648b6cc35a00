#include "recovery/FileRecordReader.h"

#include "ntfs/NonResidentAttribute.h"

namespace recovery {

FileRecordReader::FileRecordReader(ntfs::VolumeReader& volume) : record_(volume) {}

ntfs::Attribute* FileRecordReader::OpenUnnamedStream(ntfs::RecordNumber number, Reason* why) {
    return OpenStream(number, {}, why);
}

ntfs::Attribute* FileRecordReader::OpenStream(ntfs::RecordNumber number, std::u16string_view streamName, Reason* why,
                                              const std::uint8_t* stored) {
    // The scan's mask: the name tells whether the record still belongs to the file a scan listed.
    record_.attributeMask = ntfs::mask::scan;
    parsed_ = false;
    if (!record_.Load(number, stored)) {
        *why = LoadReason(record_.loadFault);
        return nullptr;
    }
    record_.ParseAttributes();
    if (const Reason refused = ParseReason(record_.parseFault); refused != Reason::None) {
        *why = refused;
        return nullptr;
    }
    parsed_ = true;
    const std::u16string name(streamName);
    ntfs::Attribute* stream = record_.FindDataStream(name.empty() ? nullptr : name.c_str());
    if (!stream) {
        *why = name.empty() ? Reason::NoUnnamedStream : Reason::NoSuchStream;
        return nullptr;
    }
    // Copying encrypted clusters as they lie would give wrong bytes. A resident value flagged
    // compressed is stored plain; a non-resident one is decoded, in the units this reader knows.
    if (stream->Flags() & ntfs::attr::flagEncrypted) {
        *why = Reason::StreamEncrypted;
        return nullptr;
    }
    const auto* nonResident = dynamic_cast<const ntfs::NonResidentAttribute*>(stream);
    if (nonResident && nonResident->Compressed() && !nonResident->CompressionSupported()) {
        *why = Reason::CompressionUnsupported;
        return nullptr;
    }
    return stream;
}

Reason FileRecordReader::LoadReason(ntfs::RecordFault fault) {
    return fault == ntfs::RecordFault::Unreadable ? Reason::RecordUnreadable : Reason::RecordDamaged;
}

Reason FileRecordReader::ParseReason(ntfs::ParseFault fault) {
    switch (fault) {
        case ntfs::ParseFault::None:
        case ntfs::ParseFault::Compressed: return Reason::None;
        case ntfs::ParseFault::Encrypted: return Reason::FileEncrypted;
        case ntfs::ParseFault::NotLoaded:
        case ntfs::ParseFault::UnknownType:
        case ntfs::ParseFault::Malformed: break;
    }
    return Reason::AttributesDamaged;
}

}  // namespace recovery
