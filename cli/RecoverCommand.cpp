#include "cli/RecoverCommand.h"

#include "cli/ExitCode.h"
#include "cli/ProgressBar.h"
#include "cli/ReasonText.h"
#include "os/OutputFolder.h"
#include "os/Utf16.h"
#include "recovery/FileRecordReader.h"
#include "recovery/ParallelScan.h"
#include "recovery/Recoverer.h"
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
};

Job JobFromRecord(ntfs::VolumeReader& volume, ntfs::RecordNumber number) {
    Job job{number, {}, 0, recovery::Reason::None};
    recovery::FileRecordReader reader(volume);
    ntfs::Attribute* stream = reader.OpenUnnamedStream(number, &job.problem);
    char16_t name[260];
    const int length = reader.Record().Bytes().Empty() ? 0 : reader.Record().GetFileName(name, 260);
    if (length > 0) job.name.assign(name, static_cast<std::size_t>(length));
    else if (job.problem == recovery::Reason::None) job.problem = recovery::Reason::NoFileName;
    if (stream) job.size = stream->GetDataSize(nullptr);
    return job;
}

// What is missing from an incomplete copy, cause by cause.
std::string IncompleteText(const recovery::RecoveryResult& r) {
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    std::string text;
    auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (r.damage != recovery::Reason::None)
        add(ReasonText(r.damage) + ", " + n(r.copied) + " of " + n(r.size) + " bytes copied");
    if (r.overwritten != 0) {
        std::string part = n(r.overwritten) + " bytes overwritten, written as zeros: " +
                           ReasonText(r.reason == recovery::Reason::ClustersReclaimed ||
                                              r.reason == recovery::Reason::ClustersShared
                                          ? r.reason
                                          : recovery::Reason::ClustersInUse);
        if (r.overwrittenBy != ntfs::noRecord) part += " (record " + n(r.overwrittenBy) + ")";
        add(part);
    }
    if (r.unreadable != 0) add(n(r.unreadable) + " of " + n(r.size) + " bytes unreadable, written as zeros");
    return text;
}

void Report(const Job& job, const recovery::RecoveryResult& r) {
    const std::string name = os::Utf16::ToUtf8(job.name);
    using Outcome = recovery::RecoveryResult::Outcome;
    switch (r.outcome) {
        case Outcome::Recovered:
            std::printf("recovered   %llu  %s -> %s (%llu bytes)\n", static_cast<unsigned long long>(job.record),
                        name.c_str(), r.fileName.c_str(), static_cast<unsigned long long>(r.size));
            break;
        case Outcome::Incomplete:
            std::printf("incomplete  %llu  %s -> %s (%s)\n", static_cast<unsigned long long>(job.record), name.c_str(),
                        r.fileName.c_str(), IncompleteText(r).c_str());
            break;
        case Outcome::Failed:
            std::printf("failed      %llu  %s: %s\n", static_cast<unsigned long long>(job.record), name.c_str(),
                        ReasonText(r.reason, r.error).c_str());
            break;
    }
    std::fflush(stdout);
}

}  // namespace

int RecoverCommand::Run(VolumeSource& source, const std::string& folderPath,
                        const std::vector<ntfs::RecordNumber>& records, const std::optional<std::string>& filter) {
    auto volume = source.Open();
    if (!volume) {
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
        return exitUsage;
    }
    int error = 0;
    if (!os::OutputFolder::MakeDirectory(folderPath, &error)) {
        std::cerr << "vantreo-cli: cannot make the folder " << folderPath << ": " << std::strerror(error) << "\n";
        return exitUsage;
    }
    std::unique_ptr<os::OutputFolder> folder = os::OutputFolder::Open(folderPath, &error);
    if (!folder) {
        std::cerr << "vantreo-cli: cannot open the folder " << folderPath << ": " << std::strerror(error) << "\n";
        return exitUsage;
    }

    // A deleted file written after another may have taken its clusters: which files claim which
    // clusters is known only from all of them, so the whole volume is looked over first.
    recovery::ClaimMap claims;
    {
        ProgressBar looking("Examining", "records");
        recovery::ParallelScan::Run(
            [&source] { return source.OpenVolume(nullptr); }, u"", 0, [](const recovery::ScanRow&, std::string&) {},
            [&](const std::string&, std::uint64_t, const std::vector<ntfs::RecordNumber>&, std::uint64_t done,
                std::uint64_t total) {
                looking.SetTotal(total);
                looking.Update(done);
                return true;
            },
            recovery::ParallelScan::defaultChunk, &claims);
        looking.Finish();
        claims.Resolve();
    }

    // One volume serves the whole batch: opening it again per file would cost more than small files do.
    recovery::Recoverer recoverer([&source] { return source.Open(); }, *folder, false);
    recoverer.SetClaims(&claims);
    unsigned recovered = 0, incomplete = 0, failed = 0;
    std::uint64_t unreadable = 0;  // records the scan could not read
    auto recoverOne = [&](const Job& job, ProgressBar& progress, std::uint64_t before) {
        recovery::RecoveryResult result;
        if (job.problem != recovery::Reason::None && job.name.empty()) {
            result.reason = job.problem;
        } else {
            result = recoverer.Recover(job.record, job.name, [&](std::uint64_t done, std::uint64_t) {
                if (before != noBytes) progress.Update(before + done);
                return true;
            });
        }
        progress.Clear();
        Report(job, result);
        using Outcome = recovery::RecoveryResult::Outcome;
        (result.outcome == Outcome::Recovered ? recovered : result.outcome == Outcome::Incomplete ? incomplete : failed)++;
    };

    std::optional<ProgressBar> progress;
    if (filter) {
        // Files are recovered as the scan lists them, so memory stays flat however many there are.
        progress.emplace("Recovering", "records");
        recovery::Scanner scanner(*volume, os::Utf16::FromUtf8(*filter));
        recovery::ScanRow row;
        for (recovery::Scanner::Step step; (step = scanner.Next(row)) != recovery::Scanner::Step::End;) {
            if (step == recovery::Scanner::Step::Unreadable) {
                progress->Clear();
                std::fprintf(stderr, "vantreo-cli: record %llu cannot be read from the volume\n",
                             static_cast<unsigned long long>(row.record));
                ++unreadable;
            }
            if (step == recovery::Scanner::Step::Listed)
                recoverOne({row.record, row.name, row.size.value_or(0), recovery::Reason::None}, *progress, noBytes);
            progress->SetTotal(scanner.RecordCount());
            progress->Update(scanner.Current());
        }
    } else {
        std::vector<Job> jobs;
        std::uint64_t total = 0;
        for (ntfs::RecordNumber n : records) {
            jobs.push_back(JobFromRecord(*volume, n));
            total += jobs.back().size;
        }
        progress.emplace("Recovering", "bytes");
        progress->SetTotal(total);
        std::uint64_t before = 0;
        for (const Job& job : jobs) {
            recoverOne(job, *progress, before);
            before += job.size;
            progress->Update(before);
        }
    }
    volume.reset();
    progress->Finish();
    if (!folder->Sync(&error)) {
        std::cerr << "vantreo-cli: writing to " << folderPath << " failed: " << std::strerror(error) << "\n";
        return exitIncomplete;
    }
    std::fprintf(stderr, "%u recovered, %u incomplete, %u failed\n", recovered, incomplete, failed);
    if (unreadable != 0)
        std::fprintf(stderr, "%llu records could not be read; deleted files among them were not found\n",
                     static_cast<unsigned long long>(unreadable));
    return incomplete + failed + unreadable == 0 ? exitDone : exitIncomplete;
}

}  // namespace cli
