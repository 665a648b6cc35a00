#include "cli/ScanCommand.h"

#include "cli/ExitCode.h"
#include "cli/ProgressBar.h"
#include "cli/ReasonText.h"
#include "cli/StandardOutput.h"
#include "os/TerminalText.h"
#include "os/Utf16.h"
#include "recovery/ClaimMap.h"
#include "recovery/ParallelScan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

namespace cli {

namespace {

void AppendJson(const recovery::ScanRow& row, bool paths, std::string& out) {
    nlohmann::ordered_json line = {
        {"record", row.record},
        {"name", os::Utf16::ToUtf8(row.name)},
    };
    if (!row.stream.empty()) line["stream"] = os::Utf16::ToUtf8(row.stream);
    if (paths) {
        line["path"] = os::Utf16::ToUtf8(row.path);
        line["orphan"] = row.orphan;
    }
    line["modified"] = recovery::FormatIsoTimeWithOffset(row.modifiedUtc);
    line["created"] = recovery::FormatIsoTimeWithOffset(row.createdUtc);
    line["changed"] = recovery::FormatIsoTimeWithOffset(row.changedUtc);
    line["accessed"] = recovery::FormatIsoTimeWithOffset(row.accessedUtc);
    line["size"] = row.size ? nlohmann::ordered_json(*row.size) : nlohmann::ordered_json(nullptr);
    line["recoverable"] = row.recoverable;
    line["damaged"] = row.damaged == recovery::Reason::None ? nlohmann::ordered_json(nullptr)
                                                            : nlohmann::ordered_json(ReasonText(row.damaged));
    out += line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += '\n';
}

// Appends `text` right-aligned in `width` columns.
void AppendRight(std::string& out, std::string_view text, std::size_t width) {
    if (text.size() < width) out.append(width - text.size(), ' ');
    out += text;
}

std::string_view Number(std::uint64_t value, char (&buffer)[24]) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return {buffer, static_cast<std::size_t>(end - buffer)};
}

void AppendText(const recovery::ScanRow& row, bool paths, std::string& out) {
    char digits[24];
    AppendRight(out, Number(row.record, digits), 10);
    out += "  ";
    out += os::Utf16::ToUtf8(recovery::FormatRowTime(row.modifiedLocal));
    out += "  ";
    // A size its record cannot back is shown as stated, marked.
    std::string size(row.size ? Number(*row.size, digits) : std::string_view("-"));
    if (row.damaged != recovery::Reason::None) size += '!';
    AppendRight(out, size, 14);
    out += "  ";
    const std::string share = row.recoverable < 0 ? "?" : std::to_string(row.recoverable) + "%";
    AppendRight(out, share, 5);
    out += "  ";
    std::string shown = os::Utf16::ToUtf8(paths ? row.path : row.name);
    if (!row.stream.empty()) shown += ":" + os::Utf16::ToUtf8(row.stream);
    out += os::TerminalText::Escape(shown);
    out += '\n';
}

}  // namespace

int ScanCommand::Run(VolumeSource& source, const std::string& filter, bool json, std::uint64_t limit,
                     const recovery::ScanOptions& options) {
    const bool paths = options.paths || !options.under.empty();
    // The table's header goes out with the first chunk, once the volume is known to open.
    bool headed = json;
    auto head = [&headed, paths] {
        if (!headed) {
            char line[80];
            std::snprintf(line, sizeof line, "%10s  %-17s  %14s  %5s  %s\n", "Record", "Modified", "Size", "Free",
                          paths ? "Path" : "Name");
            StandardOutput::Write(line);
        }
        headed = true;
    };
    const recovery::ParallelScan::Format format = [json, paths](const recovery::ScanRow& row, std::string& out) {
        json ? AppendJson(row, paths, out) : AppendText(row, paths, out);
    };

    ProgressBar progress("Scanning", "records");
    std::uint64_t found = 0;
    std::uint64_t unreadable = 0;
    // Rows are held until the whole volume is scanned: a file listed early may lose clusters to
    // one found later, and its free share must show that. Memory grows with the rows and runs.
    recovery::ClaimMap claims;
    // Each worker keeps its rows in a list of its own, so that no row waits on a lock (only a
    // worker's first row registers its list); a record's rows (the file, then its named streams)
    // come from one worker in order, and a stable sort by record keeps them so.
    std::mutex listsMutex;
    std::vector<std::unique_ptr<std::vector<recovery::ScanRow>>> lists;
    auto hold = [&](const recovery::ScanRow& row, std::string&) {
        thread_local std::vector<recovery::ScanRow>* mine = nullptr;
        thread_local const void* run = nullptr;
        if (!mine || run != &lists) {
            std::lock_guard lock(listsMutex);
            mine = lists.emplace_back(std::make_unique<std::vector<recovery::ScanRow>>()).get();
            run = &lists;
        }
        mine->push_back(row);
    };
    const bool complete = recovery::ParallelScan::Run(
        [&source] { return source.OpenVolume(nullptr); }, os::Utf16::FromUtf8(filter), 0, hold,
        [&](const std::string&, std::uint64_t rows, const std::vector<ntfs::RecordNumber>& lost, std::uint64_t done,
            std::uint64_t total) {
            // The files these records held cannot be listed; say which, and go on with the rest.
            for (ntfs::RecordNumber record : lost) {
                progress.Clear();
                std::fprintf(stderr, "vantreo-cli: record %llu cannot be read from the volume\n",
                             static_cast<unsigned long long>(record));
            }
            unreadable += lost.size();
            const bool last = limit != 0 && found + rows >= limit;
            found = last ? limit : found + rows;
            progress.SetTotal(total);
            progress.Update(done);
            return !last;
        },
        recovery::ParallelScan::defaultChunk, options, &claims);
    progress.Finish();
    std::vector<recovery::ScanRow> held;
    for (auto& list : lists) {
        held.insert(held.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
        list.reset();
    }
    std::stable_sort(held.begin(), held.end(),
                     [](const recovery::ScanRow& a, const recovery::ScanRow& b) { return a.record < b.record; });
    if (complete) {
        claims.Resolve();
        head();
        std::string out;
        std::uint64_t shown = 0;
        bool written = true;
        for (recovery::ScanRow& row : held) {
            const ntfs::RecordNumber record = row.record;
            if (shown++ == found || !written) break;  // rows past the limit come from chunks scanned ahead
            // Clusters another deleted file holds (or may hold) are not this file's any more.
            if (const std::uint64_t lost = row.stream.empty() ? claims.LostClusters(record) : 0;
                lost != 0 && row.recoverable > 0) {
                const std::uint64_t claimed = std::max<std::uint64_t>(claims.ClaimedClusters(record), 1);
                const auto drop = static_cast<int>((lost * 100 + claimed - 1) / claimed);
                row.recoverable = std::max(0, row.recoverable - drop);
            }
            format(row, out);
            if (out.size() >= 1 << 16) {
                written = StandardOutput::Write(out);  // no one reads the rest when the output fails
                out.clear();
            }
        }
        if (written) StandardOutput::Write(out);
    }
    if (!StandardOutput::Finish()) return exitIncomplete;
    if (!complete) {
        // Opened once more on this thread, for the reason.
        if (!source.Open())
            std::cerr << "vantreo-cli: " << source.Error() << "\n";
        else
            std::cerr << "vantreo-cli: " << os::TerminalText::Escape(source.Path())
                      << ": the volume could not be opened\n";
        return exitUsage;
    }
    if (!json) std::fprintf(stderr, "%llu deleted files found\n", static_cast<unsigned long long>(found));
    if (unreadable != 0) {
        std::fprintf(stderr, "vantreo-cli: %llu records could not be read; deleted files among them are not listed\n",
                     static_cast<unsigned long long>(unreadable));
        return exitIncomplete;
    }
    return exitDone;
}

}  // namespace cli
