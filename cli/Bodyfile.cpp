#include "cli/Bodyfile.h"

#include "os/FileTime.h"
#include "os/TerminalText.h"
#include "os/Utf16.h"

namespace cli {

std::int64_t Bodyfile::UnixSeconds(std::uint64_t ticks) {
    if (ticks == 0) return 0;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    os::FileTime::ToUnixTime(ticks, &seconds, &nanoseconds);
    return seconds;
}

void Bodyfile::Append(const recovery::ScanRow& row, bool paths, std::string& out) {
    std::u16string name = paths ? row.path : u"/" + row.name;
    if (!row.stream.empty()) name += u":" + row.stream;
    // A line per file, fields split at '|': controls are escaped as everywhere else, and '|',
    // which a name in the POSIX namespace may hold, as \x7c.
    std::string shown;
    for (char c : os::TerminalText::Escape(os::Utf16::ToUtf8(name)))
        shown += c == '|' ? std::string("\\x7c") : std::string(1, c);
    auto field = [&out](const std::string& text) {
        out += text;
        out += '|';
    };
    field("0");
    field(shown + " (deleted)");
    // inode-type-id, as fls writes it for NTFS: the record, $DATA (128) and the attribute's id.
    field(std::to_string(row.record) + "-128-" + std::to_string(row.attributeId));
    field("-/rrwxrwxrwx");
    field("0");
    field("0");
    field(std::to_string(row.size.value_or(0)));
    field(std::to_string(UnixSeconds(row.accessedUtc)));
    field(std::to_string(UnixSeconds(row.modifiedUtc)));
    field(std::to_string(UnixSeconds(row.changedUtc)));
    out += std::to_string(UnixSeconds(row.createdUtc));
    out += '\n';
}

}  // namespace cli
