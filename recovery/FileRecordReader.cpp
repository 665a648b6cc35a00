#include "recovery/FileRecordReader.h"

#include "ntfs/NonResidentAttribute.h"
#include "ntfs/StandardInfoAttribute.h"

namespace recovery {

FileRecordReader::FileRecordReader(ntfs::VolumeReader& volume) : record_(volume) {}

ntfs::Attribute* FileRecordReader::OpenUnnamedStream(ntfs::RecordNumber number, Reason* why) {
    return OpenStream(number, {}, why);
}

ntfs::Attribute* FileRecordReader::OpenStream(ntfs::RecordNumber number, std::u16string_view streamName, Reason* why,
                                              const std::uint8_t* stored) {
    // The scan's mask: the name tells whether the record still belongs to the file a scan listed.
    record_.attributeMask = ntfs::mask::scan;
    record_.compressedAllowed = true;
    parsed_ = false;
    if (!record_.Load(number, stored)) {
        *why = record_.recordNumber == ntfs::noRecord ? Reason::RecordUnreadable : Reason::RecordDamaged;
        return nullptr;
    }
    if (!record_.ParseAttributes()) {
        ntfs::StandardInfoAttribute* info = record_.StandardInformation();
        const std::uint32_t flags = info ? info->FileAttributes() : 0;
        *why = flags & ntfs::stdinfo::encrypted ? Reason::FileEncrypted : Reason::AttributesDamaged;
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

}  // namespace recovery
