/*
 * Builds NTFS structures byte by byte and joins them into small volumes held in memory. The work
 * goes from the inside out: a value is wrapped in an attribute, attributes are laid out and
 * protected as a record by Record::Build, and a TestVolume writes records into its bytes, starting
 * with the boot sector and records 0 and 3 in its constructor. Put16 and the functions built on
 * it, Record::Build and TestVolume::Write throw when something does not fit, so a wrong layout
 * stops the test early. The sample volumes add files first and then replace records or, last of
 * all, damage the finished bytes.
 */
#include "TestVolume.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace ntfs::test {

namespace {

// Rounds up to a multiple of 8, the alignment of attributes and entries: 26 becomes 32, and 24
// stays 24.
std::size_t Align8(std::size_t v) { return (v + 7) & ~std::size_t{7}; }

// Bytes needed for `v` as an unsigned field (at least one).
unsigned UnsignedWidth(std::uint64_t v) {
    // Zero still takes one byte, 255 takes one and 256 takes two. The loop stops at 8, since
    // shifting a 64-bit value by 64 bits is undefined.
    unsigned n = 1;
    while (n < 8 && (v >> (8 * n)) != 0) ++n;
    return n;
}

// Bytes needed for `v` as a two's-complement field.
unsigned SignedWidth(std::int64_t v) {
    // The top bit of the stored field is its sign, so 127 and -128 fit one byte but 128 needs two.
    // Width 8 is returned without a test, as working out its bounds this way would overflow.
    for (unsigned n = 1; n < 8; ++n) {
        const std::int64_t lo = -(std::int64_t{1} << (8 * n - 1));
        const std::int64_t hi = (std::int64_t{1} << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) return n;
    }
    return 8;
}

// The low byte comes first. A negative number passed as unsigned keeps its two's-complement bytes,
// so -3 with width 1 becomes FD.
void PutLe(Bytes& out, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Stores neither a length nor a NUL; the caller writes the length into the field that its
// structure has for it.
void PutName(Bytes& b, std::size_t at, std::u16string_view name) {
    for (std::size_t i = 0; i < name.size(); ++i) Put16(b, at + 2 * i, name[i]);
}

// Signed clusters-per-unit byte: a count of clusters, or -log2(bytes) below one cluster.
std::uint8_t SizeByte(std::uint32_t size, std::uint32_t clusterSize) {
    // Records of 1024 bytes give 2 with 512-byte clusters. With 4096-byte clusters they give -10,
    // stored as 0xF6, because 1024 is 2^10. The negative form needs a power of two, and a count
    // must stay below 128 or it would read as negative.
    if (size >= clusterSize) return static_cast<std::uint8_t>(size / clusterSize);
    return static_cast<std::uint8_t>(-static_cast<int>(std::countr_zero(size)));
}

}  // namespace

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    // at() throws for an offset outside the buffer, and storing single bytes gives little-endian
    // order on any host. Put32 and Put64 get both from here.
    b.at(at) = static_cast<std::uint8_t>(v);
    b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, static_cast<std::uint16_t>(v));
    Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
    Put32(b, at, static_cast<std::uint32_t>(v));
    Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint16_t Get16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    // The term i * 7 repeats every 256 bytes, so i >> 8 is added to tell the blocks apart: with
    // seed 5, byte 0 is 5 and byte 256 is 6.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
    return out;
}

Bytes RunList(std::initializer_list<Run> runs) { return RunList(std::vector<Run>(runs)); }

Bytes RunList(const std::vector<Run>& runs) {
    Bytes out;
    // Each offset is stored as the distance from the previous run, and the first counts from 0, so
    // it is the cluster number itself.
    std::int64_t previous = 0;
    for (const Run& r : runs) {
        const unsigned lengthWidth = UnsignedWidth(r.clusters);
        // A sparse run stores no offset, which the zero in the high half of its header byte says.
        // `previous` is left alone, because the next real run counts from the last real one.
        if (r.lcn == sparse) {
            out.push_back(static_cast<std::uint8_t>(lengthWidth));
            PutLe(out, r.clusters, lengthWidth);
            continue;
        }
        const std::int64_t delta = r.lcn - previous;
        const unsigned offsetWidth = SignedWidth(delta);
        // The high half gives the width of the offset and the low half that of the length. One
        // cluster lying 3 before the previous run comes out as 11 01 FD.
        out.push_back(static_cast<std::uint8_t>(offsetWidth << 4 | lengthWidth));
        PutLe(out, r.clusters, lengthWidth);
        PutLe(out, static_cast<std::uint64_t>(delta), offsetWidth);
        previous = r.lcn;
    }
    // A zero header byte ends the list.
    out.push_back(0);
    return out;
}

Bytes Resident(std::uint32_t type, const Bytes& value, std::u16string_view name, std::uint16_t flags) {
    const std::size_t nameAt = attr::residentHeaderSize;
    // The name follows the header, and the value starts at the next multiple of 8. With a 24-byte
    // header, a five-character name ends at 34, so the value starts at 40, and 8 bytes of value
    // make the attribute 48 bytes long.
    const std::size_t valueAt = Align8(nameAt + 2 * name.size());
    Bytes a(Align8(valueAt + value.size()));
    Put32(a, attr::typeOffset, type);
    // This length includes the padding, because a walk steps by it to the next attribute. The
    // value length below is the exact size.
    Put32(a, attr::lengthOffset, static_cast<std::uint32_t>(a.size()));
    a[attr::nonResidentOffset] = 0;
    // Counts characters, not bytes, in a single byte, so a name can have at most 255.
    a[attr::nameLengthOffset] = static_cast<std::uint8_t>(name.size());
    Put16(a, attr::nameOffsetOffset, static_cast<std::uint16_t>(nameAt));
    Put16(a, attr::flagsOffset, flags);
    Put32(a, attr::valueLengthOffset, static_cast<std::uint32_t>(value.size()));
    Put16(a, attr::valueOffsetOffset, static_cast<std::uint16_t>(valueAt));
    PutName(a, nameAt, name);
    std::copy(value.begin(), value.end(), a.begin() + static_cast<std::ptrdiff_t>(valueAt));
    return a;
}

Bytes NonResident(const NonResidentFields& f) {
    const std::size_t nameAt = attr::nonResidentHeaderSize;
    // The layout is that of Resident, with the run list in the place of the value.
    const std::size_t runsAt = Align8(nameAt + 2 * f.name.size());
    Bytes a(Align8(runsAt + f.runList.size()));
    Put32(a, attr::typeOffset, f.type);
    Put32(a, attr::lengthOffset, static_cast<std::uint32_t>(a.size()));
    a[attr::nonResidentOffset] = 1;
    a[attr::nameLengthOffset] = static_cast<std::uint8_t>(f.name.size());
    Put16(a, attr::nameOffsetOffset, static_cast<std::uint16_t>(nameAt));
    Put16(a, attr::flagsOffset, f.flags);
    // The VCN range is taken as given and not compared with the run list, so the caller has to
    // keep the two in step.
    Put64(a, attr::firstVcnOffset, f.firstVcn);
    Put64(a, attr::lastVcnOffset, f.lastVcn);
    Put16(a, attr::runListOffsetOffset, static_cast<std::uint16_t>(runsAt));
    Put16(a, attr::compressionUnitOffset, f.compressionUnit);
    // Zero stands for "not given", and the real size is used in its place.
    Put64(a, attr::allocatedSizeOffset, f.allocatedSize ? f.allocatedSize : f.realSize);
    Put64(a, attr::realSizeOffset, f.realSize);
    Put64(a, attr::realSizeOffset + 8, f.realSize);  // initialised size
    PutName(a, nameAt, f.name);
    std::copy(f.runList.begin(), f.runList.end(), a.begin() + static_cast<std::ptrdiff_t>(runsAt));
    return a;
}

Bytes StandardInfo(std::uint64_t created, std::uint64_t modified, std::uint64_t accessed,
                   std::uint32_t fileAttributes) {
    // The four times lie on disk as created, modified, record changed and accessed. The third has
    // no argument of its own and follows `modified`.
    Bytes v(0x48);
    Put64(v, stdinfo::creationTimeOffset, created);
    Put64(v, stdinfo::modificationTimeOffset, modified);
    Put64(v, 0x10, modified);  // record change time
    Put64(v, stdinfo::accessTimeOffset, accessed);
    Put32(v, stdinfo::fileAttributesOffset, fileAttributes);
    return v;
}

Bytes FileName(std::u16string_view name, std::uint8_t nameSpace, std::uint64_t parent) {
    // The times and sizes that a $FILE_NAME value also has are left zero.
    Bytes v(filename::nameOffset + 2 * name.size());
    Put64(v, 0x00, parent);
    v[filename::nameLengthOffset] = static_cast<std::uint8_t>(name.size());
    v[filename::namespaceOffset] = nameSpace;
    PutName(v, filename::nameOffset, name);
    return v;
}

Bytes VolumeInformation(std::uint8_t major, std::uint8_t minor) {
    Bytes v(12);
    v[volinfo::majorVersionOffset] = major;
    v[volinfo::minorVersionOffset] = minor;
    return v;
}

Bytes Utf16Bytes(std::u16string_view text) {
    Bytes v(2 * text.size());
    PutName(v, 0, text);
    return v;
}

Bytes ListEntry(std::uint32_t type, RecordNumber record, std::uint64_t firstVcn, std::u16string_view name) {
    constexpr std::size_t nameAt = 0x1A;
    // An entry without a name is 26 bytes, rounded up to 32.
    Bytes e(Align8(nameAt + 2 * name.size()));
    Put32(e, attrlist::typeOffset, type);
    Put16(e, attrlist::lengthOffset, static_cast<std::uint16_t>(e.size()));
    e[0x06] = static_cast<std::uint8_t>(name.size());
    e[0x07] = static_cast<std::uint8_t>(nameAt);
    Put64(e, attrlist::firstVcnOffset, firstVcn);
    // The record number is split into its low 32 and high 16 bits. With the sequence number after
    // them they fill the 8 bytes of a file reference.
    Put32(e, attrlist::recordLowOffset, static_cast<std::uint32_t>(record));
    Put16(e, attrlist::recordHighOffset, static_cast<std::uint16_t>(record >> 32));
    Put16(e, 0x16, 1);  // sequence number
    PutName(e, nameAt, name);
    return e;
}

Bytes IndexEntryBytes(std::u16string_view name, bool last, RecordNumber file) {
    // An entry without a name gets no key at all, so that it can close a list of entries, which is
    // what the last entry of a node does.
    const Bytes key = name.empty() ? Bytes{} : FileName(name, 1);
    Bytes e(Align8(index::keyOffset + key.size()));
    Put64(e, 0x00, file);
    Put16(e, index::entryLengthOffset, static_cast<std::uint16_t>(e.size()));
    // The entry length above includes padding and leads to the next entry, while the key length is
    // exact.
    Put16(e, index::keyLengthOffset, static_cast<std::uint16_t>(key.size()));
    e[index::entryFlagsOffset] = last ? index::lastEntry : 0;
    std::copy(key.begin(), key.end(), e.begin() + index::keyOffset);
    return e;
}

Bytes IndexRootValue(std::uint32_t indexedType, const Bytes& entries, std::uint32_t inUse) {
    Bytes v(index::headerOffset + index::headerSize);
    Put32(v, index::indexedTypeOffset, indexedType);
    Put32(v, 0x04, indexedType == attr::fileName ? 1 : 0);  // collation rule
    Put32(v, 0x08, 4096);                                   // index block size
    v[0x0C] = 1;                                            // clusters per index block
    const auto used = static_cast<std::uint32_t>(index::headerSize + entries.size());
    const std::size_t header = index::headerOffset;
    // Offsets and sizes in the index header count from the header itself, not from the start of
    // the value, so the entries begin headerSize after it.
    Put32(v, header + index::firstEntryOffset, index::headerSize);
    // A nonzero `inUse` replaces the true size, so a header can be made that disagrees with its
    // entries. The size stored after it stays the true one.
    Put32(v, header + index::inUseSizeOffset, inUse ? inUse : used);
    Put32(v, header + index::inUseSizeOffset + 4, used);
    v.insert(v.end(), entries.begin(), entries.end());
    return v;
}

void Protect(Bytes& rec, std::uint32_t stride, std::size_t usaAt) {
    const std::uint16_t usn = Get16(rec, usaAt);
    const std::size_t strides = rec.size() / stride;
    for (std::size_t i = 0; i < strides; ++i) {
        const std::size_t end = (i + 1) * stride - 2;
        // The word has to be saved before the next line overwrites it. With 512-byte strides, the
        // word at 510 goes to the second slot of the array and the word at 1022 to the third; the
        // first slot holds the number itself.
        Put16(rec, usaAt + 2 + 2 * i, Get16(rec, end));
        Put16(rec, end, usn);
    }
}

Bytes Record::Build(std::uint32_t recordSize) const {
    const std::size_t sectors = recordSize / record::fixupStride;
    // The array needs one word for the number and one for each stride, so 6 bytes in a 1024-byte
    // record. The attributes start at the next multiple of 8 after it.
    const std::size_t first = Align8(usaOffset + 2 + 2 * sectors);
    Bytes r(recordSize);
    Put32(r, record::signatureOffset, record::signature);
    Put16(r, record::updateSequenceOffset, static_cast<std::uint16_t>(usaOffset));
    Put64(r, record::logSequenceOffset, logSequence);
    Put16(r, 0x06, static_cast<std::uint16_t>(sectors + 1));
    Put16(r, 0x10, 1);  // sequence number
    Put16(r, 0x12, 1);  // link count
    Put16(r, record::firstAttributeOffset, static_cast<std::uint16_t>(first));
    Put16(r, record::flagsOffset, flags);
    Put32(r, 0x1C, recordSize);
    Put64(r, record::baseRecordOffset, baseRecord);
    Put16(r, 0x28, static_cast<std::uint16_t>(attributes.size()));
    std::size_t at = first;
    for (const Bytes& a : attributes) {
        // The 8 bytes kept free are for the end marker.
        if (at + a.size() + 8 > recordSize) throw std::length_error("attributes do not fit the record");
        std::copy(a.begin(), a.end(), r.begin() + static_cast<std::ptrdiff_t>(at));
        at += a.size();
    }
    // Only a record without attributes can fail here, since the loop has checked for the same room
    // after each one.
    if (at + 8 > recordSize) throw std::length_error("no room for the end marker");
    Put32(r, at, attr::end);
    Put32(r, 0x18, static_cast<std::uint32_t>(at + 8));  // bytes in use
    // The number must be in the array before Protect copies it to the stride ends. Protect comes
    // last, because a later write to the last word of a stride would make the record look torn.
    Put16(r, usaOffset, usn);
    Protect(r, record::fixupStride);
    return r;
}

Bytes BootSector(const Geometry& g) {
    Bytes b(boot::size);
    b[0] = 0xEB;
    b[1] = 0x52;
    b[2] = 0x90;
    std::copy_n("NTFS    ", 8, b.begin() + boot::oemIdOffset);
    Put16(b, boot::bytesPerSectorOffset, g.sectorSize);
    const std::uint32_t sectors = g.clusterSize / g.sectorSize;
    // Up to 128 sectors are stored as a plain count. Beyond that the byte is 256 less the power of
    // two: 256 sectors are 2^8 and give 248.
    b[boot::sectorsPerClusterOffset] =
        sectors <= 0x80 ? static_cast<std::uint8_t>(sectors)
                        : static_cast<std::uint8_t>(256 - std::countr_zero(sectors));
    b[0x15] = 0xF8;
    Put16(b, 0x18, 63);
    Put16(b, 0x1A, 255);
    // One sector is left out of the total for the backup boot sector at the very end, so 128
    // clusters of one sector each give 127.
    Put64(b, 0x28, g.clusters * g.clusterSize / g.sectorSize - 1);
    Put64(b, boot::mftClusterOffset, g.mftLcn);
    Put64(b, 0x38, 2);  // $MFTMirr
    b[boot::clustersPerRecordOffset] = SizeByte(g.recordSize, g.clusterSize);
    b[boot::clustersPerIndexOffset] = SizeByte(g.indexBlockSize, g.clusterSize);
    Put64(b, 0x48, 0x1122334455667788ull);
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

TestVolume::TestVolume(Geometry g) : g_(g), bytes_(g.clusters * g.clusterSize) {
    // Checked before the first write, so that a bad geometry is reported as such and not as a
    // write past the end.
    if (FirstDataLcn() > g_.clusters) throw std::length_error("the MFT does not fit the volume");
    Write(0, BootSector(g_));
    // `MftRecord` is here the member function that builds $MFT's own record, not the reader's
    // class of that name. Records that nobody writes stay all zeros.
    PutRecord(0, MftRecord(MftData()));
    PutRecord(3, Record{}
                     .Add(Resident(attr::standardInformation, StandardInfo(1, 2, 3, 0x06)))
                     .Add(Resident(attr::fileName, FileName(u"$Volume", 3)))
                     .Add(Resident(attr::volumeName, Utf16Bytes(u"Crafted")))
                     .Add(Resident(attr::volumeInformation, VolumeInformation(3, 1))));
}

std::uint64_t TestVolume::MftClusters() const {
    // Widened to 64 bits before the product, so that it cannot overflow, and rounded up to whole
    // clusters: 20 records of 1024 bytes in 512-byte clusters take 40.
    return (std::uint64_t{g_.mftRecords} * g_.recordSize + g_.clusterSize - 1) / g_.clusterSize;
}

std::uint64_t TestVolume::FirstDataLcn() const { return g_.mftLcn + MftClusters(); }

void TestVolume::PutRecordAt(std::uint64_t offset, const Record& r) {
    Write(offset, r.Build(g_.recordSize));
}

void TestVolume::Write(std::uint64_t offset, const Bytes& bytes) {
    // Comparing with the space that is left avoids adding offset and size, which could wrap. The
    // first test keeps the subtraction from going below zero.
    if (offset > bytes_.size() || bytes.size() > bytes_.size() - offset)
        throw std::out_of_range("write past the end of the crafted volume");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
}

Record TestVolume::MftRecord(const Bytes& dataAttribute, std::vector<Bytes> before) const {
    Record r;
    r.Add(Resident(attr::standardInformation, StandardInfo(1, 2, 3, 0x06)));
    // Attributes lie in ascending order of type, and an attribute list belongs between
    // $STANDARD_INFORMATION and $FILE_NAME, so `before` goes in here.
    for (Bytes& a : before) r.Add(std::move(a));
    r.Add(Resident(attr::fileName, FileName(u"$MFT", 3)));
    r.Add(dataAttribute);
    return r;
}

Bytes TestVolume::MftData() const {
    // The whole MFT is one run, and the last VCN is inclusive, hence the minus one. The allocated
    // size covers whole clusters, while the real size ends with the last record.
    return NonResident({.runList = RunList({{MftClusters(), static_cast<std::int64_t>(g_.mftLcn)}}),
                        .lastVcn = MftClusters() - 1,
                        .allocatedSize = MftClusters() * g_.clusterSize,
                        .realSize = std::uint64_t{g_.mftRecords} * g_.recordSize});
}

std::unique_ptr<os::MemoryDevice> TestVolume::Device() const {
    // The device gets its own copy, so later changes to the volume do not reach a reader that is
    // already open.
    return std::make_unique<os::MemoryDevice>(std::vector<unsigned char>(bytes_.begin(), bytes_.end()));
}

namespace {

Record File(std::u16string_view name, Bytes data, std::uint16_t flags = record::inUse) {
    Record r;
    r.flags = flags;
    r.Add(Resident(attr::standardInformation, StandardInfo(0x01D0000000000000ull, 0x01D1000000000000ull,
                                                           0x01D2000000000000ull, 0x20)));
    // The DOS name is put first, so a reader has to pass over it to find the long one.
    if (name.size() > 8) r.Add(Resident(attr::fileName, FileName(u"SHORT~1", 2)));
    r.Add(Resident(attr::fileName, FileName(name, 1)));
    r.Add(std::move(data));
    return r;
}

Bytes Data(const TestVolume& v, std::initializer_list<Run> runs, std::uint64_t size, std::u16string name = {}) {
    // Sparse runs count too, since VCNs and the allocated size cover them. There must be at least
    // one cluster, or the last VCN would wrap below zero.
    std::uint64_t clusters = 0;
    for (const Run& r : runs) clusters += r.clusters;
    return NonResident({.runList = RunList(runs),
                        .lastVcn = clusters - 1,
                        .allocatedSize = clusters * v.geometry().clusterSize,
                        .realSize = size,
                        .name = std::move(name)});
}

// Root directory, a resident file, a fragmented file, a deleted one, one with a named and a
// sparse stream.
void AddFiles(TestVolume& v, RecordNumber first) {
    // The streams use clusters `lcn` to `lcn` + 5, so the volume needs six clusters after its MFT.
    const auto lcn = static_cast<std::int64_t>(v.FirstDataLcn());
    const std::uint32_t c = v.geometry().clusterSize;
    // The attributes of the root directory take more than 512 bytes together, and Build would
    // throw for a record of that size.
    if (v.geometry().recordSize >= 1024) {
        // The entries are in name order, and the one without a key closes them. The deleted and
        // the sparse file are not entered here.
        const Bytes entries = Concat({IndexEntryBytes(u"notes.txt", false, first),
                                      IndexEntryBytes(u"report.txt", false, first + 1), IndexEntryBytes({}, true)});
        v.PutRecord(5, Record{}
                           .Add(Resident(attr::standardInformation, StandardInfo(1, 2, 3, 0x16)))
                           .Add(Resident(attr::fileName, FileName(u".", 3)))
                           .Add(Resident(attr::indexRoot, IndexRootValue(attr::fileName, entries), u"$I30"))
                           .Add(Resident(attr::bitmap, Bytes{0x01, 0, 0, 0, 0, 0, 0, 0}, u"$I30")));
    }
    v.PutRecord(first, File(u"notes.txt", Resident(attr::data, Pattern(100, 3))));
    v.WriteCluster(lcn, Pattern(3 * c, 9));
    v.WriteCluster(lcn + 5, Pattern(c, 11));
    // The runs go five clusters forward and then three back, so the run list contains a negative
    // offset. The last cluster holds just 100 bytes of the file.
    v.PutRecord(first + 1, File(u"report.txt", Data(v, {{2, lcn}, {1, lcn + 5}, {1, lcn + 2}}, 3 * c + 100)));
    // Flags of 0 mark the record as not in use. Its three clusters are ones that report.txt uses
    // too.
    v.PutRecord(first + 2, File(u"deleted-photo.jpg", Data(v, {{3, lcn}}, 3 * c - 7), 0));
    // Clusters `lcn` + 3 and `lcn` + 4 are not written here, so the real ends of the stream read
    // as zeros just like the six sparse clusters between them.
    Record streams = File(u"sparse.vhd", Data(v, {{1, lcn + 3}, {6, sparse}, {1, lcn + 4}}, 8 * c));
    if (v.geometry().recordSize >= 1024) streams.Add(Resident(attr::data, Pattern(20, 77), u"Zone.Identifier"));
    v.PutRecord(first + 3, streams);
}

// $MFT in three fragments; the third is mapped from an extension record that only the first
// two reach, and a file lies in it.
Bytes FragmentedMft() {
    Geometry g;
    g.mftRecords = 20;  // the contiguous area holds records 0..19
    g.clusters = 160;
    TestVolume v(g);
    // The base record maps 32 + 8 = 40 clusters, VCN 0 to 39, and the extension record 24 more, up
    // to VCN 63. Together that is 64 clusters for 32 records.
    const std::int64_t second = 100, third = 120;
    // Records 16..19 at `second`, 20..31 at `third`; 2 clusters per record.
    Bytes base = NonResident({.runList = RunList({{32, 4}, {8, second}}),
                              .lastVcn = 39,
                              .allocatedSize = 64 * 512,
                              .realSize = 32 * 1024});
    // Each run list counts from 0 again, so 120 is stored as it is and not as a distance from 100.
    // The sizes are left out because the extent at VCN 0 gives them for the whole stream.
    Bytes extent = NonResident({.runList = RunList({{24, third}}), .firstVcn = 40, .lastVcn = 63});
    const Bytes list = Concat({ListEntry(attr::standardInformation, 0), ListEntry(attr::fileName, 0),
                               ListEntry(attr::data, 0), ListEntry(attr::data, 18, 40)});
    v.PutRecord(0, v.MftRecord(base, {Resident(attr::attributeList, list)}));
    Record ext;
    ext.baseRecord = 0;
    ext.Add(extent);
    // Record 18 lies two records, or four clusters, into the second fragment. It has to be in a
    // part that record 0 maps itself, or it could not be found to map the rest.
    v.PutRecordAt(v.ClusterOffset(second + 4), ext);  // record 18
    v.PutRecordAt(v.ClusterOffset(third + 10), File(u"far.txt", Resident(attr::data, Pattern(40, 5))));  // record 25
    v.PutRecordAt(v.ClusterOffset(second), File(u"sixteen.txt", Resident(attr::data, Pattern(16, 6))));  // record 16
    return v.bytes();
}

// A file whose $DATA spans the base record and two extension records, the list naming the last
// extent first, and one whose attribute list is non-resident.
Bytes SplitStreams() {
    Geometry g;
    g.clusters = 128;
    TestVolume v(g);
    AddFiles(v, 16);
    const auto lcn = static_cast<std::int64_t>(v.FirstDataLcn()) + 10;
    // VCN `i` of split.bin lies at `lcn` + 3 * i with seed 40 + i. The gaps keep the runs apart,
    // and the seeds make a cluster read out of order differ from the expected one.
    for (int i = 0; i < 6; ++i) v.WriteCluster(static_cast<std::uint64_t>(lcn + 3 * i), Pattern(512, static_cast<std::uint8_t>(40 + i)));
    // VCN 4 in record 22 is listed before VCN 2 in record 21, so a reader that took the extents as
    // they come would swap the two.
    const Bytes list = Concat({ListEntry(attr::standardInformation, 20), ListEntry(attr::fileName, 20),
                               ListEntry(attr::data, 20, 0), ListEntry(attr::data, 22, 4), ListEntry(attr::data, 21, 2)});
    Record base;
    base.Add(Resident(attr::standardInformation, StandardInfo(5, 6, 7, 0x20)));
    base.Add(Resident(attr::attributeList, list));
    base.Add(Resident(attr::fileName, FileName(u"split.bin", 1)));
    // The real size of 3022 bytes is that of the whole stream, though this extent maps just two of
    // its six clusters.
    base.Add(NonResident({.runList = RunList({{1, lcn}, {1, lcn + 3}}), .lastVcn = 1, .allocatedSize = 6 * 512, .realSize = 6 * 512 - 50}));
    v.PutRecord(20, base);
    Record e1;
    e1.baseRecord = 20;
    e1.Add(NonResident({.runList = RunList({{1, lcn + 6}, {1, lcn + 9}}), .firstVcn = 2, .lastVcn = 3}));
    v.PutRecord(21, e1);
    Record e2;
    e2.baseRecord = 20;
    e2.Add(NonResident({.runList = RunList({{1, lcn + 12}, {1, lcn + 15}}), .firstVcn = 4, .lastVcn = 5}));
    v.PutRecord(22, e2);

    // The list of record 23 lies in a cluster; its $FILE_NAME in extension record 12.
    const auto listLcn = static_cast<std::uint64_t>(lcn + 20);
    // The three entries take 32 bytes each, so the list is 96 bytes long. That is its real size,
    // and the zeros behind it in the cluster are not part of it.
    Bytes cluster(512);
    const Bytes far = Concat({ListEntry(attr::standardInformation, 23), ListEntry(attr::fileName, 12),
                              ListEntry(attr::data, 23)});
    std::copy(far.begin(), far.end(), cluster.begin());
    v.WriteCluster(listLcn, cluster);
    Record owner;
    owner.Add(Resident(attr::standardInformation, StandardInfo(5, 6, 7, 0x20)));
    owner.Add(NonResident({.type = attr::attributeList,
                           .runList = RunList({{1, static_cast<std::int64_t>(listLcn)}}),
                           .realSize = far.size()}));
    owner.Add(Resident(attr::data, Pattern(30, 8)));
    v.PutRecord(23, owner);
    Record names;
    names.baseRecord = 23;
    names.Add(Resident(attr::fileName, FileName(u"listed-far.txt", 1)));
    v.PutRecord(12, names);
    return v.bytes();
}

Bytes WithFiles(Geometry g) {
    TestVolume v(g);
    AddFiles(v, 16);
    return v.bytes();
}

// The sample files and a compressed one: a unit packed into one cluster, a stored unit and a
// sparse one, in units of 4 clusters.
Bytes CompressedFile() {
    Geometry g;
    g.clusters = 128;
    TestVolume v(g);
    AddFiles(v, 16);
    const auto lcn = static_cast<std::int64_t>(v.FirstDataLcn()) + 10;
    // "abc", then 9 bytes from 3 back; the chunk's other bytes and the unit's rest read as zeros.
    Bytes packed = {0x05, 0xB0, 0x08, 'a', 'b', 'c', 0x06, 0x20};
    // The unit unpacks to "abcabcabcabc" and then zeros. The zeros added here also end the packed
    // data, since a chunk header of 0 means that no chunk follows.
    packed.resize(512, 0);
    v.WriteCluster(static_cast<std::uint64_t>(lcn), packed);
    v.WriteCluster(static_cast<std::uint64_t>(lcn + 1), Pattern(4 * 512, 21));
    // A compression unit of 2 means 2^2 = 4 clusters. The first unit is one real cluster and three
    // sparse ones, which marks it as packed; the second has all four and is stored plainly; the
    // third is wholly sparse. That makes 12 clusters, VCN 0 to 11.
    v.PutRecord(20, File(u"packed.txt",
                         NonResident({.runList = RunList({{1, lcn}, {3, sparse}, {4, lcn + 1}, {4, sparse}}),
                                      .lastVcn = 11, .allocatedSize = 12 * 512, .realSize = 12 * 512 - 30,
                                      .flags = attr::flagCompressed, .compressionUnit = 2})));
    return v.bytes();
}

// The sample files on a volume whose first sector and record 0 are zeroed: it reads with the
// backup boot sector in its last sector and record 0's copy in $MFTMirr, which carries $MFT's
// bitmap with records 16 to 23 in use.
Bytes DamagedCopies() {
    Geometry g;
    g.clusters = 128;
    TestVolume v(g);
    AddFiles(v, 16);
    // Record 0 is replaced before the copy below, so that the bitmap reaches the mirror. Three
    // bytes of 0xFF cover records 0 to 23.
    v.PutRecord(0, v.MftRecord(v.MftData()).Add(Resident(attr::bitmap, Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0})));
    const std::uint64_t mirrorLcn = 110;
    Bytes& b = v.bytes();
    // Set before the boot sector is copied to the end of the volume, as that copy is the one that
    // stays readable.
    Put64(b, boot::mirrorClusterOffset, mirrorLcn);
    const auto mft = b.begin() + static_cast<std::ptrdiff_t>(v.RecordOffset(0));
    // Copies the first four records, 8 clusters from 110 to 117, clear of the files and of the
    // last sector. This has to come before record 0 is zeroed.
    std::copy_n(mft, 4 * g.recordSize, b.begin() + static_cast<std::ptrdiff_t>(v.ClusterOffset(mirrorLcn)));
    std::fill_n(mft, g.recordSize, 0);
    // The copy must be made first here too, because the next line wipes the source.
    std::copy_n(b.begin(), boot::size, b.end() - g.sectorSize);
    std::fill_n(b.begin(), boot::size, 0);
    return b;
}

}  // namespace

std::vector<std::pair<std::string, Bytes>> SampleVolumes() {
    std::vector<std::pair<std::string, Bytes>> out;
    out.emplace_back("plain", WithFiles({}));
    out.emplace_back("fragmented-mft", FragmentedMft());
    out.emplace_back("split-streams", SplitStreams());
    out.emplace_back("compressed", CompressedFile());
    out.emplace_back("damaged-copies", DamagedCopies());
    // A record is a single 512-byte stride made of two sectors. AddFiles leaves out the root
    // directory and the named stream, which do not fit.
    out.emplace_back("small-records",
                     WithFiles({.sectorSize = 256, .clusterSize = 256, .recordSize = 512, .indexBlockSize = 1024,
                                .mftLcn = 8, .mftRecords = 24, .clusters = 80}));
    // Four records share a cluster, so the boot sector gives the record size in its negative form
    // and most records start inside a cluster.
    out.emplace_back("records-below-a-cluster",
                     WithFiles({.sectorSize = 512, .clusterSize = 4096, .recordSize = 1024, .indexBlockSize = 4096,
                                .mftLcn = 1, .mftRecords = 24, .clusters = 16}));
    // Two records share a sector, so the second one starts in the middle of it.
    out.emplace_back("sector-above-record",
                     WithFiles({.sectorSize = 2048, .clusterSize = 2048, .recordSize = 1024, .indexBlockSize = 2048,
                                .mftLcn = 2, .mftRecords = 24, .clusters = 28}));
    return out;
}

}  // namespace ntfs::test
