#include "cli/ScanCommand.h"

#include "cli/ExitCode.h"
#include "cli/ProgressBar.h"
#include "os/Utf16.h"
#include "recovery/Scanner.h"

#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

namespace cli {

namespace {

void PrintJson(const recovery::ScanRow& row) {
    nlohmann::ordered_json line = {
        {"record", row.record},
        {"name", os::Utf16::ToUtf8(row.name)},
        {"modified", recovery::FormatIsoTime(row.modifiedLocal)},
        {"size", row.size ? nlohmann::ordered_json(*row.size) : nlohmann::ordered_json(nullptr)},
        {"recoverable", row.recoverable},
    };
    std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void PrintText(const recovery::ScanRow& row) {
    const std::string size = row.size ? std::to_string(*row.size) : "-";
    const std::string share = row.recoverable < 0 ? "?" : std::to_string(row.recoverable) + "%";
    std::printf("%10llu  %s  %14s  %5s  %s\n", static_cast<unsigned long long>(row.record),
                os::Utf16::ToUtf8(recovery::FormatRowTime(row.modifiedLocal)).c_str(), size.c_str(), share.c_str(),
                os::Utf16::ToUtf8(row.name).c_str());
}

}  // namespace

int ScanCommand::Run(VolumeSource& source, const std::string& filter, bool json, std::uint64_t limit) {
    auto volume = source.Open();
    if (!volume) {
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
        return exitUsage;
    }
    recovery::Scanner scanner(*volume, os::Utf16::FromUtf8(filter));
    if (!json) std::printf("%10s  %-17s  %14s  %5s  %s\n", "Record", "Modified", "Size", "Free", "Name");

    ProgressBar progress("Scanning", "records");
    std::uint64_t found = 0;
    recovery::ScanRow row;
    for (;;) {
        const recovery::Scanner::Step step = scanner.Next(row);
        if (step == recovery::Scanner::Step::End) break;
        if (step == recovery::Scanner::Step::Listed) {
            ++found;
            json ? PrintJson(row) : PrintText(row);
            if (found == limit) break;
        }
        progress.SetTotal(scanner.RecordCount());
        progress.Update(scanner.Current());
    }
    progress.Finish();
    std::fflush(stdout);
    if (!json) std::fprintf(stderr, "%llu deleted files found\n", static_cast<unsigned long long>(found));
    return exitDone;
}

}  // namespace cli
