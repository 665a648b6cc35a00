#include "cli/InfoCommand.h"

#include "cli/ExitCode.h"
#include "ntfs/MftRecord.h"
#include "ntfs/VolumeNameAttribute.h"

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
}  // namespace

int InfoCommand::Run(VolumeSource& source, bool json) {
    auto volume = source.Open();
    if (!volume) {
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
        return exitUsage;
    }
    const std::string version = std::to_string(volume->ntfsVersion >> 8) + "." + std::to_string(volume->ntfsVersion & 0xFF);
    const std::string name = VolumeName(*volume);
    if (json) {
        nlohmann::ordered_json out = {
            {"sectorSize", volume->sectorSize},         {"clusterSize", volume->clusterSize},
            {"fileRecordSize", volume->fileRecordSize}, {"indexBlockSize", volume->indexBlockSize},
            {"mftOffset", volume->mftOffset},           {"ntfsVersion", version},
            {"recordCount", volume->RecordCount()},     {"volumeName", name},
        };
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        return exitDone;
    }
    std::printf("Volume name:      %s\n", name.c_str());
    std::printf("NTFS version:     %s\n", version.c_str());
    std::printf("Sector size:      %u\n", volume->sectorSize);
    std::printf("Cluster size:     %u\n", volume->clusterSize);
    std::printf("File record size: %u\n", volume->fileRecordSize);
    std::printf("Index block size: %u\n", volume->indexBlockSize);
    std::printf("MFT offset:       %llu\n", static_cast<unsigned long long>(volume->mftOffset));
    std::printf("File records:     %llu\n", static_cast<unsigned long long>(volume->RecordCount()));
    return exitDone;
}

}  // namespace cli
