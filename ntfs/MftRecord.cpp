#include "ntfs/MftRecord.h"

#include "ntfs/AttributeListAttribute.h"
#include "ntfs/BitmapAttribute.h"
#include "ntfs/DataAttribute.h"
#include "ntfs/FileNameAttribute.h"
#include "ntfs/IndexAllocationAttribute.h"
#include "ntfs/IndexRootAttribute.h"
#include "ntfs/StandardInfoAttribute.h"
#include "ntfs/VolumeInfoAttribute.h"
#include "ntfs/VolumeNameAttribute.h"
#include "ntfs/VolumeReader.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace ntfs {

MftRecord::MftRecord(VolumeReader& owner) : volume(&owner) {}

MftRecord::~MftRecord() { ClearAttributes(); }

bool MftRecord::ApplyFixups(std::uint8_t* buffer, std::size_t bufferSize, std::uint32_t strides, std::uint32_t stride,
                            std::uint16_t usn, const std::uint8_t* usa) {
    for (std::uint32_t i = 0; i < strides; ++i) {
        const std::size_t at = std::size_t{i + 1} * (stride / 2) * 2 - 2;
        if (at + 2 > bufferSize) return false;
        const auto check = static_cast<std::uint16_t>(buffer[at] | buffer[at + 1] << 8);
        if (check != usn) return false;
        buffer[at] = usa[std::size_t{2} * i];
        buffer[at + 1] = usa[std::size_t{2} * i + 1];
    }
    return true;
}

bool MftRecord::Load(RecordNumber number) { return Load(number, nullptr); }

bool MftRecord::Load(RecordNumber number, const std::uint8_t* stored) {
    ClearAttributes();
    recordSize_ = 0;  // nothing is loaded until every check has passed

    // The buffer is kept from one load to the next: a scan loads a record per number.
    const std::size_t size = volume->fileRecordSize;
    if (!recordBuffer || capacity_ != size) {
        recordBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        capacity_ = size;
    }
    if (stored) {
        std::memcpy(recordBuffer.get(), stored, size);
    } else if (!volume->ReadRawRecord(number, recordBuffer.get())) {
        recordNumber = noRecord;
        loadFault = RecordFault::Unreadable;
        return false;
    }
    recordNumber = number;
    loadFault = FixUp(recordBuffer.get(), size);
    if (loadFault != RecordFault::None) return false;
    recordSize_ = size;
    return true;
}

RecordFault MftRecord::FixUp(std::uint8_t* raw, std::size_t size) {
    const ByteView bytes(raw, size);
    if (bytes.U32(record::signatureOffset) != record::signature) return RecordFault::Signature;
    const std::size_t usaAt = bytes.U16(record::updateSequenceOffset);
    // Every writer protects each 512 bytes, on 4096-byte sectors too; a record whose count says
    // otherwise was not written whole by any of them.
    const std::uint32_t strides = static_cast<std::uint32_t>(size / record::fixupStride);
    if (bytes.U16(record::updateSequenceCountOffset) != strides + 1) return RecordFault::Fixups;
    if (!bytes.Has(usaAt, 2 + 2 * std::size_t{strides})) return RecordFault::Fixups;
    if (!ApplyFixups(raw, size, strides, record::fixupStride, bytes.U16(usaAt), raw + usaAt + 2))
        return RecordFault::Fixups;
    return RecordFault::None;
}

void MftRecord::ClearAttributes() {
    for (auto& list : attributesByType) list.Clear();
}

bool MftRecord::ParseAttributes() {
    ClearAttributes();
    const ByteView rec = Bytes();
    parseFault = rec.Empty() ? ParseFault::NotLoaded : ParseFault::None;
    if (rec.Empty()) return false;

    bool flagsKnown = false;  // the first $STANDARD_INFORMATION, which alone holds them, was tested
    ForEachAttribute([&](ByteView a) {
        const std::uint32_t type = a.U32(attr::typeOffset);
        if (!((attributeMask >> (ListIndex(type) % 32)) & 1)) return true;
        if (!ParseAttribute(static_cast<std::size_t>(a.Data() - rec.Data()), static_cast<std::uint32_t>(a.Size()))) {
            parseFault = ListIndex(type) < listCount ? ParseFault::Malformed : ParseFault::UnknownType;
            return false;
        }
        if (StandardInfoAttribute* info = flagsKnown ? nullptr : StandardInformation()) {
            flagsKnown = true;
            const std::uint32_t flags = info->FileAttributes();
            if (flags & stdinfo::encrypted) {
                parseFault = ParseFault::Encrypted;
                return false;
            }
            // Compressed data can be decoded: the walk goes on for callers that read it.
            if (flags & stdinfo::compressed) parseFault = ParseFault::Compressed;
        }
        return true;
    });
    for (auto& list : attributesByType) JoinExtents(list);
    return parseFault == ParseFault::None;
}

// False makes ParseAttributes give up on the record, so one malformed attribute of a wanted type
// is enough to fail it.
bool MftRecord::ParseAttribute(std::size_t offset, std::uint32_t length) {
    const std::uint32_t index = ListIndex(Bytes().U32(offset));
    if (index >= listCount) return false;
    std::unique_ptr<Attribute> built = CreateAttribute(Bytes().Sub(offset, length));
    if (!built) return false;
    attributesByType[index].Append(std::move(built));
    return true;
}

namespace {

// The length counts UTF-16 units, hence the doubling. SameName relies on this check: its views of
// a non-empty name are then never null.
bool NameFits(ByteView a) {
    const std::size_t length = a.U8(attr::nameLengthOffset);
    return length == 0 || a.Has(a.U16(attr::nameOffsetOffset), 2 * length);
}

template <typename T>
std::unique_ptr<Attribute> Resident(ByteView a, const MftRecord& owner) {
    if (!ResidentAttribute::Fits(a)) return nullptr;
    return std::make_unique<T>(a, owner);
}

template <typename T>
std::unique_ptr<Attribute> NonResident(ByteView a, const MftRecord& owner) {
    if (!NonResidentAttribute::Fits(a)) return nullptr;
    return std::make_unique<T>(a, owner);
}

// T is an attribute template over its base, such as DataAttribute; the non-resident byte picks the
// base.
template <template <typename> class T>
std::unique_ptr<Attribute> EitherForm(ByteView a, const MftRecord& owner) {
    return a.U8(attr::nonResidentOffset) ? NonResident<T<NonResidentAttribute>>(a, owner)
                                         : Resident<T<ResidentAttribute>>(a, owner);
}

// Compares the stored bytes, so names differing only in case are different streams.
bool SameName(const Attribute& a, const Attribute& b) {
    const std::size_t length = a.NameLength();
    if (length != b.NameLength()) return false;
    const ByteView na = a.header.Sub(a.header.U16(attr::nameOffsetOffset), 2 * length);
    const ByteView nb = b.header.Sub(b.header.U16(attr::nameOffsetOffset), 2 * length);
    return length == 0 || std::memcmp(na.Data(), nb.Data(), 2 * length) == 0;
}

// A first VCN other than 0 marks a later piece of a stream. AsNonResident() backs the cast in
// JoinExtents.
bool IsExtent(Attribute& a) {
    return a.IsNonResident() && a.header.U64(attr::firstVcnOffset) != 0 && a.AsNonResident();
}

}  // namespace

// Returns null when the header or name does not fit. Building an attribute list has a side effect:
// it is expanded here, adding attributes to the other lists before the list itself is stored.
std::unique_ptr<Attribute> MftRecord::CreateAttribute(ByteView a) {
    if (!a.Has(0, attr::commonHeaderSize) || !NameFits(a)) return nullptr;
    const bool nonResident = a.U8(attr::nonResidentOffset) != 0;
    switch (a.U32(attr::typeOffset)) {
        case attr::standardInformation: return Resident<StandardInfoAttribute>(a, *this);
        case attr::attributeList: {
            if (nonResident) {
                auto list = NonResident<AttributeListAttribute<NonResidentAttribute>>(a, *this);
                if (list) ExpandAttributeList(static_cast<AttributeListAttribute<NonResidentAttribute>&>(*list));
                return list;
            }
            auto list = Resident<AttributeListAttribute<ResidentAttribute>>(a, *this);
            if (list) ExpandAttributeList(static_cast<AttributeListAttribute<ResidentAttribute>&>(*list));
            return list;
        }
        case attr::fileName: return Resident<FileNameAttribute>(a, *this);
        case attr::volumeName: return Resident<VolumeNameAttribute>(a, *this);
        case attr::volumeInformation: return Resident<VolumeInfoAttribute>(a, *this);
        case attr::data: return EitherForm<DataAttribute>(a, *this);
        case attr::indexRoot: return Resident<IndexRootAttribute>(a, *this);
        case attr::indexAllocation: return NonResident<IndexAllocationAttribute>(a, *this);
        case attr::bitmap: return EitherForm<BitmapAttribute>(a, *this);
        default:
            // Types without a class of their own are kept in the plain form.
            return nonResident ? NonResident<NonResidentAttribute>(a, *this) : Resident<ResidentAttribute>(a, *this);
    }
}

// Reads 32 bytes at each entry's start and steps by the entry's own length. For an entry that
// names another record, that record is loaded for the entry's type alone and its attributes of
// that type are moved into this one.
template <typename List>
void MftRecord::ExpandAttributeList(List& list) {
    if (recordNumber == noRecord) return;
    // An extension record named by several entries of one type is loaded once for that type.
    std::vector<std::pair<RecordNumber, std::uint32_t>> loaded;
    std::uint8_t raw[attrlist::entryReadSize];
    std::uint32_t got = 0;
    for (std::uint64_t offset = 0; list.ReadData(offset, raw, sizeof raw, &got) && got == sizeof raw;) {
        const ByteView entry(raw, sizeof raw);
        const std::uint32_t type = entry.U32(attrlist::typeOffset);
        const std::uint32_t index = ListIndex(type);
        if (index >= listCount) break;
        // The number has 48 bits: low part 5 and high part 1 give 0x100000005.
        const RecordNumber number =
            entry.U32(attrlist::recordLowOffset) | std::uint64_t{entry.U16(attrlist::recordHighOffset)} << 32;
        // The type is part of the key because each load builds one type: a record holding both
        // names and data is loaded twice.
        const auto key = std::make_pair(number, index);
        // Lists inside extension records are not followed: that could loop between records.
        if (number != recordNumber && ((attributeMask >> index) & 1) && index != ListIndex(attr::attributeList) &&
            std::find(loaded.begin(), loaded.end(), key) == loaded.end()) {
            loaded.push_back(key);
            auto extension = std::make_unique<MftRecord>(*volume);
            MftRecord& ext = *extension;
            ext.attributeMask = AttributeMask{1} << index;
            // The list keeps the extension record alive, since the attributes moved out of it
            // still view its buffer.
            list.extensionRecords.Append(std::move(extension));
            // A failed load ends the expansion; what was gathered before it stays.
            if (!ext.Load(number)) break;
            // A record that no longer belongs to this file would lend it another file's attributes.
            if ((ext.Bytes().U64(record::baseRecordOffset) & record::referenceMask) == recordNumber) {
                // The result is not tested: attributes built before a failure are still taken
                // over.
                ext.ParseAttributes();
                for (auto& moved : ext.attributesByType[index].DetachAll())
                    attributesByType[index].Append(std::move(moved));
            }
        }
        const std::uint16_t length = entry.U16(attrlist::lengthOffset);
        if (length < attrlist::entryReadSize) break;  // real entries are never shorter
        offset += length;
    }
}

// Merges extents into the attribute that starts their stream: one starting at VCN 0 with extents
// at 100 and 200 becomes a single attribute.
void MftRecord::JoinExtents(ObjectList<Attribute>& list) {
    if (list.Count() < 2) return;  // an extent needs the attribute it continues
    bool any = false;
    for (std::uint32_t i = 0; i < list.Count() && !any; ++i) any = IsExtent(*list.At(i));
    if (!any) return;

    std::vector<std::unique_ptr<Attribute>> items = list.DetachAll();
    std::vector<std::size_t> extents;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (IsExtent(*items[i])) extents.push_back(i);
    // Extents are appended in VCN order, whatever order the list had, because each must continue
    // where the stream ends so far. Being stable, the sort tries the first of two duplicates
    // first.
    std::stable_sort(extents.begin(), extents.end(), [&](std::size_t x, std::size_t y) {
        return items[x]->header.U64(attr::firstVcnOffset) < items[y]->header.U64(attr::firstVcnOffset);
    });
    for (std::size_t e : extents) {
        auto& extent = static_cast<NonResidentAttribute&>(*items[e]);
        for (auto& candidate : items) {
            // Types are compared because a list index drops the low four bits: 0x80 and 0x85 share
            // a list. Null items are extents already used up.
            if (!candidate || IsExtent(*candidate) || !candidate->IsNonResident() ||
                candidate->Type() != extent.Type() || !SameName(*candidate, extent))
                continue;
            // An extent that does not continue its stream (a duplicate or one after a gap) is
            // dropped with it: the stream reads as far as its clusters are known.
            static_cast<NonResidentAttribute&>(*candidate).AppendExtent(extent);
            items[e].reset();
            break;
        }
    }
    // Order is kept, and an extent that found no stream goes back as it was.
    for (auto& item : items)
        if (item) list.Append(std::move(item));
}

Attribute* MftRecord::FirstAttribute(std::uint32_t type) {
    const std::uint32_t index = ListIndex(type);
    return index < listCount ? attributesByType[index].First() : nullptr;
}

// Continues from the last FirstAttribute or NextAttribute call for this type.
Attribute* MftRecord::NextAttribute(std::uint32_t type) {
    const std::uint32_t index = ListIndex(type);
    return index < listCount ? attributesByType[index].Next() : nullptr;
}

const ObjectList<Attribute>& MftRecord::Attributes(std::uint32_t type) const {
    static const ObjectList<Attribute> none;
    const std::uint32_t index = ListIndex(type);
    return index < listCount ? attributesByType[index] : none;
}

int MftRecord::GetFileName(char16_t* buffer, int capacity) {
    const FileNameValue* name = FileNameSource();
    return name ? name->GetFileName(buffer, capacity) : 0;
}

const FileNameValue* MftRecord::FileNameSource() {
    for (Attribute* a : Attributes(attr::fileName)) {
        const FileNameValue* name = a->AsFileName();
        if (!name || name->value.Empty() || name->nameLength == 0 || name->Namespace() == filename::dosNamespace)
            continue;
        return name;
    }
    return nullptr;
}

// `modified` must not be null; the other two may be when the record has no standard information,
// and all requested times are then 0.
void MftRecord::GetTimes(std::uint64_t* modified, std::uint64_t* created, std::uint64_t* accessed) {
    if (StandardInfoAttribute* info = StandardInformation()) {
        info->GetFileTimes(modified, created, accessed);
        return;
    }
    *modified = 0;
    if (created) *created = 0;
    if (accessed) *accessed = 0;
}

StandardInfoAttribute* MftRecord::StandardInformation() {
    for (Attribute* a : Attributes(attr::standardInformation))
        if (StandardInfoAttribute* info = a->AsStandardInfo()) return info;
    return nullptr;
}

Attribute* MftRecord::FindDataStream(const char16_t* name) {
    for (Attribute* a : Attributes(attr::data)) {
        if (a->NameLength() == 0) {
            if (!name) return a;
            continue;
        }
        char16_t stored[filename::bufferUnits];
        if (name && a->GetName(stored, filename::bufferUnits) > 0 &&
            std::u16string_view(stored) == std::u16string_view(name))
            return a;
    }
    return nullptr;
}

}  // namespace ntfs
