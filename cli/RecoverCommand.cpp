#include "cli/RecoverCommand.h"

#include "cli/DfxmlWriter.h"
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
#include "ntfs/VolumeReader.h"
#include "os/Device.h"
#include "recovery/ClusterBitmap.h"
#include "recovery/FileRecordReader.h"
#include "recovery/ParallelScan.h"
#include "recovery/PathResolver.h"
#include "recovery/Recoverer.h"
#include "recovery/RecoveryPlan.h"
#include "recovery/RecoveryPool.h"
#include "recovery/Scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

namespace cli {

namespace {

constexpr std::uint64_t noBytes = ~std::uint64_t{0};  // progress counts records, not bytes

struct Job {
    ntfs::RecordNumber record = 0;
    std::u16string name;
    std::uint64_t size = 0;
    recovery::Reason problem = recovery::Reason::None;  // why the record cannot even be tried
    recovery::RecoveryPlace place = {};
    std::u16string path = {};  // on the volume, for the DFXML report; empty when not looked up
    bool outside = false;      // a record found outside $MFT, of an older generation
};

// The job for record `number` and, with `streams`, one for each of its named data streams.
// `paths` (null without --keep-folders) is shared by all the records named, so each folder is read once.
void JobsFromRecord(ntfs::VolumeReader& volume, ntfs::RecordNumber number, const RecoverCommand::Settings& settings,
                    recovery::PathResolver* paths, std::vector<Job>& jobs) {
    Job job{number, {}, 0, recovery::Reason::None};
    recovery::FileRecordReader reader(volume);
    ntfs::Attribute* stream = reader.OpenUnnamedStream(number, &job.problem);
    ntfs::MftRecord& record = reader.Record();
    char16_t name[ntfs::filename::bufferUnits];
    const int length = record.Bytes().Empty() ? 0 : record.GetFileName(name, ntfs::filename::bufferUnits);
    if (length > 0)
        job.name.assign(name, static_cast<std::size_t>(length));
    else if (job.problem == recovery::Reason::None)
        job.problem = recovery::Reason::NoFileName;
    if (stream) job.size = stream->GetDataSize(nullptr);
    if (paths && length > 0) {
        const ntfs::FileNameValue* source = record.FileNameSource();
        bool orphan = false;
        job.path = paths->PathOf(source ? source->ParentReference() : 0, job.name, &orphan);
        if (settings.keepFolders) job.place.folder = recovery::PathResolver::FolderOf(job.path);
    }
    jobs.push_back(job);
    if (!settings.streams || !reader.Parsed()) return;
    for (ntfs::Attribute* a : record.Attributes(ntfs::attr::data)) {
        char16_t streamName[ntfs::filename::bufferUnits];
        if (a->GetName(streamName, ntfs::filename::bufferUnits) <= 0) continue;
        Job named = job;
        named.problem = recovery::Reason::None;
        named.place.stream = streamName;
        named.size = a->GetDataSize(nullptr);
        jobs.push_back(named);
    }
}

// What is missing from an incomplete copy, cause by cause.
std::vector<std::string> IncompleteParts(const recovery::RecoveryResult& r) {
    auto n = [](std::uint64_t v) { return std::to_string(v); };
    std::vector<std::string> parts;
    if (r.damage != recovery::Reason::None)
        parts.push_back(ReasonText(r.damage) + ", " + n(r.copied) + " of " + n(r.size) + " bytes copied");
    if (r.overwritten != 0) {
        std::string part =
            n(r.overwritten) + " bytes overwritten, written as zeros: " +
            ReasonText(r.reason == recovery::Reason::ClustersReclaimed || r.reason == recovery::Reason::ClustersShared
                           ? r.reason
                           : recovery::Reason::ClustersInUse);
        if (r.overwrittenBy != ntfs::noRecord) part += " (record " + n(r.overwrittenBy) + ")";
        parts.push_back(part);
    }
    if (r.unreadable != 0)
        parts.push_back(n(r.unreadable) + " of " + n(r.size) + " bytes unreadable, written as zeros" +
                        (r.notRead ? ": " + ReasonText(recovery::Reason::NotReadByImager) : std::string()));
    if (r.unchecked) parts.push_back(ReasonText(recovery::Reason::ClustersUnchecked));
    return parts;
}

std::string IncompleteText(const recovery::RecoveryResult& r) {
    std::string text;
    for (const std::string& part : IncompleteParts(r)) text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Why a file is not whole: what is missing, or why it failed; empty for a recovered file.
std::vector<std::string> Reasons(const recovery::RecoveryResult& r) {
    using Outcome = recovery::RecoveryResult::Outcome;
    if (r.outcome == Outcome::Incomplete) return IncompleteParts(r);
    if (r.outcome == Outcome::Failed) return {ReasonText(r.reason, r.error)};
    return {};
}

constexpr std::string_view zeroedNote =
    "every cluster read back as zeros: on an SSD, TRIM clears a deleted file's clusters";

// ", sha256 9f86d0..." for each hash taken.
std::string HashText(const recovery::RecoveryResult& r) {
    std::string text;
    for (const auto& [type, digits] : r.hashes) text.append(", ").append(type).append(" ").append(digits);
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
            return line + name + " -> " + saved + " (" + std::to_string(r.size) + " bytes" + HashText(r) +
                   (r.zeroed ? "; " + std::string(zeroedNote) : "") + ")\n";
        case Outcome::Incomplete:
            std::snprintf(line, sizeof line, "incomplete  %llu  ", record);
            return line + name + " -> " + saved + " (" + Shown(IncompleteText(r)) + HashText(r) + ")\n";
        case Outcome::Failed:
            std::snprintf(line, sizeof line, "failed      %llu  ", record);
            return line + name + ": " + ReasonText(r.reason, r.error) + "\n";
    }
    return {};
}

std::string OutcomeName(recovery::RecoveryResult::Outcome outcome) {
    using Outcome = recovery::RecoveryResult::Outcome;
    return outcome == Outcome::Recovered ? "recovered" : outcome == Outcome::Incomplete ? "incomplete" : "failed";
}

// One JSON object for the file: what became of it, why, where it went and its hashes.
std::string JsonReport(const Job& job, const recovery::RecoveryResult& r, const std::string& folder) {
    nlohmann::ordered_json line = {{"record", job.record}, {"name", os::Utf16::ToUtf8(job.name)}};
    if (!job.place.stream.empty()) line["stream"] = os::Utf16::ToUtf8(job.place.stream);
    if (job.outside) line["found"] = "outside";
    line["outcome"] = OutcomeName(r.outcome);
    line["reasons"] = Reasons(r);
    line["path"] =
        r.fileName.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(folder + "/" + r.fileName);
    line["size"] = r.size;
    line["copied"] = r.outcome == recovery::RecoveryResult::Outcome::Failed ? 0 : r.copied;
    line["zeroed"] = r.zeroed;
    nlohmann::ordered_json hashes = nlohmann::ordered_json::object();
    if (r.outcome != recovery::RecoveryResult::Outcome::Failed)
        for (const auto& [type, digits] : r.hashes) hashes[type] = digits;
    line["hashes"] = hashes;
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// The file's entry in the DFXML report of the recovery.
DfxmlWriter::File DfxmlFile(const Job& job, const recovery::RecoveryResult& r) {
    DfxmlWriter::File file;
    std::u16string name = !job.path.empty()          ? job.path
                          : job.place.folder.empty() ? job.name
                                                     : job.place.folder + u"/" + job.name;
    if (!name.empty() && name.front() == u'/') name.erase(0, 1);
    if (!job.place.stream.empty()) name += u":" + job.place.stream;
    file.filename = os::Utf16::ToUtf8(name);
    file.record = job.record;
    file.sequence = r.sequence;
    const bool failed = r.outcome == recovery::RecoveryResult::Outcome::Failed;
    if (!failed) {
        file.size = r.size;
        file.runs = r.runs;
        file.hashes = r.hashes;
    }
    file.own.emplace_back("outcome", OutcomeName(r.outcome));
    for (const std::string& reason : Reasons(r)) file.own.emplace_back("reason", reason);
    if (r.zeroed) file.own.emplace_back("zeroed", "1");
    if (!r.fileName.empty()) file.own.emplace_back("recovered_as", r.fileName);
    return file;
}

// The rows of a JSON Lines file that `scan --json` wrote, as jobs, each checked against the
// record's sequence number when it is tried. False with *error naming the first line that is no
// such row.
bool JobsFromScan(const std::string& path, bool keepFolders, std::vector<Job>& jobs, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + ShownPath(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        const nlohmann::json row = nlohmann::json::parse(text, nullptr, false);
        auto bad = [&](const std::string& why) {
            *error = ShownPath(path) + ", line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!row.is_object()) return bad("not a JSON object");
        for (const char* key : {"record", "name", "sequence"})
            if (!row.contains(key)) return bad(std::string("no \"") + key + "\" (write it with scan --json)");
        if (!row["record"].is_number_unsigned() || !row["name"].is_string() || !row["sequence"].is_number_unsigned() ||
            row["sequence"].get<std::uint64_t>() > 0xFFFF)
            return bad("record, name or sequence is not what scan --json writes");
        if (row.contains("found") && row["found"] == "outside")
            return bad("a file found outside $MFT: recover it with --deep and a --filter that names it");
        Job job;
        job.record = row["record"].get<std::uint64_t>();
        job.name = os::Utf16::FromUtf8(row["name"].get<std::string>());
        if (row.contains("stream") && row["stream"].is_string())
            job.place.stream = os::Utf16::FromUtf8(row["stream"].get<std::string>());
        if (row.contains("size") && row["size"].is_number_unsigned()) job.size = row["size"].get<std::uint64_t>();
        if (row.contains("path") && row["path"].is_string())
            job.path = os::Utf16::FromUtf8(row["path"].get<std::string>());
        if (keepFolders) job.place.folder = recovery::PathResolver::FolderOf(job.path);
        job.place.sequence = static_cast<std::uint16_t>(row["sequence"].get<std::uint64_t>());
        // A row given twice is recovered once.
        const bool seen = std::any_of(jobs.begin(), jobs.end(), [&job](const Job& other) {
            return other.record == job.record && other.place.stream == job.place.stream;
        });
        if (!seen) jobs.push_back(std::move(job));
    }
    return true;
}

int Refuse(const std::string& message) {
    std::cerr << "vantreo-cli: " << message << "\n";
    return exitUsage;
}

// The storage of every file the source is read from: an image's segments, extents and parents
// are the source as much as its first file.
std::vector<os::SourceStorage> SourceFiles(const VolumeSource& source) {
    std::vector<os::SourceStorage> files;
    for (const std::string& file : source.Files()) files.emplace_back(file);
    return files;
}

bool Holds(const std::vector<os::SourceStorage>& files, std::uint64_t folderDevice) {
    return std::any_of(files.begin(), files.end(),
                       [folderDevice](const os::SourceStorage& s) { return s.Holds(folderDevice); });
}

// The same for the file system that `path` lies on, or would lie on once made in its parent.
bool HoldsFolder(const std::vector<os::SourceStorage>& files, const std::string& path) {
    return std::any_of(files.begin(), files.end(), [&path](const os::SourceStorage& s) { return s.HoldsFolder(path); });
}

// One `recover` from its checks to its summary, step by step.
class RecoverRun {
public:
    RecoverRun(VolumeSource& source, const std::string& folderPath, const RecoverCommand::Settings& settings)
        : source_(source), folderPath_(folderPath), settings_(settings) {}

    // The checks and the output folder; an exit code when the run cannot go on.
    std::optional<int> Prepare(const std::vector<ntfs::RecordNumber>& records);
    // Which clusters the deleted files claim, from the whole volume.
    void ExamineClaims();
    // Every file the filter lists, on the workers.
    void RecoverFiltered(const std::string& filter);
    // The files of --record and --from, one after the other on this thread.
    void RecoverListed(const std::vector<ntfs::RecordNumber>& records);
    // Settles what is pending, writes the reports and the summary: the exit code.
    int Finish();

    // What the pool reports, in record order.
    void Reported(const recovery::ScanRow& row, const recovery::RecoveryPlace& place,
                  const recovery::RecoveryResult& result);
    void UnreadableRecord(ntfs::RecordNumber record, bool headerless);
    void Progressed(std::uint64_t done, std::uint64_t total);
    void Configure(recovery::Recoverer& recoverer) const;

private:
    std::optional<int> CheckRecords(const std::vector<ntfs::RecordNumber>& records) const;
    std::optional<int> OpenFolder();
    void Count(const recovery::RecoveryResult& result);
    std::string Describe(const Job& job, const recovery::RecoveryResult& result);
    // `streamNext`: a named stream of the same record comes next, which may go into this file.
    void RecoverOne(recovery::Recoverer& recoverer, const Job& job, std::uint64_t before, bool streamNext);
    // The files of records outside $MFT that the filter lists, after those of $MFT.
    void RecoverOutside(const std::string& filter, const recovery::ScanOptions& scan);
    void Settle(recovery::Recoverer& recoverer);
    void Print();
    bool WriteDfxml();
    recovery::RecoveryPool::Options PoolOptions() const;

    VolumeSource& source_;
    const std::string& folderPath_;
    const RecoverCommand::Settings& settings_;
    std::unique_ptr<ntfs::VolumeReader> volume_;
    std::unique_ptr<os::OutputFolder> folder_;
    std::vector<Job> listed_;  // the rows of --from
    recovery::ClaimMap claims_;
    unsigned recovered_ = 0, incomplete_ = 0, failed_ = 0;
    std::uint64_t unreadable_ = 0;            // records the scan could not read
    std::uint64_t damaged_ = 0;               // records in use with no valid header
    bool endedEarly_ = false;                 // a worker could not open the volume
    std::optional<recovery::DeepScan> deep_;  // its volumes and claims serve the files it found
    std::uint64_t deepShort_ = 0;             // files outside $MFT whose cluster size is not known
    // Rows wait here until their files are settled on the target's storage.
    std::vector<std::pair<Job, recovery::RecoveryResult>> waiting_;
    std::optional<ProgressBar> progress_;
    std::vector<DfxmlWriter::File> reported_;  // for --dfxml
    std::string out_;                          // report lines not printed yet
};

// The pool's listener: the run's own steps.
class PoolListener final : public recovery::RecoveryPool::Listener {
public:
    explicit PoolListener(RecoverRun& run) : run_(run) {}
    void Configure(recovery::Recoverer& recoverer) override { run_.Configure(recoverer); }
    void Report(const recovery::ScanRow& row, const recovery::RecoveryPlace& place,
                const recovery::RecoveryResult& result) override {
        run_.Reported(row, place, result);
    }
    void Unreadable(ntfs::RecordNumber record, bool headerless) override { run_.UnreadableRecord(record, headerless); }
    void Progress(std::uint64_t done, std::uint64_t total) override { run_.Progressed(done, total); }
    bool StopRequested() override { return os::StopSignal::Requested(); }

private:
    RecoverRun& run_;
};

std::optional<int> RecoverRun::CheckRecords(const std::vector<ntfs::RecordNumber>& records) const {
    const std::uint64_t recordCount = volume_->RecordCount();
    for (const ntfs::RecordNumber record : records)
        if (record >= recordCount)
            return Refuse("no record " + std::to_string(record) + ": the volume has " + std::to_string(recordCount) +
                          " records" + (recordCount != 0 ? " (0 to " + std::to_string(recordCount - 1) + ")" : ""));
    return std::nullopt;
}

std::optional<int> RecoverRun::Prepare(const std::vector<ntfs::RecordNumber>& records) {
    volume_ = source_.Open();
    if (!volume_) return Refuse(source_.Error());
    if (std::optional<int> refused = CheckRecords(records)) return refused;
    if (std::string error;
        !settings_.from.empty() && !JobsFromScan(settings_.from, settings_.keepFolders, listed_, &error))
        return Refuse(error);
    return OpenFolder();
}

std::optional<int> RecoverRun::OpenFolder() {
    const std::string shownFolder = ShownPath(folderPath_);
    // Checked before anything is made, and again on the folder opened: writing onto the volume
    // being read would overwrite the very clusters still to be recovered.
    const std::vector<os::SourceStorage> storage = SourceFiles(source_);
    const std::string onSource = shownFolder + " lies on " + ShownPath(source_.Path()) +
                                 ", the volume being recovered from: choose a folder on another disk";
    if (HoldsFolder(storage, folderPath_)) return Refuse(onSource);
    if (!settings_.dfxml.empty() && HoldsFolder(storage, settings_.dfxml))
        return Refuse(ShownPath(settings_.dfxml) + " lies on " + ShownPath(source_.Path()) +
                      ", the volume being recovered from: choose a file on another disk");
    int error = 0;
    bool made = false;
    if (!os::OutputFolder::MakeDirectory(folderPath_, &error, &made))
        return Refuse("cannot make the folder " + shownFolder + ": " + std::strerror(error));
    // A folder made just now is opened without following links, so it cannot be swapped for one.
    folder_ = os::OutputFolder::Open(folderPath_, &error, !made);
    if (!folder_) return Refuse("cannot open the folder " + shownFolder + ": " + std::strerror(error));
    if (Holds(storage, folder_->DeviceId())) return Refuse(onSource);
    if (!folder_->CheckWritable(&error))
        return Refuse("cannot write in the folder " + shownFolder + ": " + std::strerror(error));
    return std::nullopt;
}

void RecoverRun::ExamineClaims() {
    // A deleted file written after another may have taken its clusters: which files claim which
    // clusters is known only from all of them, so the whole volume is looked over first.
    ProgressBar looking("Examining", "records");
    recovery::ParallelScan::Run([this] { return source_.OpenVolume(nullptr); }, u"", 0,
                                [](const recovery::ScanRow&, std::string&) {},
                                [&](const std::string&, std::uint64_t, const std::vector<ntfs::RecordNumber>&,
                                    std::uint64_t done, std::uint64_t total) {
                                    looking.SetTotal(total);
                                    looking.Update(done);
                                    return !os::StopSignal::Requested();
                                },
                                recovery::ParallelScan::defaultChunk, {}, &claims_);
    looking.Finish();
    claims_.Resolve();
}

void RecoverRun::Configure(recovery::Recoverer& recoverer) const {
    recoverer.SetClaims(&claims_);
    recoverer.SetHashes(settings_.hashes);
    recoverer.SetByteRuns(!settings_.dfxml.empty());
}

void RecoverRun::Count(const recovery::RecoveryResult& result) {
    using Outcome = recovery::RecoveryResult::Outcome;
    (result.outcome == Outcome::Recovered    ? recovered_
     : result.outcome == Outcome::Incomplete ? incomplete_
                                             : failed_)++;
}

std::string RecoverRun::Describe(const Job& job, const recovery::RecoveryResult& result) {
    if (!settings_.dfxml.empty()) reported_.push_back(DfxmlFile(job, result));
    return settings_.json ? JsonReport(job, result, folderPath_) : Report(job, result);
}

void RecoverRun::Print() {
    if (out_.empty()) return;
    progress_->Clear();
    StandardOutput::Write(out_);
    StandardOutput::Flush();
    out_.clear();
}

recovery::RecoveryPool::Options RecoverRun::PoolOptions() const {
    recovery::RecoveryPool::Options options;
    options.workers = recovery::RecoveryPool::Workers(settings_.jobs);
    // A disk whose seeks cost more than its transfers is read in the order of its clusters, by
    // one thread, while the workers write the files; what is in the page cache already is not
    // read from the disk, and its files are copied at once.
    options.diskOrder = os::SourceStorage::OnRotationalStorage(source_.Path());
    if (options.diskOrder) options.chunk = recovery::RecoveryPool::diskOrderChunk;
    options.scan.compressed = true;
    options.scan.paths = settings_.keepFolders || !settings_.dfxml.empty();
    options.scan.streams = settings_.streams;
    options.keepFolders = settings_.keepFolders;
    return options;
}

void RecoverRun::RecoverFiltered(const std::string& filter) {
    // The files' names are settled in record order, then they are copied on workers, each with
    // its own volume; results come in record order.
    const recovery::RecoveryPool::Options options = PoolOptions();
    const std::string workers = options.workers == 1 ? "1 worker" : std::to_string(options.workers) + " workers";
    progress_.emplace(
        "Recovering (" + workers + (options.diskOrder ? ", read in disk order: rotational source" : "") + ")",
        "records");
    recovery::RecoveryPlan plan([this](const std::string& path) { return folder_->Holds(path); },
                                folder_->HoldsNothing());
    PoolListener listener(*this);
    const bool opened = recovery::RecoveryPool::Run([this] { return source_.OpenVolume(nullptr); }, *folder_,
                                                    os::Utf16::FromUtf8(filter), plan, options, listener);
    Print();
    if (!opened) {
        progress_->Clear();
        std::fprintf(stderr, "vantreo-cli: the volume could not be opened again for a worker; the run ended early\n");
        endedEarly_ = true;
    }
    if (settings_.deep && !os::StopSignal::Requested()) RecoverOutside(filter, options.scan);
}

void RecoverRun::RecoverOutside(const std::string& filter, const recovery::ScanOptions& scan) {
    recovery::ScanOptions deepOptions = scan;
    deepOptions.paths = true;
    deep_.emplace([this] { return source_.OpenVolume(nullptr); }, os::Utf16::FromUtf8(filter), deepOptions);
    recovery::ClusterBitmap bitmap;
    progress_->Clear();
    ProgressBar looking("Looking outside $MFT", "bytes");
    const bool found = deep_->Run(*settings_.deep, bitmap, &claims_, [&](std::uint64_t done, std::uint64_t total) {
        looking.SetTotal(total);
        looking.Update(done);
        return !os::StopSignal::Requested();
    });
    looking.Finish();
    if (!found && !os::StopSignal::Requested()) endedEarly_ = true;
    deepShort_ = deep_->Counted().underived;
    recovery::Recoverer recoverer([this] { return source_.Open(); }, *folder_, false,
                                  recovery::Recoverer::WriteBack::Batch);
    Configure(recoverer);
    recoverer.LimitOpenFiles(os::OpenFileLimit::Available());
    std::vector<std::uint8_t> stored(volume_->fileRecordSize);
    for (const recovery::ScanRow& row : deep_->Rows()) {
        if (os::StopSignal::Requested()) break;
        Job job{row.record, row.name, row.size.value_or(0), recovery::Reason::None};
        job.path = row.path;
        job.outside = true;
        if (settings_.keepFolders) job.place.folder = recovery::PathResolver::FolderOf(row.path);
        job.place.sequence = row.sequence;
        job.place.older = &deep_->Generation();
        job.place.clusterSize = row.clusterSize;
        recovery::RecoveryResult result;
        if (!volume_->Device()->ReadAt(row.outsideAt, stored.data(), stored.size()))
            result.reason = recovery::Reason::RecordUnreadable;
        else
            result = recoverer.RecoverAs(
                job.record, job.name, {}, [](std::uint64_t, std::uint64_t) { return !os::StopSignal::Requested(); },
                job.place, stored.data());
        if (result.reason != recovery::Reason::Stopped) waiting_.emplace_back(job, result);
        if (recoverer.SettleDue()) Settle(recoverer);
    }
    Settle(recoverer);
}

void RecoverRun::Reported(const recovery::ScanRow& row, const recovery::RecoveryPlace& place,
                          const recovery::RecoveryResult& result) {
    // A file cut short by a stop is gone; it is neither a result nor a failure.
    if (result.reason == recovery::Reason::Stopped) return;
    Count(result);
    out_ += Describe({row.record, row.name, row.size.value_or(0), recovery::Reason::None, place, row.path}, result);
}

void RecoverRun::UnreadableRecord(ntfs::RecordNumber record, bool headerless) {
    progress_->Clear();
    // Worded as the scan words it: a record that reads but has no valid header, though $MFT's
    // bitmap has it in use, held a file no one can list.
    std::fprintf(stderr,
                 headerless ? "vantreo-cli: record %llu is in use by $MFT's bitmap but has no valid header (zeroed, "
                              "torn or overwritten)\n"
                            : "vantreo-cli: record %llu cannot be read from the volume\n",
                 static_cast<unsigned long long>(record));
    ++(headerless ? damaged_ : unreadable_);
}

void RecoverRun::Progressed(std::uint64_t done, std::uint64_t total) {
    Print();
    progress_->SetTotal(total);
    progress_->Update(done);
}

void RecoverRun::RecoverOne(recovery::Recoverer& recoverer, const Job& job, std::uint64_t before, bool streamNext) {
    recovery::RecoveryResult result;
    if (job.problem != recovery::Reason::None && job.name.empty()) {
        result.reason = job.problem;
    } else {
        result = recoverer.Recover(
            job.record, job.name,
            [&](std::uint64_t done, std::uint64_t) {
                if (before != noBytes) progress_->Update(before + done);
                return !os::StopSignal::Requested();
            },
            job.place);
    }
    // A file cut short by a stop is gone; it is neither a result nor a failure.
    if (result.reason != recovery::Reason::Stopped) waiting_.emplace_back(job, result);
    if (recoverer.SettleDue() && !streamNext) Settle(recoverer);
}

void RecoverRun::Settle(recovery::Recoverer& recoverer) {
    std::vector<recovery::RecoveryResult> settled = recoverer.Settle();
    std::size_t next = 0;
    for (auto& [job, result] : waiting_) {
        if (result.pending && next < settled.size()) result = settled[next++];
        Count(result);
        out_ += Describe(job, result);
    }
    waiting_.clear();
    Print();
}

void RecoverRun::RecoverListed(const std::vector<ntfs::RecordNumber>& records) {
    // One volume serves the whole batch: opening it again per file would cost more than small files do.
    recovery::Recoverer recoverer([this] { return source_.Open(); }, *folder_, false,
                                  recovery::Recoverer::WriteBack::Batch);
    Configure(recoverer);
    recoverer.LimitOpenFiles(os::OpenFileLimit::Available());
    std::vector<Job> jobs = std::move(listed_);
    std::optional<recovery::PathResolver> paths;
    if ((settings_.keepFolders || !settings_.dfxml.empty()) && settings_.from.empty()) paths.emplace(*volume_);
    for (ntfs::RecordNumber n : records) JobsFromRecord(*volume_, n, settings_, paths ? &*paths : nullptr, jobs);
    std::uint64_t total = 0;
    for (const Job& job : jobs) total += job.size;
    progress_.emplace("Recovering", "bytes");
    progress_->SetTotal(total);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < jobs.size() && !os::StopSignal::Requested(); ++i) {
        const bool streamNext = folder_->NamedStreams() && i + 1 < jobs.size() &&
                                jobs[i + 1].record == jobs[i].record && !jobs[i + 1].place.stream.empty();
        RecoverOne(recoverer, jobs[i], before, streamNext);
        before += jobs[i].size;
        progress_->Update(before);
    }
    Settle(recoverer);
}

bool RecoverRun::WriteDfxml() {
    if (settings_.dfxml.empty()) return true;
    std::string document =
        DfxmlWriter::Header({source_.Path(), source_.Offset(), volume_->clusterSize, source_.Length()});
    for (const DfxmlWriter::File& file : reported_) DfxmlWriter::Append(file, source_.Offset(), document);
    document += DfxmlWriter::Footer();
    std::ofstream report(settings_.dfxml, std::ios::binary | std::ios::trunc);
    const bool written = report.write(document.data(), static_cast<std::streamsize>(document.size())) && report.flush();
    if (!written) {
        progress_->Clear();
        std::cerr << "vantreo-cli: cannot write the report " << ShownPath(settings_.dfxml) << "\n";
    }
    return written;
}

int RecoverRun::Finish() {
    const bool reportWritten = WriteDfxml();
    volume_.reset();
    progress_->Finish();
    const bool stopped = os::StopSignal::Requested();
    std::fprintf(stderr, "%s%u recovered, %u incomplete, %u failed\n", stopped ? "stopped: " : "", recovered_,
                 incomplete_, failed_);
    if (unreadable_ != 0)
        std::fprintf(stderr, "%llu records could not be read; deleted files among them were not found\n",
                     static_cast<unsigned long long>(unreadable_));
    if (damaged_ != 0)
        std::fprintf(stderr,
                     "vantreo-cli: %llu records in use have no valid header; files may be missing from the list\n",
                     static_cast<unsigned long long>(damaged_));
    if (deepShort_ != 0)
        std::fprintf(stderr,
                     "vantreo-cli: %llu files outside $MFT were not recovered: their records do not tell "
                     "the cluster size their data was written in\n",
                     static_cast<unsigned long long>(deepShort_));
    const bool printed = StandardOutput::Finish();
    if (stopped) return exitStopped + os::StopSignal::Number();
    return incomplete_ + failed_ + unreadable_ + damaged_ + deepShort_ == 0 && !endedEarly_ && printed && reportWritten
               ? exitDone
               : exitIncomplete;
}

}  // namespace

int RecoverCommand::Run(VolumeSource& source, const std::string& folderPath,
                        const std::vector<ntfs::RecordNumber>& records, const std::optional<std::string>& filter,
                        const Settings& settings) {
    RecoverRun run(source, folderPath, settings);
    if (std::optional<int> refused = run.Prepare(records)) return *refused;
    os::StopSignal::Install();
    os::OpenFileLimit::Raise();  // the workers hold many files and folders open at once
    run.ExamineClaims();
    if (filter)
        run.RecoverFiltered(*filter);
    else
        run.RecoverListed(records);
    return run.Finish();
}

}  // namespace cli
