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
std::string VolumeName(ntfs::VolumeReader& volume) {
    ntfs::MftRecord record(volume);
    record.attributeMask = ntfs::MaskOf({ntfs::attr::volumeName});
    if (!record.Load(ntfs::sysrec::volume) || !record.ParseAttributes()) return {};
    auto* name = dynamic_cast<ntfs::VolumeNameAttribute*>(record.FirstAttribute(ntfs::attr::volumeName));
    return name ? name->nameAnsi : std::string();
}

nlohmann::ordered_json BootJson(const ntfs::BootGeometry& g) {
    return {{"sectorSize", g.sectorSize},         {"clusterSize", g.clusterSize},  {"fileRecordSize", g.fileRecordSize},
            {"indexBlockSize", g.indexBlockSize}, {"mftOffset", g.mftOffset},      {"mftMirrorOffset", g.mirrorOffset},
            {"totalSectors", g.totalSectors},     {"serialNumber", g.serialNumber}};
}

std::string BootLine(const ntfs::BootGeometry& g) {
    char serial[24];
    std::snprintf(serial, sizeof serial, "%016llx", static_cast<unsigned long long>(g.serialNumber));
    return "sector " + std::to_string(g.sectorSize) + ", cluster " + std::to_string(g.clusterSize) + ", record " +
           std::to_string(g.fileRecordSize) + ", index block " + std::to_string(g.indexBlockSize) + ", MFT at " +
           std::to_string(g.mftOffset) + ", MFTMirr at " + std::to_string(g.mirrorOffset) + ", " +
           std::to_string(g.totalSectors) + " sectors, serial " + serial;
}

// Which boot sector the volume was read with, and both copies when they disagree: the lines for
// people, returned, and the fields for programs, set in `json`.
std::string DescribeBoot(const ntfs::VolumeReader& volume, nlohmann::ordered_json* json) {
    if (volume.bootCopy == ntfs::BootCopy::Backup) {
        *json = {{"bootSector", "backup"}, {"bootSectorOffset", volume.bootOffset}};
        return "Boot sector:      backup, at byte " + std::to_string(volume.bootOffset) +
               " (the primary: " + BootFaultText(volume.primaryStatus) + ")\n";
    }
    std::uint64_t at = 0;
    const ntfs::BootGeometry backup = volume.ReadBackupBoot(&at);
    const ntfs::BootGeometry primary = volume.ReadPrimaryBoot();
    *json = {{"bootSector", "primary"}, {"bootSectorOffset", 0}};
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
    for (std::size_t n = 0; n < volume.mirrorReads.size(); ++n) {
        if (volume.mirrorReads[n] == ntfs::RecordFault::None) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(n);
        list->push_back(n);
    }
    return text;
}

}  // namespace

int InfoCommand::Run(VolumeSource& source, bool json) {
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
        object.update(bootJson);
        object["mirroredRecords"] = mirrored;
        out = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
        out = "Volume name:      " + os::TerminalText::Escape(name) + "\n" + "NTFS version:     " + version + "\n" +
              "Sector size:      " + std::to_string(volume->sectorSize) + "\n" +
              "Cluster size:     " + std::to_string(volume->clusterSize) + "\n" +
              "File record size: " + std::to_string(volume->fileRecordSize) + "\n" +
              "Index block size: " + std::to_string(volume->indexBlockSize) + "\n" +
              "MFT offset:       " + std::to_string(volume->mftOffset) + "\n" +
              "File records:     " + std::to_string(volume->RecordCount()) + "\n" + bootText;
        if (!mirroredText.empty()) out += "From $MFTMirr:    records " + mirroredText + "\n";
    }
    StandardOutput::Write(out);
    return StandardOutput::Finish() ? exitDone : exitIncomplete;
}

}  // namespace cli
