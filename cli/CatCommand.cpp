#include "cli/CatCommand.h"

#include "cli/ExitCode.h"
#include "cli/ReasonText.h"
#include "recovery/FileRecordReader.h"
#include "recovery/StreamCopier.h"
#include "recovery/UnreadClusters.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <cstdio>

namespace cli {

namespace {
bool WriteAllToStdout(const void* data, std::size_t size) { return std::fwrite(data, 1, size, stdout) == size; }
}  // namespace

int CatCommand::Run(VolumeSource& source, ntfs::RecordNumber number) {
    auto volume = source.Open();
    if (!volume) {
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
        return exitUsage;
    }
    recovery::FileRecordReader reader(*volume);
    recovery::Reason why = recovery::Reason::None;
    ntfs::Attribute* stream = reader.OpenUnnamedStream(number, &why);
    if (!stream) {
        std::cerr << "vantreo-cli: record " << number << ": " << ReasonText(why) << "\n";
        return exitIncomplete;
    }
    const recovery::CopyResult result = recovery::StreamCopier::Copy(*stream, WriteAllToStdout);
    if (result.writeFailed || std::fflush(stdout) != 0) {
        std::cerr << "vantreo-cli: cannot write to standard output: " << std::strerror(errno) << "\n";
        return exitIncomplete;
    }
    bool whole = true;
    if (result.damage != recovery::Reason::None) {
        std::cerr << "vantreo-cli: record " << number << ": " << ReasonText(result.damage) << "; " << result.copied
                  << " of " << result.size << " bytes written\n";
        whole = false;
    }
    if (result.zeroFilled != 0) {
        std::cerr << "vantreo-cli: record " << number << ": " << result.zeroFilled << " of " << result.size
                  << " bytes could not be read and were written as zeros"
                  << (recovery::UnreadClusters::Touch(*volume, *stream)
                          ? ": " + ReasonText(recovery::Reason::NotReadByImager)
                          : std::string())
                  << "\n";
        whole = false;
    }
    if (!whole) return exitIncomplete;
    return exitDone;
}

}  // namespace cli
