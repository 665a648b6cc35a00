#include "cli/ScanCommand.h"

#include "cli/Bodyfile.h"
#include "cli/DfxmlWriter.h"
#include "cli/ExitCode.h"
#include "cli/JsonRow.h"
#include "cli/ProgressBar.h"
#include "cli/ReasonText.h"
#include "cli/StandardOutput.h"
#include "ntfs/Layout.h"
#include "os/HeapTuning.h"
#include "os/Thread.h"
#include "os/TerminalText.h"
#include "os/Utf16.h"
#include "recovery/ClaimMap.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/ParallelScan.h"
#include "recovery/PathResolver.h"
#include "recovery/UnreadClusters.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>

namespace cli {

namespace {

// Appends the row; `share`, when given, gets where its free share's digits lie in `out`.
// With `unreadKnown` (a mapfile was given) it says whether the file touches bytes the imager did not read;
// with `deep`, where the record was found and whether its file was live in its own generation.
void AppendJson(const recovery::ScanRow& row, bool paths, bool unreadKnown, bool deep, std::string& out,
                std::size_t* share) {
    JsonRow line(out);
    line.Number("record", row.record).Text("name", os::Utf16::ToUtf8(row.name));
    if (!row.stream.empty()) line.Text("stream", os::Utf16::ToUtf8(row.stream));
    if (paths) line.Text("path", os::Utf16::ToUtf8(row.path)).Flag("orphan", row.orphan);
    line.Text("modified", recovery::FormatIsoTimeWithOffset(row.modifiedUtc))
        .Text("created", recovery::FormatIsoTimeWithOffset(row.createdUtc))
        .Text("changed", recovery::FormatIsoTimeWithOffset(row.changedUtc))
        .Text("accessed", recovery::FormatIsoTimeWithOffset(row.accessedUtc));
    if (row.size)
        line.Number("size", *row.size);
    else
        line.Null("size");
    line.Number("recoverable", row.recoverable);
    if (share) *share = line.ValueAt();
    if (row.damaged == recovery::Reason::None)
        line.Null("damaged");
    else
        line.Text("damaged", ReasonText(row.damaged));
    line.Number("sequence", row.sequence);
    if (unreadKnown) line.Flag("unread", row.unread);
    if (deep) {
        line.Text("found", row.outsideAt != 0 ? "outside" : "mft").Flag("inUse", row.inUseThen);
        if (row.outsideAt != 0) line.Number("at", row.outsideAt);
    }
    line.Close();
    out += '\n';
}

// Writes `text` right-aligned in `width` columns at `at`; returns the end.
char* PutRight(char* at, std::string_view text, std::size_t width) {
    if (text.size() < width) at = std::fill_n(at, width - text.size(), ' ');
    return std::copy(text.begin(), text.end(), at);
}

std::string_view Number(std::uint64_t value, char (&buffer)[24]) {
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return {buffer, static_cast<std::size_t>(end - buffer)};
}

// Appends `text` as the terminal is to show it, with ':' and `stream` after it when there is one.
// Most names are plain ASCII, which shows as it is, a character to a byte; the rest goes through
// the whole conversion.
void AppendShown(std::string& out, std::u16string_view text, std::u16string_view stream) {
    const std::size_t length = text.size() + (stream.empty() ? 0 : 1 + stream.size());
    char plain[512];
    if (length <= sizeof plain) {
        char* at = plain;
        bool ascii = true;
        auto put = [&at, &ascii](std::u16string_view s) {
            for (char16_t c : s) {
                ascii &= c >= 0x20 && c < 0x7F && c != u'\\';
                *at++ = static_cast<char>(c);
            }
        };
        put(text);
        if (!stream.empty()) {
            *at++ = ':';
            put(stream);
        }
        if (ascii) {
            out.append(plain, length);
            return;
        }
    }
    std::string shown = os::Utf16::ToUtf8(text);
    if (!stream.empty()) {
        shown += ':';
        shown += os::Utf16::ToUtf8(stream);
    }
    out += os::TerminalText::Escape(shown);
}

// The Found column of a deep scan: "mft", or "old" for a record outside $MFT, "old*" when its
// file was live in its own generation.
std::string_view FoundText(const recovery::ScanRow& row) {
    return row.outsideAt == 0 ? "mft" : row.inUseThen ? "old*" : "old";
}

// Appends the row; `share`, when given, gets where its five columns of free share lie in `out`.
void AppendText(const recovery::ScanRow& row, bool paths, bool deep, std::string& out, std::size_t* share) {
    // The columns before the name, put together here and appended at once: a scan lists many rows.
    char line[10 + 24 + 2 + recovery::rowTimeCapacity + 2 + 14 + 24 + 2 + 5 + 2];
    char digits[24];
    char* at = PutRight(line, Number(row.record, digits), 10);
    at = std::fill_n(at, 2, ' ');
    char time[recovery::rowTimeCapacity];
    at = std::copy_n(time, recovery::FormatRowTime(row.modifiedLocal, time), at);
    at = std::fill_n(at, 2, ' ');
    // A size its record cannot back is shown as stated, marked.
    const std::string_view size = row.size ? Number(*row.size, digits) : std::string_view("-");
    const bool marked = row.damaged != recovery::Reason::None;
    at = PutRight(at, size, size.size() + marked < 14 ? 14 - marked : size.size());
    if (marked) *at++ = '!';
    at = std::fill_n(at, 2, ' ');
    if (share) *share = out.size() + static_cast<std::size_t>(at - line);
    if (row.recoverable < 0) {
        at = PutRight(at, "?", 5);
    } else {
        const std::string_view percent = Number(static_cast<std::uint64_t>(row.recoverable), digits);
        at = PutRight(at, percent, 4);
        *at++ = '%';
    }
    at = std::fill_n(at, 2, ' ');
    out.append(line, static_cast<std::size_t>(at - line));
    if (deep) {
        const std::string_view found = FoundText(row);
        out += found;
        out.append(7 - found.size(), ' ');
    }
    AppendShown(out, paths ? row.path : row.name, row.stream);
    out += '\n';
}

// The free share a file keeps once the clusters other deleted files hold are taken off it.
int ShareLeft(const recovery::ClaimMap& claims, ntfs::RecordNumber record, int share) {
    const std::uint64_t lost = claims.LostClusters(record);
    if (lost == 0) return share;
    const std::uint64_t claimed = std::max<std::uint64_t>(claims.ClaimedClusters(record), 1);
    const auto drop = static_cast<int>((lost * 100 + claimed - 1) / claimed);
    return std::max(0, share - drop);
}

// Appends the row's fileobject; `share`, when given, gets where its free share's digits lie.
void AppendDfxml(const recovery::ScanRow& row, bool paths, std::uint64_t imageOffset, std::string& out,
                 std::size_t* share) {
    DfxmlWriter::Append(DfxmlWriter::FromRow(row, paths), imageOffset, out);
    static constexpr std::string_view key = "<vantreo:recoverable>";
    if (share) *share = out.rfind(key) + key.size();
}

// The chunk's rows, with the shares its marks name set to what the claims leave them. The
// table's share column has a fixed width; elsewhere the digits take what they need.
void Patch(recovery::ParallelScan::Output& chunk, const recovery::ClaimMap& claims, bool fixedWidth) {
    std::string patched;
    std::size_t copied = 0;  // of chunk.text into `patched`, for rows whose share changes length
    for (const recovery::ParallelScan::Mark& mark : chunk.marks) {
        if (!claims.Lost(mark.record)) continue;
        const int share = ShareLeft(claims, mark.record, mark.value);
        if (share == mark.value) continue;
        char digits[24];
        if (fixedWidth) {
            // The table's share column is five wide whatever it holds.
            std::string field = std::to_string(share) + "%";
            field.insert(0, 5 - field.size(), ' ');
            chunk.text.replace(mark.at, field.size(), field);
            continue;
        }
        const std::string_view old = Number(static_cast<std::uint64_t>(mark.value), digits);
        patched.append(chunk.text, copied, mark.at - copied);
        patched += std::to_string(share);
        copied = mark.at + old.size();
    }
    if (copied != 0) {
        patched.append(chunk.text, copied);
        chunk.text = std::move(patched);
    }
}

// Cuts the chunk after its first `rows` lines (each row is one line), with the marks of the rows cut.
void KeepRows(recovery::ParallelScan::Output& chunk, std::uint64_t rows) {
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < rows && at != std::string::npos; ++i) {
        at = chunk.text.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return;
    chunk.text.resize(at);
    std::erase_if(chunk.marks, [at](const recovery::ParallelScan::Mark& mark) { return mark.at >= at; });
}

// Writes the domain mapfile: the listed files' clusters and the records that could not be read,
// so that ddrescue tries again exactly what the listed files need.
bool WriteDomain(const VolumeSource& source, const std::string& path, std::vector<os::RescueMap::Range> domain,
                 const std::vector<ntfs::RecordNumber>& lostRecords) {
    if (!lostRecords.empty()) {
        if (auto volume = source.OpenVolume(nullptr)) {
            std::vector<recovery::UnreadClusters::Bytes> records;
            for (ntfs::RecordNumber record : lostRecords)
                recovery::UnreadClusters::CollectRecord(*volume, record, &records);
            for (const recovery::UnreadClusters::Bytes& b : records)
                domain.push_back({source.Offset() + b.begin, source.Offset() + b.end});
        }
    }
    std::uint64_t size = source.Offset() + source.Length();
    if (source.Map()) size = std::max(size, source.Map()->End());
    int error = 0;
    if (os::RescueMap::WriteDomain(path, std::move(domain), size, &error)) return true;
    std::cerr << "vantreo-cli: cannot write " << os::TerminalText::Escape(path) << ": " << std::strerror(error) << "\n";
    return false;
}

// The table's header or the document's head, once the volume is known to open; JSON Lines and
// body files have none.
void WriteHead(const VolumeSource& source, ScanCommand::Output output, bool paths, bool deep) {
    if (output == ScanCommand::Output::Dfxml) {
        const auto volume = source.OpenVolume(nullptr);
        StandardOutput::Write(
            DfxmlWriter::Header({source.Path(), source.Offset(), volume ? volume->clusterSize : 0u, source.Length()}));
    } else if (output == ScanCommand::Output::Table) {
        char line[80];
        std::snprintf(line, sizeof line, "%10s  %-17s  %14s  %5s  %s%s\n", "Record", "Modified", "Size", "Free",
                      deep ? "Found  " : "", paths ? "Path" : "Name");
        StandardOutput::Write(line);
    }
}

// What the workers gather beside the rows' text.
struct Gathered {
    std::atomic<std::uint64_t> unchecked{0};  // rows whose clusters $Bitmap could not tell about
    // Each row's bytes in the image, for --domain-out: a row of its own per row listed, so that
    // the rows a --limit cuts can be left out.
    std::mutex domainLock;
    std::vector<std::pair<ntfs::RecordNumber, std::vector<os::RescueMap::Range>>> domainRows;

    // The bytes of the first `listed` rows, in record order.
    std::vector<os::RescueMap::Range> Domain(std::uint64_t listed) {
        // Rows come in record order, a file's streams after it from the same worker.
        std::stable_sort(domainRows.begin(), domainRows.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (domainRows.size() > listed) domainRows.resize(listed);
        std::vector<os::RescueMap::Range> domain;
        for (const auto& row : domainRows) domain.insert(domain.end(), row.second.begin(), row.second.end());
        return domain;
    }
};

// Formats rows on the workers, each marked where its share stands when another deleted file may
// yet take some of its clusters: only the file's own row with a share to lose.
recovery::ParallelScan::FormatMarked RowFormat(const VolumeSource& source, ScanCommand::Output output, bool paths,
                                               bool domain, bool deep, Gathered& gathered) {
    using Output = ScanCommand::Output;
    const bool unreadKnown = source.Map() != nullptr;
    const std::uint64_t imageOffset = source.Offset();
    return [&gathered, output, paths, domain, deep, imageOffset, unreadKnown](const recovery::ScanRow& row,
                                                                              recovery::ParallelScan::Output& out) {
        if (row.recoverable < 0) gathered.unchecked.fetch_add(1, std::memory_order_relaxed);
        if (domain) {
            std::vector<os::RescueMap::Range> bytes;
            for (const auto& [begin, end] : row.clusters) bytes.push_back({imageOffset + begin, imageOffset + end});
            const std::lock_guard<std::mutex> hold(gathered.domainLock);
            gathered.domainRows.emplace_back(row.record, std::move(bytes));
        }
        // An older generation's row has its claims taken off already (DeepScan).
        const bool marked =
            output != Output::Bodyfile && row.stream.empty() && row.recoverable > 0 && row.outsideAt == 0;
        std::size_t at = 0;
        switch (output) {
            case Output::Table: AppendText(row, paths, deep, out.text, marked ? &at : nullptr); break;
            case Output::Json: AppendJson(row, paths, unreadKnown, deep, out.text, marked ? &at : nullptr); break;
            case Output::Dfxml: AppendDfxml(row, paths, imageOffset, out.text, marked ? &at : nullptr); break;
            case Output::Bodyfile: Bodyfile::Append(row, paths, out.text); break;
        }
        if (marked) out.marks.push_back({at, row.record, row.recoverable});
    };
}

// The paths start at the root: one that cannot be read is named, as any other record. True then.
bool RootLost(VolumeSource& source) {
    if (auto volume = source.Open(); volume && !recovery::PathResolver(*volume).RootReadable()) {
        std::fprintf(stderr, "vantreo-cli: record %llu, the root folder, cannot be read from the volume\n",
                     static_cast<unsigned long long>(ntfs::sysrec::root));
        return true;
    }
    return false;
}

// The records a scan could not list files from, counted as their chunks arrive.
struct Lost {
    std::uint64_t unreadable = 0;
    std::uint64_t damaged = 0;  // records in use with no valid header
    std::vector<ntfs::RecordNumber> records;

    // Names each of a chunk's lost records; `headerless` (in record order, as `lost`) are those
    // among them in use with no valid header.
    void Add(const std::vector<ntfs::RecordNumber>& lost, const std::vector<ntfs::RecordNumber>& headerless,
             ProgressBar& progress) {
        // The files these records held cannot be listed; say which, and go on with the rest.
        auto next = headerless.begin();
        for (ntfs::RecordNumber record : lost) {
            progress.Clear();
            const bool noHeader = next != headerless.end() && *next == record;
            if (noHeader) ++next;
            std::fprintf(stderr,
                         noHeader ? "vantreo-cli: record %llu is in use by $MFT's bitmap but has no valid "
                                    "header (zeroed, torn or overwritten)\n"
                                  : "vantreo-cli: record %llu cannot be read from the volume\n",
                         static_cast<unsigned long long>(record));
        }
        unreadable += lost.size() - headerless.size();
        damaged += headerless.size();
        records.insert(records.end(), lost.begin(), lost.end());
    }
};

// Writes the held rows, their shares cut by the claims of the whole volume, after the head.
void WriteRows(const VolumeSource& source, ScanCommand::Output output, bool paths, bool deep,
               recovery::ClaimMap& claims, std::vector<recovery::ParallelScan::Output>& held) {
    claims.Resolve();
    WriteHead(source, output, paths, deep);
    for (recovery::ParallelScan::Output& chunk : held) {
        // Clusters another deleted file holds (or may hold) are not this file's any more.
        Patch(chunk, claims, output == ScanCommand::Output::Table);
        if (!StandardOutput::Write(chunk.text)) break;  // no one reads the rest when the output fails
        chunk = {};
    }
    if (output == ScanCommand::Output::Dfxml) StandardOutput::Write(DfxmlWriter::Footer());
}

// The scan could not start: says why, opening the volume once more on this thread for the reason.
int VolumeFailed(VolumeSource& source) {
    if (!source.Open())
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
    else
        std::cerr << "vantreo-cli: " << os::TerminalText::EscapePath(source.Path())
                  << ": the volume could not be opened\n";
    return exitUsage;
}

// Says what the list lacks, if anything; the exit code.
int Summarize(std::uint64_t unchecked, const Lost& lost, bool rootLost) {
    if (unchecked != 0)
        std::fprintf(stderr,
                     "vantreo-cli: $Bitmap cannot be read where %llu of the files listed lie: whether their "
                     "clusters were reused is unknown (shown as ?)\n",
                     static_cast<unsigned long long>(unchecked));
    if (lost.unreadable != 0)
        std::fprintf(stderr, "vantreo-cli: %llu records could not be read; deleted files among them are not listed\n",
                     static_cast<unsigned long long>(lost.unreadable));
    if (lost.damaged != 0)
        std::fprintf(stderr,
                     "vantreo-cli: %llu records in use have no valid header; files may be missing from the list\n",
                     static_cast<unsigned long long>(lost.damaged));
    return unchecked != 0 || lost.unreadable != 0 || lost.damaged != 0 || rootLost ? exitIncomplete : exitDone;
}

// What a deep scan found outside $MFT, on standard error; false when files may be missing from it.
bool DeepSummary(const recovery::DeepScan& deep, bool forPrograms, bool done) {
    if (!done) {
        std::fprintf(stderr, "vantreo-cli: the volume could not be opened to look outside $MFT\n");
        return false;
    }
    const recovery::DeepScan::Counts& n = deep.Counted();
    if (!forPrograms)
        std::fprintf(stderr,
                     "%llu of them in records outside $MFT, of an older generation of the volume (%llu live then, "
                     "marked old*)\n",
                     static_cast<unsigned long long>(n.listed), static_cast<unsigned long long>(n.live));
    if (n.underived != 0)
        std::fprintf(stderr,
                     "vantreo-cli: %llu files outside $MFT are not listed: their records do not tell the cluster "
                     "size their data was written in\n",
                     static_cast<unsigned long long>(n.underived));
    if (n.unreadable != 0)
        std::fprintf(stderr, "vantreo-cli: %llu bytes outside $MFT could not be read; files there are not listed\n",
                     static_cast<unsigned long long>(n.unreadable));
    return n.underived == 0 && n.unreadable == 0;
}

}  // namespace

int ScanCommand::Run(VolumeSource& source, const std::string& filter, bool json, std::uint64_t limit,
                     const recovery::ScanOptions& options, const std::string& domainOut) {
    return Run(source, filter, json ? Output::Json : Output::Table, limit, options, domainOut);
}

int ScanCommand::Run(VolumeSource& source, const std::string& filter, Output output, std::uint64_t limit,
                     const recovery::ScanOptions& scanOptions, const std::string& domainOut,
                     std::optional<recovery::DeepScan::Reach> deep) {
    os::HeapTuning::ForManyThreads();
    recovery::ScanOptions options = scanOptions;
    options.runs = output == Output::Dfxml;
    options.clusters = !domainOut.empty();
    const bool paths = options.paths || !options.under.empty();
    Gathered gathered;
    const recovery::ParallelScan::FormatMarked format =
        RowFormat(source, output, paths, !domainOut.empty(), deep.has_value(), gathered);
    const bool rootLost = paths && RootLost(source);

    ProgressBar progress("Scanning", "records");
    std::uint64_t found = 0;
    Lost lost;
    // The rows' text is held until the whole volume is scanned: a file listed early may lose
    // clusters to one found later, and its free share must show that. Memory grows with the rows.
    recovery::ClaimMap claims;
    std::vector<recovery::ParallelScan::Output> held;
    const bool complete = recovery::ParallelScan::Run(
        [&source] { return source.OpenVolume(nullptr); }, os::Utf16::FromUtf8(filter), 0, format,
        [&](recovery::ParallelScan::Output&& out, std::uint64_t rows, const std::vector<ntfs::RecordNumber>& unread,
            std::uint64_t done, std::uint64_t total) {
            lost.Add(unread, out.damaged, progress);  // both in record order: the damaged are among the lost
            const bool last = limit != 0 && found + rows >= limit;
            if (last) KeepRows(out, limit - found);
            found = last ? limit : found + rows;
            held.push_back(std::move(out));
            progress.SetTotal(total);
            progress.Update(done);
            return !last;
        },
        recovery::ParallelScan::defaultChunk, options, &claims);
    progress.Finish();
    std::optional<recovery::DeepScan> outside;
    bool deepDone = true;
    if (complete && deep && (limit == 0 || found < limit)) {
        ProgressBar looking("Looking outside $MFT", "bytes");
        recovery::ScanOptions deepOptions = options;
        deepOptions.paths = true;
        outside.emplace([&source] { return source.OpenVolume(nullptr); }, os::Utf16::FromUtf8(filter), deepOptions);
        // Formatted where the workers found them, in record order, the first that the limit leaves room for.
        const std::uint64_t room = limit != 0 ? limit - found : 0;
        outside->FormatRows(format, room);
        recovery::ClusterBitmap bitmap;
        deepDone = outside->Run(*deep, bitmap, &claims, [&looking](std::uint64_t done, std::uint64_t total) {
            looking.SetTotal(total);
            looking.Update(done);
            return true;
        });
        looking.Finish();
        const std::uint64_t listed = outside->Counted().listed;
        for (recovery::ParallelScan::Output& part : outside->Formatted())
            if (!part.text.empty()) held.push_back(std::move(part));
        found += room != 0 ? std::min(listed, room) : listed;
    }
    if (complete) WriteRows(source, output, paths, deep.has_value(), claims, held);
    if (!StandardOutput::Finish()) return exitIncomplete;
    if (!complete) return VolumeFailed(source);
    // No summary line on standard error where programs read the output.
    if (output == Output::Table)
        std::fprintf(stderr, "%llu deleted files found\n", static_cast<unsigned long long>(found));
    const bool deepShort = outside && !DeepSummary(*outside, output != Output::Table, deepDone);
    if (!domainOut.empty() && !WriteDomain(source, domainOut, gathered.Domain(found), lost.records))
        return exitIncomplete;
    const int code = Summarize(gathered.unchecked.load(), lost, rootLost);
    return deepShort && code == exitDone ? exitIncomplete : code;
}

}  // namespace cli
