/*
 * Streams the unnamed data of one file record to standard output and reports what is missing from
 * it on standard error, so that nothing but file content lands in the output. Run opens the
 * volume, checks the record number, finds the stream and hands it to StreamCopier with
 * WriteAllToStdout as the sink. What the copier returns then decides the messages and the exit
 * code.
 */
#include "cli/CatCommand.h"

#include "cli/ExitCode.h"
#include "cli/ReasonText.h"
#include "os/TerminalText.h"
#include "recovery/FileRecordReader.h"
#include "recovery/StreamCopier.h"
#include "recovery/UnreadClusters.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <cstdio>

namespace cli {

namespace {
// A hole goes out as the zeros it stands for: standard output may be a pipe.
bool WriteAllToStdout(const void* data, std::uint64_t size) {
    static const char zeros[64 * 1024] = {};
    // Null `data` is how a hole arrives: `size` then counts zeros to write, not bytes to read from
    // memory.
    if (data) return std::fwrite(data, 1, static_cast<std::size_t>(size), stdout) == size;
    while (size > 0) {
        // A hole may exceed the buffer, so it goes out in pieces: 150000 bytes as 65536, 65536 and
        // 18928.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof zeros));
        if (std::fwrite(zeros, 1, n, stdout) != n) return false;
        size -= n;
    }
    return true;
}
}  // namespace

int CatCommand::Run(VolumeSource& source, const std::string& record) {
    auto volume = source.Open();
    if (!volume) {
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
        return exitUsage;
    }
    const std::uint64_t count = volume->RecordCount();
    ntfs::RecordNumber number = 0;
    const auto [end, error] = std::from_chars(record.data(), record.data() + record.size(), number);
    // from_chars stops at the first character it cannot use, so `end` must reach the end of the
    // text: "12x" parses as 12 but is refused.
    if (error != std::errc() || end != record.data() + record.size() || number >= count) {
        // With no records the range is left out, as count - 1 would wrap around.
        std::cerr << "vantreo-cli: no record " << os::TerminalText::Escape(record) << ": the volume has " << count
                  << " records" << (count != 0 ? " (0 to " + std::to_string(count - 1) + ")" : "") << "\n";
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
    // stdio buffers its output, so a full disk may show up only at the flush, after each fwrite
    // has succeeded.
    if (result.writeFailed || std::fflush(stdout) != 0) {
        std::cerr << "vantreo-cli: cannot write to standard output: " << std::strerror(errno) << "\n";
        return exitIncomplete;
    }
    // Damage and zero filling are checked apart: one record can get both messages, and either
    // makes the exit code exitIncomplete.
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
