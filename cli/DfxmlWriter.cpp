/*
 * Builds a DFXML report as text, one piece at a time. Header opens the document and its volume
 * element, Append adds a fileobject to the caller's string, and Footer closes what Header left
 * open, so they belong in that order. FromRow turns a scan's row into the File that Append writes.
 * No state is kept between calls, which is why Append is given the volume's offset again.
 */
#include "cli/DfxmlWriter.h"

#include "Version.h"
#include "cli/ReasonText.h"
#include "os/FileTime.h"
#include "os/Utf16.h"

#include <cstdio>

namespace cli {

namespace {

// `value` goes in as it is: text has to pass through Escape first, while numbers need no escaping.
std::string Element(std::string_view name, const std::string& value, std::string_view indent) {
    std::string line(indent);
    line += '<';
    line += name;
    line += '>';
    line += value;
    line += "</";
    line += name;
    line += ">\n";
    return line;
}

std::string Number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

std::string DfxmlWriter::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // char may be signed: without the cast, the bytes of a multibyte UTF-8 character would be
        // negative, count as below 0x20 and be escaped instead of copied.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\'': out += "&apos;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Tab, line feed and carriage return are the C0 controls XML 1.0 allows, so they
                // stay. Byte 0x01 becomes the four characters \x01.
                if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", byte);
                    out += hex;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string DfxmlWriter::Time(std::uint64_t utcTicks) {
    const std::string text = os::FileTime::ToIsoText(utcTicks);
    // An empty text from ToIsoText stays empty rather than turning into a lone "Z".
    return text.empty() ? text : text + "Z";
}

std::string DfxmlWriter::Header(const Volume& volume) {
    std::string out =
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<dfxml\n"
        "  xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML'\n"
        "  xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
        "  xmlns:vantreo='" +
        std::string(ownNamespace) +
        "'\n"
        "  version='1.0'>\n"
        "  <metadata>\n"
        "    <dc:type>Disk Image</dc:type>\n"
        "  </metadata>\n"
        "  <creator version='1.0'>\n"
        "    <program>vantreo-cli</program>\n"
        "    <version>" +
        std::string(vantreo::versionText) +
        "</version>\n"
        "  </creator>\n"
        "  <source>\n" +
        Element("image_filename", Escape(volume.image), "    ") +
        "  </source>\n"
        "  <volume offset='" +
        Number(volume.offset) + "'>\n";
    out += Element("partition_offset", Number(volume.offset), "    ");
    out += Element("block_size", Number(volume.clusterSize), "    ");
    out += Element("ftype_str", "ntfs", "    ");
    // Counts whole clusters: 1050000 bytes in clusters of 4096 give 256, and the last 1424 bytes
    // are not counted. A cluster size of 0 leaves the element out, as there is nothing to divide
    // by.
    if (volume.clusterSize != 0) out += Element("block_count", Number(volume.length / volume.clusterSize), "    ");
    return out;
}

std::string DfxmlWriter::Footer() { return "  </volume>\n</dfxml>\n"; }

void DfxmlWriter::Append(const File& file, std::uint64_t volumeOffset, std::string& out) {
    constexpr std::string_view in = "      ";
    out += "    <fileobject>\n";
    out += Element("filename", Escape(file.filename), in);
    // A deleted file's name no longer says what it names: fiwalk writes '-'.
    out += Element("name_type", file.deleted ? "-" : "r", in);
    // Tests whether a size is known, not whether it is nonzero: an empty file gets a filesize of
    // 0, an unknown size gets no element.
    if (file.size) out += Element("filesize", Number(*file.size), in);
    out += file.deleted ? Element("unalloc", "1", in) : Element("alloc", "1", in);
    out += Element("inode", Number(file.record), in);
    out += Element("meta_type", "1", in);
    auto time = [&](std::string_view name, std::uint64_t ticks) {
        // 0 means not known, so the element is left out instead of showing the file time epoch as
        // a date.
        if (ticks != 0) out += Element(name, Time(ticks), in);
    };
    time("mtime", file.modifiedUtc);
    time("ctime", file.changedUtc);
    time("atime", file.accessedUtc);
    time("crtime", file.createdUtc);
    out += Element("seq", Number(file.sequence), in);
    if (!file.runs.empty()) {
        out += "      <byte_runs>\n";
        for (const recovery::ByteRun& run : file.runs) {
            out += "       <byte_run file_offset='" + Number(run.fileOffset) + "'";
            switch (run.kind) {
                case recovery::ByteRun::Kind::Stored:
                    // `volumeOffset` is the volume's place in the image, run.volumeOffset the
                    // run's place in the volume. With a volume at 1048576, a run at 8192 gets
                    // fs_offset 8192 and img_offset 1056768.
                    out += " fs_offset='" + Number(run.volumeOffset) + "' img_offset='" +
                           Number(volumeOffset + run.volumeOffset) + "'";
                    break;
                // Sparse and resident runs get no fs_offset or img_offset, just their place in the
                // file and their length.
                case recovery::ByteRun::Kind::Sparse: out += " fill='0'"; break;
                case recovery::ByteRun::Kind::Resident: out += " type='resident'"; break;
            }
            out += " len='" + Number(run.length) + "'/>\n";
        }
        out += "      </byte_runs>\n";
    }
    for (const auto& [type, digits] : file.hashes)
        out += "      <hashdigest type='" + Escape(type) + "'>" + digits + "</hashdigest>\n";
    // The names become element names without escaping, so they must be valid there; Header binds
    // the vantreo prefix they use.
    for (const auto& [name, value] : file.own) out += Element("vantreo:" + name, Escape(value), in);
    out += "    </fileobject>\n";
}

// Leaves `deleted` at its default of true and `hashes` empty; a caller that knows better sets them
// afterwards.
DfxmlWriter::File DfxmlWriter::FromRow(const recovery::ScanRow& row, bool paths) {
    File file;
    std::u16string name = paths ? row.path : row.name;
    // Drops one leading '/', so the path "/docs/a.txt" with stream "s" becomes "docs/a.txt:s".
    if (!name.empty() && name.front() == u'/') name.erase(0, 1);
    if (!row.stream.empty()) name += u":" + row.stream;
    file.filename = os::Utf16::ToUtf8(name);
    file.record = row.record;
    file.sequence = row.sequence;
    file.size = row.size;
    file.modifiedUtc = row.modifiedUtc;
    file.changedUtc = row.changedUtc;
    file.accessedUtc = row.accessedUtc;
    file.createdUtc = row.createdUtc;
    file.runs = row.runs;
    // The orphan mark goes with paths: without them it is not written, even if the row has it set.
    if (paths && row.orphan) file.own.emplace_back("orphan", "1");
    if (row.damaged != recovery::Reason::None) file.own.emplace_back("damaged", ReasonText(row.damaged));
    // Last: the scan puts the share right once the whole volume is read, found by this name.
    file.own.emplace_back("recoverable", row.recoverable < 0 ? "unknown" : std::to_string(row.recoverable));
    return file;
}

}  // namespace cli
