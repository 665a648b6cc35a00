#include "cli/RecoverCommand.h"

#include "cli/ExitCode.h"
#include "cli/ProgressBar.h"
#include "cli/ReasonText.h"
#include "cli/StandardOutput.h"
#include "os/OpenFileLimit.h"
#include "os/OutputFolder.h"
#include "os/SourceStorage.h"
#include "os/StopSignal.h"
#include "os/TerminalText.h"
#include "os/Utf16.h"
#include "ntfs/FileNameValue.h"
#include "recovery/FileRecordReader.h"
#include "recovery/ParallelScan.h"
#include "recovery/PathResolver.h"
#include "recovery/Recoverer.h"
#include "recovery/RecoveryPlan.h"
#include "recovery/RecoveryPool.h"
#include "recovery/Scanner.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace cli {

namespace {

constexpr std::uint64_t noBytes = ~std::uint64_t{0};  // progress counts records, not bytes

struct Job {
    ntfs::RecordNumber record = 0;
    std::u16string name;
    std::uint64_t size = 0;
    recovery::Reason problem = recovery::Reason::None;  // why the record cannot even be tried
    recovery::RecoveryPlace place = {};
};

// The folder part of a row's path: "/a/b" of "/a/b/name".
std::u16string FolderOf(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The job for record `number` and, with `streams`, one for each of its named data streams.
// `paths` (null without --keep-folders) is shared by all the records named, so each folder is read once.
void JobsFromRecord(ntfs::VolumeReader& volume, ntfs::RecordNumber number, const RecoverCommand::Settings& settings,
                    recovery::PathResolver* paths, std::vector<Job>& jobs) {
    Job job{number, {}, 0, recovery::Reason::None};
    recovery::FileRecordReader reader(volume);
    ntfs::Attribute* stream = reader.OpenUnnamedStream(number, &job.problem);
    ntfs::MftRecord& record = reader.Record();
    char16_t name[260];
    const int length = record.Bytes().Empty() ? 0 : record.GetFileName(name, 260);
    if (length > 0)
        job.name.assign(name, static_cast<std::size_t>(length));
    else if (job.problem == recovery::Reason::None)
        job.problem = recovery::Reason::NoFileName;
    if (stream) job.size = stream->GetDataSize(nullptr);
    if (paths && length > 0) {
        const ntfs::FileNameValue* source = record.FileNameSource();
        bool orphan = false;
        job.place.folder = FolderOf(paths->PathOf(source ? source->ParentReference() : 0, job.name, &orphan));
    }
    jobs.push_back(job);
    if (!settings.streams || !reader.Parsed()) return;
    for (ntfs::Attribute* a = record.FirstAttribute(ntfs::attr::data); a; a = record.NextAttribute(ntfs::attr::data)) {
        char16_t streamName[260];
        if (a->GetName(streamName, 260) <= 0) continue;
        Job named = job;
        named.problem = recovery::Reason::None;
        named.place.stream = streamName;
        named.size = a->GetDataSize(nullptr);
        jobs.push_back(named);
    }
}

// What is missing from an incomplete copy, cause by cause.
std::string IncompleteText(const recovery::RecoveryResult& r) {
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (r.damage != recovery::Reason::None)
        add(ReasonText(r.damage) + ", " + n(r.copied) + " of " + n(r.size) + " bytes copied");
    if (r.overwritten != 0) {
        std::string part =
            n(r.overwritten) + " bytes overwritten, written as zeros: " +
            ReasonText(r.reason == recovery::Reason::ClustersReclaimed || r.reason == recovery::Reason::ClustersShared
                           ? r.reason
                           : recovery::Reason::ClustersInUse);
        if (r.overwrittenBy != ntfs::noRecord) part += " (record " + n(r.overwrittenBy) + ")";
        add(part);
    }
    if (r.unreadable != 0) add(n(r.unreadable) + " of " + n(r.size) + " bytes unreadable, written as zeros");
    if (r.unchecked) add(ReasonText(recovery::Reason::ClustersUnchecked));
    return text;
}

std::string Shown(const std::string& text) { return os::TerminalText::Escape(text); }
std::string ShownPath(const std::string& path) { return os::TerminalText::EscapePath(path); }

std::string Report(const Job& job, const recovery::RecoveryResult& r) {
    std::string stored = os::Utf16::ToUtf8(job.name);
    if (!job.place.stream.empty()) stored += ":" + os::Utf16::ToUtf8(job.place.stream);
    const std::string name = job.name.empty() ? "(name unknown)" : Shown(stored);
    const std::string saved = Shown(r.fileName);
    const auto record = static_cast<unsigned long long>(job.record);
    char line[160];
    using Outcome = recovery::RecoveryResult::Outcome;
    switch (r.outcome) {
        case Outcome::Recovered:
            std::snprintf(line, sizeof line, "recovered   %llu  ", record);
            return line + name + " -> " + saved + " (" + std::to_string(r.size) + " bytes)\n";
        case Outcome::Incomplete:
            std::snprintf(line, sizeof line, "incomplete  %llu  ", record);
            return line + name + " -> " + saved + " (" + Shown(IncompleteText(r)) + ")\n";
        case Outcome::Failed:
            std::snprintf(line, sizeof line, "failed      %llu  ", record);
            return line + name + ": " + ReasonText(r.reason, r.error) + "\n";
    }
    return {};
}

int Refuse(const std::string& message) {
    std::cerr << "vantreo-cli: " << message << "\n";
    return exitUsage;
}

}  // namespace

int RecoverCommand::Run(VolumeSource& source, const std::string& folderPath,
                        const std::vector<ntfs::RecordNumber>& records, const std::optional<std::string>& filter,
                        const Settings& settings) {
    auto volume = source.Open();
    if (!volume) return Refuse(source.Error());
    const std::string shownFolder = ShownPath(folderPath);
    // Checked before anything is made, and again on the folder opened: writing onto the volume
    // being read would overwrite the very clusters still to be recovered.
    const os::SourceStorage storage(source.Path());
    const std::string onSource = shownFolder + " lies on " + ShownPath(source.Path()) +
                                 ", the volume being recovered from: choose a folder on another disk";
    if (storage.HoldsFolder(folderPath)) return Refuse(onSource);
    int error = 0;
    bool made = false;
    if (!os::OutputFolder::MakeDirectory(folderPath, &error, &made))
        return Refuse("cannot make the folder " + shownFolder + ": " + std::strerror(error));
    // A folder made just now is opened without following links, so it cannot be swapped for one.
    std::unique_ptr<os::OutputFolder> folder = os::OutputFolder::Open(folderPath, &error, !made);
    if (!folder) return Refuse("cannot open the folder " + shownFolder + ": " + std::strerror(error));
    if (storage.Holds(folder->DeviceId())) return Refuse(onSource);
    if (!folder->CheckWritable(&error))
        return Refuse("cannot write in the folder " + shownFolder + ": " + std::strerror(error));

    os::StopSignal::Install();
    os::OpenFileLimit::Raise();  // the workers hold many files and folders open at once
    // A deleted file written after another may have taken its clusters: which files claim which
    // clusters is known only from all of them, so the whole volume is looked over first.
    recovery::ClaimMap claims;
    {
        ProgressBar looking("Examining", "records");
        recovery::ParallelScan::Run([&source] { return source.OpenVolume(nullptr); }, u"", 0,
                                    [](const recovery::ScanRow&, std::string&) {},
                                    [&](const std::string&, std::uint64_t, const std::vector<ntfs::RecordNumber>&,
                                        std::uint64_t done, std::uint64_t total) {
                                        looking.SetTotal(total);
                                        looking.Update(done);
                                        return !os::StopSignal::Requested();
                                    },
                                    recovery::ParallelScan::defaultChunk, {}, &claims);
        looking.Finish();
        claims.Resolve();
    }

    // One volume serves the whole batch: opening it again per file would cost more than small files do.
    recovery::Recoverer recoverer([&source] { return source.Open(); }, *folder, false,
                                  recovery::Recoverer::WriteBack::Batch);
    recoverer.SetClaims(&claims);
    recoverer.LimitOpenFiles(os::OpenFileLimit::Available());
    unsigned recovered = 0, incomplete = 0, failed = 0;
    std::uint64_t unreadable = 0;  // records the scan could not read
    bool endedEarly = false;       // a worker could not open the volume
    // Rows wait here until their files are settled on the target's storage.
    std::vector<std::pair<Job, recovery::RecoveryResult>> waiting;
    std::optional<ProgressBar> progress;
    auto count = [&](const recovery::RecoveryResult& result) {
        using Outcome = recovery::RecoveryResult::Outcome;
        (result.outcome == Outcome::Recovered    ? recovered
         : result.outcome == Outcome::Incomplete ? incomplete
                                                 : failed)++;
    };
    auto settle = [&] {
        std::vector<recovery::RecoveryResult> settled = recoverer.Settle();
        std::size_t next = 0;
        std::string out;
        for (auto& [job, result] : waiting) {
            if (result.pending && next < settled.size()) result = settled[next++];
            count(result);
            out += Report(job, result);
        }
        waiting.clear();
        progress->Clear();
        StandardOutput::Write(out);
        StandardOutput::Flush();
    };
    auto recoverOne = [&](const Job& job, std::uint64_t before) {
        recovery::RecoveryResult result;
        if (job.problem != recovery::Reason::None && job.name.empty()) {
            result.reason = job.problem;
        } else {
            result = recoverer.Recover(
                job.record, job.name,
                [&](std::uint64_t done, std::uint64_t) {
                    if (before != noBytes) progress->Update(before + done);
                    return !os::StopSignal::Requested();
                },
                job.place);
        }
        // A file cut short by a stop is gone; it is neither a result nor a failure.
        if (result.reason != recovery::Reason::Stopped) waiting.emplace_back(job, result);
        if (recoverer.SettleDue()) settle();
    };

    if (filter) {
        // The files' names are settled in record order, then they are copied on workers, each
        // with its own volume; results come in record order. A disk whose seeks cost more than its
        // transfers gets one worker, taking each chunk's files in the order of their clusters.
        const bool rotational = os::SourceStorage::OnRotationalStorage(source.Path());
        recovery::RecoveryPool::Options options;
        options.workers = recovery::RecoveryPool::Workers(settings.jobs, rotational);
        options.diskOrder = rotational && options.workers == 1;
        if (options.diskOrder) options.chunk = 16 * recovery::ParallelScan::defaultChunk;
        options.scan.compressed = true;
        options.scan.paths = settings.keepFolders;
        options.scan.streams = settings.streams;
        options.keepFolders = settings.keepFolders;
        const std::string how = options.diskOrder      ? "1 worker in disk order, rotational source"
                                : options.workers == 1 ? "1 worker"
                                                       : std::to_string(options.workers) + " workers";
        progress.emplace("Recovering (" + how + ")", "records");
        recovery::RecoveryPlan plan([&folder](const std::string& path) { return folder->Holds(path); },
                                    folder->HoldsNothing());
        std::string out;
        const bool opened = recovery::RecoveryPool::Run(
            [&source] { return source.OpenVolume(nullptr); }, *folder, os::Utf16::FromUtf8(*filter), plan, options,
            [&claims](recovery::Recoverer& worker) { worker.SetClaims(&claims); },
            [&](const recovery::ScanRow& row, const recovery::RecoveryPlace& place,
                const recovery::RecoveryResult& result) {
                // A file cut short by a stop is gone; it is neither a result nor a failure.
                if (result.reason == recovery::Reason::Stopped) return;
                count(result);
                out += Report({row.record, row.name, row.size.value_or(0), recovery::Reason::None, place}, result);
            },
            [&](ntfs::RecordNumber record) {
                progress->Clear();
                std::fprintf(stderr, "vantreo-cli: record %llu cannot be read from the volume\n",
                             static_cast<unsigned long long>(record));
                ++unreadable;
            },
            [&](std::uint64_t done, std::uint64_t total) {
                if (!out.empty()) {
                    progress->Clear();
                    StandardOutput::Write(out);
                    StandardOutput::Flush();
                    out.clear();
                }
                progress->SetTotal(total);
                progress->Update(done);
            },
            [] { return os::StopSignal::Requested(); });
        if (!opened) {
            progress->Clear();
            std::fprintf(stderr,
                         "vantreo-cli: the volume could not be opened again for a worker; the run ended early\n");
            endedEarly = true;
        }
    } else {
        std::vector<Job> jobs;
        std::uint64_t total = 0;
        std::optional<recovery::PathResolver> paths;
        if (settings.keepFolders) paths.emplace(*volume);
        for (ntfs::RecordNumber n : records) JobsFromRecord(*volume, n, settings, paths ? &*paths : nullptr, jobs);
        for (const Job& job : jobs) total += job.size;
        progress.emplace("Recovering", "bytes");
        progress->SetTotal(total);
        std::uint64_t before = 0;
        for (std::size_t i = 0; i < jobs.size() && !os::StopSignal::Requested(); ++i) {
            recoverOne(jobs[i], before);
            before += jobs[i].size;
            progress->Update(before);
        }
    }
    settle();
    volume.reset();
    progress->Finish();
    const bool stopped = os::StopSignal::Requested();
    std::fprintf(stderr, "%s%u recovered, %u incomplete, %u failed\n", stopped ? "stopped: " : "", recovered,
                 incomplete, failed);
    if (unreadable != 0)
        std::fprintf(stderr, "%llu records could not be read; deleted files among them were not found\n",
                     static_cast<unsigned long long>(unreadable));
    const bool printed = StandardOutput::Finish();
    if (stopped) return exitStopped + os::StopSignal::Number();
    return incomplete + failed + unreadable == 0 && !endedEarly && printed ? exitDone : exitIncomplete;
}

}  // namespace cli
