#include "recovery/FileRecordReader.h"

#include "ntfs/StandardInfoAttribute.h"

namespace recovery {


FileRecordReader::FileRecordReader(ntfs::VolumeReader& volume) : record_(volume) {}

ntfs::Attribute* FileRecordReader::OpenUnnamedStream(ntfs::RecordNumber number, Reason* why) {
    // The scan's mask: the name tells whether the record still belongs to the file a scan listed.
    record_.attributeMask = ntfs::mask::scan;
    parsed_ = false;
    if (!record_.Load(number)) {
        *why = record_.recordNumber == ntfs::noRecord ? Reason::RecordUnreadable : Reason::RecordDamaged;
        return nullptr;
    }
    if (!record_.ParseAttributes()) {
        ntfs::StandardInfoAttribute* info = record_.StandardInformation();
        const std::uint32_t flags = info ? info->FileAttributes() : 0;
        *why = flags & ntfs::stdinfo::encrypted    ? Reason::FileEncrypted
               : flags & ntfs::stdinfo::compressed ? Reason::FileCompressed
                                                   : Reason::AttributesDamaged;
        return nullptr;
    }
    parsed_ = true;
    ntfs::Attribute* stream = record_.FindDataStream(nullptr);
    if (!stream) {
        *why = Reason::NoUnnamedStream;
        return nullptr;
    }
    // Copying compressed or encrypted clusters as they lie would give wrong bytes.
    if (stream->Flags() & (ntfs::attr::flagCompressed | ntfs::attr::flagEncrypted)) {
        *why = stream->Flags() & ntfs::attr::flagEncrypted ? Reason::StreamEncrypted : Reason::StreamCompressed;
        return nullptr;
    }
    return stream;
}

}  // namespace recovery
