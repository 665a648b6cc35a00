/*
 * Builds the warnings from what the opened VolumeReader recorded about its own reads, and prints
 * them to standard error at most once per process.
 */
#include "cli/VolumeNotice.h"

#include "cli/ReasonText.h"
#include "os/TerminalText.h"

#include <cstdio>
#include <mutex>

namespace cli {

std::string VolumeNotice::Text(const std::string& path, const ntfs::VolumeReader& volume) {
    const std::string source = "vantreo-cli: " + os::TerminalText::EscapePath(path) + ": ";
    std::string text;
    if (volume.bootCopy == ntfs::BootCopy::Backup)
        text += source + "the boot sector is damaged (" + BootFaultText(volume.primaryStatus) +
                "); read with the backup boot sector at byte " + std::to_string(volume.bootOffset) + "\n";
    // The index is the record number, so skipping the None entries leaves the numbers right.
    for (std::size_t n = 0; n < volume.mirrorReads.size(); ++n)
        if (volume.mirrorReads[n] != ntfs::RecordFault::None)
            text += source + "record " + std::to_string(n) + " of $MFT is damaged (" +
                    RecordFaultText(volume.mirrorReads[n]) + "); read from $MFTMirr\n";
    return text;
}

void VolumeNotice::Tell(const std::string& path, const ntfs::VolumeReader& volume) {
    static std::once_flag told;
    // Threads that arrive together wait for one printing; later calls do nothing, even for another
    // path or volume.
    std::call_once(told, [&] {
        const std::string text = Text(path, volume);
        std::fputs(text.c_str(), stderr);
    });
}

}  // namespace cli
