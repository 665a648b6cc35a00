#include "recovery/FileRecordReader.h"

#include "ntfs/StandardInfoAttribute.h"

namespace recovery {

namespace {
// $STANDARD_INFORMATION, $ATTRIBUTE_LIST, $FILE_NAME and $DATA: the name tells whether the record
// still belongs to the file a scan listed.
constexpr ntfs::AttributeMask copyMask = 0x87;
}

FileRecordReader::FileRecordReader(ntfs::VolumeReader& volume) : record_(volume) {}

ntfs::Attribute* FileRecordReader::OpenUnnamedStream(ntfs::RecordNumber number, std::string* why) {
    record_.attributeMask = copyMask;
    parsed_ = false;
    if (!record_.Load(number)) {
        *why = record_.recordNumber == ntfs::noRecord ? "the record cannot be read from the volume"
                                                      : "the record is damaged (bad signature or torn sectors)";
        return nullptr;
    }
    if (!record_.ParseAttributes()) {
        ntfs::StandardInfoAttribute* info = record_.StandardInformation();
        const std::uint32_t flags = info ? info->FileAttributes() : 0;
        *why = flags & ntfs::stdinfo::encrypted    ? "the file is encrypted"
               : flags & ntfs::stdinfo::compressed ? "the file is compressed"
                                                   : "the record's attributes are damaged";
        return nullptr;
    }
    parsed_ = true;
    ntfs::Attribute* stream = record_.FindDataStream(nullptr);
    if (!stream) {
        *why = "the record has no unnamed data stream";
        return nullptr;
    }
    // Copying compressed or encrypted clusters as they lie would give wrong bytes.
    if (stream->Flags() & (ntfs::attr::flagCompressed | ntfs::attr::flagEncrypted)) {
        *why = stream->Flags() & ntfs::attr::flagEncrypted ? "the data stream is encrypted" : "the data stream is compressed";
        return nullptr;
    }
    return stream;
}

}  // namespace recovery
