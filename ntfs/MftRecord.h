#pragma once

#include "ntfs/Attribute.h"
#include "ntfs/Layout.h"
#include "ntfs/ObjectList.h"
#include "ntfs/RecordFault.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ntfs {

class FileNameValue;
class StandardInfoAttribute;
class VolumeReader;

// Why MftRecord::ParseAttributes returned false.
enum class ParseFault {
    None,
    NotLoaded,    // no record is loaded
    UnknownType,  // a selected attribute's type has no list (below 0x10, or from 0x110)
    Malformed,    // a selected attribute does not fit its form
    Encrypted,    // $STANDARD_INFORMATION says encrypted; the walk ended there
    Compressed,   // $STANDARD_INFORMATION says compressed; every attribute was built all the same
};

// One file record of the MFT: loaded with its fixups applied, its attributes built for the
// types in `attributeMask` and kept in sixteen lists, one per type.
class MftRecord {
public:
    explicit MftRecord(VolumeReader& volume);
    virtual ~MftRecord();
    MftRecord(const MftRecord&) = delete;
    MftRecord& operator=(const MftRecord&) = delete;

    // Reads record `number`, checks its signature and applies its fixups; builds no attributes.
    // False when the read fails, the signature is not "FILE", the update sequence does not have one
    // word per 512 bytes or a stride is torn; nothing is kept then, and loadFault says which.
    bool Load(RecordNumber number);
    // The same with the record's bytes as stored at `raw` (fileRecordSize of them), already read.
    bool Load(RecordNumber number, const std::uint8_t* raw);

    // Checks and restores the last word of each of `strides` strides of `stride` bytes against
    // the update sequence number; `usa` holds one replacement word per stride. False on the first
    // mismatch, or when a stride would lie outside the buffer.
    static bool ApplyFixups(std::uint8_t* buffer, std::size_t bufferSize, std::uint32_t strides, std::uint32_t stride,
                            std::uint16_t usn, const std::uint8_t* usa);

    // Builds the attributes of the loaded record that the mask selects, in record order. False when
    // a selected attribute cannot be built or the file is compressed or encrypted; what was built
    // so far stays, and parseFault says why. A compressed file's attributes are all built, so
    // that a caller that reads compressed data can take the record as it is.
    bool ParseAttributes();
    void ClearAttributes();

    // Calls `visit` with each attribute of the loaded record whose declared length lies inside
    // it, in record order, whatever the mask, and builds nothing; `visit` returns false to stop.
    template <typename Visit>
    void ForEachAttribute(Visit visit) const;

    Attribute* FirstAttribute(std::uint32_t type);
    Attribute* NextAttribute(std::uint32_t type);
    // The attributes of `type` built, for a range for loop that leaves the cursor of
    // FirstAttribute and NextAttribute alone; an empty list for a type that has none.
    const ObjectList<Attribute>& Attributes(std::uint32_t type) const;

    // The first name outside the DOS namespace, copied with a NUL. Returns its length, 0 when
    // there is none, or minus its length when `capacity` cannot hold it and its NUL.
    int GetFileName(char16_t* buffer, int capacity);
    // The $FILE_NAME value GetFileName reads, or null when there is none.
    const FileNameValue* FileNameSource();
    // Times from $STANDARD_INFORMATION in local time; 0 without one. `created`, `accessed` may be null.
    void GetTimes(std::uint64_t* modified, std::uint64_t* created, std::uint64_t* accessed);
    // The first $STANDARD_INFORMATION, or null. Other types that share its list (0x11 to 0x1F)
    // are passed over, so they cannot hide the file's flags and times.
    StandardInfoAttribute* StandardInformation();
    // The $DATA stream of that name, the unnamed one for null; null when there is none.
    Attribute* FindDataStream(const char16_t* name);

    // The attribute factory: builds the typed attribute for `attribute` (a header whose declared
    // length lies inside this record). Null when the header does not fit its form.
    std::unique_ptr<Attribute> CreateAttribute(ByteView attribute);

    // The loaded record after fixups; empty when no record is loaded.
    ByteView Bytes() const { return {recordBuffer.get(), recordSize_}; }
    std::uint16_t Flags() const { return Bytes().U16(record::flagsOffset); }
    std::uint16_t SequenceNumber() const { return Bytes().U16(record::sequenceOffset); }

    VolumeReader* volume;
    std::unique_ptr<std::uint8_t[]> recordBuffer;  // holds a record only while Bytes() is not empty
    RecordNumber recordNumber = noRecord;
    AttributeMask attributeMask = 0xFFFFFFFF;
    RecordFault loadFault = RecordFault::None;  // of the last Load
    ParseFault parseFault = ParseFault::None;   // of the last ParseAttributes
    std::array<ObjectList<Attribute>, listCount> attributesByType;

private:
    // Checks the signature of the record at `raw` and applies its fixups.
    static RecordFault FixUp(std::uint8_t* raw, std::size_t size);
    bool ParseAttribute(std::size_t offset, std::uint32_t length);
    template <typename List>
    void ExpandAttributeList(List& list);
    void JoinExtents(ObjectList<Attribute>& list);

    std::size_t recordSize_ = 0;  // fileRecordSize while a record is loaded, else 0
    std::size_t capacity_ = 0;    // bytes allocated for recordBuffer
};

template <typename Visit>
void MftRecord::ForEachAttribute(Visit visit) const {
    const ByteView rec = Bytes();
    if (rec.Empty()) return;
    std::size_t pos = rec.U16(record::firstAttributeOffset);
    // Each step moves forward by a non-zero length inside the record, so the walk ends.
    while (rec.Has(pos, 8)) {
        const std::uint32_t type = rec.U32(pos + attr::typeOffset);
        const std::uint32_t length = rec.U32(pos + attr::lengthOffset);
        if (type == attr::end || length == 0 || length > rec.Size() - pos) return;
        if (!visit(rec.Sub(pos, length))) return;
        pos += length;
    }
}

}  // namespace ntfs
