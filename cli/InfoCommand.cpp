/*
 * Reports a volume's geometry, version, label, boot sectors and mirrored records, as text for
 * people or as one line of JSON. Run first describes what a search of the source found, if there
 * was one, and ends there when no volume has been picked. Otherwise it opens the volume and
 * collects the rest. The Describe functions and MirroredRecords return the text and fill a JSON
 * value in the same pass, so both forms rest on the same reads.
 */
#include "cli/InfoCommand.h"

#include "cli/ExitCode.h"
#include "cli/ReasonText.h"
#include "cli/StandardOutput.h"
#include "ntfs/MftRecord.h"
#include "ntfs/VolumeNameAttribute.h"
#include "os/TerminalText.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

namespace cli {

namespace {
// An empty result can mean that the volume record did not load or parse, that it has no name
// attribute, or that the name itself is empty; callers cannot tell these apart.
std::string VolumeName(ntfs::VolumeReader& volume) {
    ntfs::MftRecord record(volume);
    // Set before loading and parsing, to limit the work to the one attribute type wanted here.
    record.attributeMask = ntfs::MaskOf({ntfs::attr::volumeName});
    if (!record.Load(ntfs::sysrec::volume) || !record.ParseAttributes()) return {};
    auto* name = dynamic_cast<ntfs::VolumeNameAttribute*>(record.FirstAttribute(ntfs::attr::volumeName));
    return name ? name->nameAnsi : std::string();
}

// ordered_json keeps the keys in the order written here. The serial number is a plain number in
// this form, while BootLine shows it in hex.
nlohmann::ordered_json BootJson(const ntfs::BootGeometry& g) {
    return {{"sectorSize", g.sectorSize},         {"clusterSize", g.clusterSize},  {"fileRecordSize", g.fileRecordSize},
            {"indexBlockSize", g.indexBlockSize}, {"mftOffset", g.mftOffset},      {"mftMirrorOffset", g.mirrorOffset},
            {"totalSectors", g.totalSectors},     {"serialNumber", g.serialNumber}};
}

std::string BootLine(const ntfs::BootGeometry& g) {
    char serial[24];
    // Leading zeros are kept, so 0x1a2b prints as 0000000000001a2b; the 16 digits and the
    // terminator fit the buffer.
    std::snprintf(serial, sizeof serial, "%016llx", static_cast<unsigned long long>(g.serialNumber));
    return "sector " + std::to_string(g.sectorSize) + ", cluster " + std::to_string(g.clusterSize) + ", record " +
           std::to_string(g.fileRecordSize) + ", index block " + std::to_string(g.indexBlockSize) + ", MFT at " +
           std::to_string(g.mftOffset) + ", MFTMirr at " + std::to_string(g.mirrorOffset) + ", " +
           std::to_string(g.totalSectors) + " sectors, serial " + serial;
}

// Which boot sector the volume was read with, and both copies when they disagree: the lines for
// people, returned, and the fields for programs, set in `json`.
std::string DescribeBoot(const ntfs::VolumeReader& volume, nlohmann::ordered_json* json) {
    // Here the primary could not serve, so there are no two geometries to compare: the text gives
    // the primary's fault instead.
    if (volume.bootCopy == ntfs::BootCopy::Backup) {
        *json = {{"bootSector", "backup"}, {"bootSectorOffset", volume.bootOffset}};
        return "Boot sector:      backup, at byte " + std::to_string(volume.bootOffset) +
               " (the primary: " + BootFaultText(volume.primaryStatus) + ")\n";
    }
    std::uint64_t at = 0;
    const ntfs::BootGeometry backup = volume.ReadBackupBoot(&at);
    const ntfs::BootGeometry primary = volume.ReadPrimaryBoot();
    *json = {{"bootSector", "primary"}, {"bootSectorOffset", 0}};
    // A missing backup is told in the text alone. In the JSON, the primaryBoot and backupBoot
    // fields appear just when both copies could be read and differ.
    if (!backup.ok) return "Boot sector:      primary (no backup boot sector in the last sector)\n";
    if (ntfs::SameVolume(primary, backup))
        return "Boot sector:      primary (the backup at byte " + std::to_string(at) + " agrees)\n";
    (*json)["primaryBoot"] = BootJson(primary);
    (*json)["backupBoot"] = BootJson(backup);
    (*json)["backupBoot"]["offset"] = at;
    return "Boot sector:      primary; the backup at byte " + std::to_string(at) + " differs\n" +
           "  primary:        " + BootLine(primary) + "\n" + "  backup:         " + BootLine(backup) + "\n";
}

// Records 0 to 3 read from $MFTMirr, as "0, 3"; empty when none was.
std::string MirroredRecords(ntfs::VolumeReader& volume, nlohmann::ordered_json* list) {
    // Opening read records 0 and 3; the other two are read here so that all four are told of.
    for (ntfs::RecordNumber n = 0; n < ntfs::sysrec::mirrored; ++n) volume.ReadRawRecord(n);
    std::string text;
    *list = nlohmann::ordered_json::array();
    // An entry other than None is the fault in the record's own copy that made the reader turn to
    // the mirror, so the entry's index is the record number to list.
    for (std::size_t n = 0; n < volume.mirrorReads.size(); ++n) {
        if (volume.mirrorReads[n] == ntfs::RecordFault::None) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(n);
        list->push_back(n);
    }
    return text;
}

// DescribeFound pads these names to nine characters by subtracting their length from 9. A name
// longer than that would wrap the unsigned subtraction and ask for a huge string.
const char* BootCopyName(ntfs::FoundBoot boot) {
    switch (boot) {
        case ntfs::FoundBoot::Primary: return "primary";
        case ntfs::FoundBoot::Backup: return "backup";
        case ntfs::FoundBoot::Both: return "both";
    }
    // Reached just for a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new one is not handled.
    return "primary";
}

// `format` must hold exactly one conversion, for an unsigned long long. The buffer takes 31
// characters, enough for the 20 digits of the largest 64-bit value.
std::string Cell(const char* format, unsigned long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// What a search of the source found: a table of the volumes, returned, and the same for programs,
// set in `json`.
std::string DescribeFound(const VolumeSource& source, nlohmann::ordered_json* json) {
    const auto& found = source.Found();
    std::string text =
        "Found by searching every sector: " + std::to_string(found.size()) + " NTFS volume" +
        (found.size() == 1 ? "" : "s") + "\n" +
        "     #  Sector  Start sector       Sectors      Start byte            Bytes  Version  Boot     Table  "
        "Label\n";
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < found.size(); ++i) {
        const ntfs::FoundVolume& v = found[i];
        const std::uint64_t sector = v.geometry.sectorSize;
        // Version and label come from opening the found volume. If that fails, the row is still
        // listed, with "?" for the version and no label, and null for both in the JSON.
        const auto volume = source.OpenFound(i);
        const std::string version =
            volume ? std::to_string(volume->ntfsVersion >> 8) + "." + std::to_string(volume->ntfsVersion & 0xFF) : "";
        const std::string label = volume ? VolumeName(*volume) : "";
        const int entry = source.TableEntry(v);
        // A volume can start off its own sector grid, for example at byte 1049088 with sectors of
        // 4096 bytes. It then has no start sector: the table shows "-" and the JSON null, and the
        // byte offset still tells the place.
        const bool aligned = v.offset % sector == 0;
        std::string where;
        if (v.inside != ntfs::FoundVolume::noVolume)
            where = std::string(v.contained ? "  (inside volume " : "  (overlaps volume ") +
                    std::to_string(v.inside + 1) + ")";
        // The widths here must match the heading above. Each alternative fills its column alike:
        // "-" after 13 spaces is as wide as %14llu, and "?" with 8 spaces takes the same 9
        // characters as "3.1" with 6.
        text += Cell("%6llu", i + 1) + Cell("%8llu", sector) +
                (aligned ? Cell("%14llu", v.offset / sector) : std::string(13, ' ') + "-") +
                Cell("%14llu", v.length / sector) + Cell("%16llu", v.offset) + Cell("%17llu", v.length) + "  " +
                (version.empty() ? "?" : version) + std::string(version.empty() ? 8 : 9 - version.size(), ' ') +
                BootCopyName(v.boot) + std::string(9 - std::string(BootCopyName(v.boot)).size(), ' ') +
                (entry != 0 ? Cell("%-5llu", static_cast<unsigned long long>(entry)) : std::string("-    ")) + "  " +
                os::TerminalText::Escape(label) + where + "\n";
        // Numbers count from 1, as in the table, and so does `inside`, which names another row. A
        // value that does not apply is null rather than absent, so programs find the same keys for
        // each volume.
        nlohmann::ordered_json item = {
            {"number", i + 1},
            {"offset", v.offset},
            {"length", v.length},
            {"sectorSize", sector},
            {"startSector", aligned ? nlohmann::ordered_json(v.offset / sector) : nullptr},
            {"sectors", v.length / sector},
            {"ntfsVersion", version.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(version)},
            {"volumeName", volume ? nlohmann::ordered_json(label) : nullptr},
            {"bootSector", BootCopyName(v.boot)},
            {"backupOffset",
             v.boot == ntfs::FoundBoot::Primary ? nlohmann::ordered_json() : nlohmann::ordered_json(v.backupOffset)},
            {"tableEntry", entry != 0 ? nlohmann::ordered_json(entry) : nullptr},
            {"inside", v.inside != ntfs::FoundVolume::noVolume ? nlohmann::ordered_json(v.inside + 1) : nullptr}};
        // The exception to that: false here means that the volume overlaps the other one without
        // lying wholly inside it, which says nothing when there is no other.
        if (v.inside != ntfs::FoundVolume::noVolume) item["contained"] = v.contained;
        list.push_back(item);
    }
    // The text mentions these counts when they are not zero; the JSON carries them in any case.
    if (source.LeftOut() != 0) text += "  and " + std::to_string(source.LeftOut()) + " more, not listed\n";
    if (source.Unreadable() != 0)
        text += "  " + std::to_string(source.Unreadable()) + " bytes could not be read and were not searched\n";
    *json = {{"volumes", list}, {"notListed", source.LeftOut()}, {"unreadableBytes", source.Unreadable()}};
    return text;
}

}  // namespace

int InfoCommand::Run(VolumeSource& source, bool json) {
    nlohmann::ordered_json foundJson;
    // Done before the test for a picked volume, since both outcomes show the search. `foundJson`
    // stays null when there was no search.
    const std::string foundText = source.Searched() ? DescribeFound(source, &foundJson) : std::string();
    if (!source.Picked()) {
        if (json) {
            const nlohmann::ordered_json object = {{"search", foundJson}};
            // By default dump throws on a string that is not valid UTF-8, and a label read from
            // disk may be one; with `replace`, the bad bytes become U+FFFD. The indent of -1 keeps
            // the object on one line.
            StandardOutput::Write(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        } else {
            StandardOutput::Write(foundText + "Pick one with --partition N.\n");
        }
        // A list without a pick counts as done; just a failure to get the output written makes it
        // incomplete.
        return StandardOutput::Finish() ? exitDone : exitIncomplete;
    }
    auto volume = source.Open();
    if (!volume) {
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
        return exitUsage;
    }
    const std::string version =
        std::to_string(volume->ntfsVersion >> 8) + "." + std::to_string(volume->ntfsVersion & 0xFF);
    const std::string name = VolumeName(*volume);
    nlohmann::ordered_json bootJson;
    const std::string bootText = DescribeBoot(*volume, &bootJson);
    nlohmann::ordered_json mirrored;
    const std::string mirroredText = MirroredRecords(*volume, &mirrored);
    std::string out;
    if (json) {
        nlohmann::ordered_json object = {
            {"sectorSize", volume->sectorSize},         {"clusterSize", volume->clusterSize},
            {"fileRecordSize", volume->fileRecordSize}, {"indexBlockSize", volume->indexBlockSize},
            {"mftOffset", volume->mftOffset},           {"ntfsVersion", version},
            {"recordCount", volume->RecordCount()},     {"volumeName", name},
        };
        // Merges the boot fields into the top level instead of nesting them. update overwrites
        // equal keys, so a new field in DescribeBoot must not reuse a name from above.
        object.update(bootJson);
        // An empty array when no record came from the mirror, where the text form leaves the line
        // out.
        object["mirroredRecords"] = mirrored;
        if (source.Searched()) object["search"] = foundJson;
        out = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
        // The name is escaped for the terminal here and not in the JSON, where dump does its own
        // escaping of control characters.
        out = "Volume name:      " + os::TerminalText::Escape(name) + "\n" + "NTFS version:     " + version + "\n" +
              "Sector size:      " + std::to_string(volume->sectorSize) + "\n" +
              "Cluster size:     " + std::to_string(volume->clusterSize) + "\n" +
              "File record size: " + std::to_string(volume->fileRecordSize) + "\n" +
              "Index block size: " + std::to_string(volume->indexBlockSize) + "\n" +
              "MFT offset:       " + std::to_string(volume->mftOffset) + "\n" +
              "File records:     " + std::to_string(volume->RecordCount()) + "\n" + bootText;
        if (!mirroredText.empty()) out += "From $MFTMirr:    records " + mirroredText + "\n";
        if (source.Searched()) out = foundText + "\n" + out;
    }
    StandardOutput::Write(out);
    return StandardOutput::Finish() ? exitDone : exitIncomplete;
}

}  // namespace cli
