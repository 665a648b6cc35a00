/*
 * Opens the volume, gathers its geometry, version and name, and builds the whole report as one
 * string, either JSON or aligned text, before printing it. The name comes from a separate record
 * lookup whose failure leaves it empty and does not stop the report.
 */
#include "cli/InfoCommand.h"

#include "cli/ExitCode.h"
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
    // The mask is set before loading and parsing, since only the volume name attribute is looked
    // up afterwards.
    record.attributeMask = ntfs::MaskOf({ntfs::attr::volumeName});
    // An unreadable record, failed parsing and a missing name all give an empty string, so the
    // report cannot tell them apart.
    if (!record.Load(ntfs::sysrec::volume) || !record.ParseAttributes()) return {};
    auto* name = dynamic_cast<ntfs::VolumeNameAttribute*>(record.FirstAttribute(ntfs::attr::volumeName));
    return name ? name->nameAnsi : std::string();
}
}  // namespace

int InfoCommand::Run(VolumeSource& source, bool json) {
    auto volume = source.Open();
    if (!volume) {
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
        return exitUsage;
    }
    // The high part is the major version and the low byte the minor one: 0x0301 gives "3.1".
    const std::string version =
        std::to_string(volume->ntfsVersion >> 8) + "." + std::to_string(volume->ntfsVersion & 0xFF);
    const std::string name = VolumeName(*volume);
    std::string out;
    if (json) {
        nlohmann::ordered_json object = {
            {"sectorSize", volume->sectorSize},         {"clusterSize", volume->clusterSize},
            {"fileRecordSize", volume->fileRecordSize}, {"indexBlockSize", volume->indexBlockSize},
            {"mftOffset", volume->mftOffset},           {"ntfsVersion", version},
            {"recordCount", volume->RecordCount()},     {"volumeName", name},
        };
        // Output is a single line in the order listed above. With the replace handler, invalid
        // UTF-8 in the name becomes a replacement character; the default handler would throw.
        out = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
        // The name is data from the volume, so it is escaped before it can reach a terminal.
        out = "Volume name:      " + os::TerminalText::Escape(name) + "\n" + "NTFS version:     " + version + "\n" +
              "Sector size:      " + std::to_string(volume->sectorSize) + "\n" +
              "Cluster size:     " + std::to_string(volume->clusterSize) + "\n" +
              "File record size: " + std::to_string(volume->fileRecordSize) + "\n" +
              "Index block size: " + std::to_string(volume->indexBlockSize) + "\n" +
              "MFT offset:       " + std::to_string(volume->mftOffset) + "\n" +
              "File records:     " + std::to_string(volume->RecordCount()) + "\n";
    }
    StandardOutput::Write(out);
    return StandardOutput::Finish() ? exitDone : exitIncomplete;
}

}  // namespace cli
