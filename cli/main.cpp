// vantreo-cli: the recovery engine without a window, for rescue systems, scripts and tests.

#include "cli/CatCommand.h"
#include "cli/ExitCode.h"
#include "cli/InfoCommand.h"
#include "cli/RecoverCommand.h"
#include "cli/ScanCommand.h"
#include "cli/VolumeSource.h"
#include "Version.h"
#include "os/ImageFile.h"
#include "os/Terminal.h"
#include "os/TerminalText.h"
#include "os/Utf16.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <iostream>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

// The parser is bound to these fields and writes into them, so the object has to live until
// parsing is over. Subcommands share fields such as `json` and `filter`, which works because one
// run takes one subcommand. A field whose option is left out keeps the default given here.
struct Options {
    std::string source;
    // 0 means that none was named; CheckPartition refuses a typed 0, so the two cannot be
    // confused.
    unsigned partition = 0;
    bool search = false;
    std::optional<std::uint64_t> offset;
    bool json = false;
    bool dfxml = false;
    bool bodyfile = false;
    std::string filter = "*.*";
    std::string record;  // checked against the volume's records once it is open
    std::uint64_t limit = 0;
    std::vector<std::uint64_t> records;
    std::string folder;
    // 0 leaves the number of workers to the recover command; the parser accepts only 1 to 64 from
    // the user.
    unsigned jobs = 0;
    bool noPaths = false;
    bool streams = false;
    std::string under;
    bool keepFolders = false;
    std::string mapfile;
    std::string domainOut;
    std::vector<std::string> hashes;
    std::string dfxmlFile;
    std::string from;
    std::string deep;  // "", "area" or "volume"
};

// --deep's reach: the old $MFT's area (--deep), or the whole volume (--deep=volume).
void AddDeep(CLI::App& command, Options& o) {
    // The braces give the value stored when --deep stands alone, so `deep` stays empty only when
    // the flag is absent.
    command
        .add_flag("--deep{area}", o.deep,
                  "Also look for file records outside $MFT: past its end where it starts (the old $MFT of a "
                  "quick-formatted volume), or with --deep=volume over the whole volume")
        ->check(CLI::IsMember({"area", "volume"}));
}

std::optional<recovery::DeepScan::Reach> DeepReach(const Options& o) {
    if (o.deep.empty()) return std::nullopt;
    // Whatever is not "volume" counts as the area; the check in AddDeep has let no third word
    // through.
    return o.deep == "volume" ? recovery::DeepScan::Reach::Volume : recovery::DeepScan::Reach::MftArea;
}

// A partition number: 1 or more, as tables number them.
std::string CheckPartition(std::string& text) {
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text has to be used up, or "3x" would pass as 3. A number too large for unsigned
    // shows in `error`, and "0" parses but fails the last test. An empty result is how a CLI11
    // validator says yes.
    if (error == std::errc() && end == text.data() + text.size() && number >= 1) return {};
    return "partitions are numbered from 1 to " + std::to_string(std::numeric_limits<unsigned>::max()) + ", not " +
           text;
}

void AddSource(CLI::App& command, Options& o) {
    command.add_option("SOURCE", o.source, "Volume image, block device, or partitioned disk or image")->required();
    CLI::Option* partition =
        command
            .add_option("--partition", o.partition,
                        "Entry of the source's partition table, from 1; with --search, the volume found")
            ->check(CLI::Validator(CheckPartition, "N >= 1"));
    CLI::Option* search = command.add_flag("--search", o.search,
                                           "Search every sector for NTFS volumes, whatever the partition table says");
    // CLI11 applies an exclusion in both directions, so naming both options here is enough. The
    // three would otherwise compete in VolumeSource::Resolve, where the offset is tested first.
    command
        .add_option("--offset", o.offset,
                    "Read the volume that starts at this byte of the source, whatever the partition table says")
        ->type_name("BYTES")
        ->excludes(partition)
        ->excludes(search);
    command.add_option("--mapfile", o.mapfile,
                       "GNU ddrescue mapfile of the image: bytes it does not give as finished count as unreadable");
}

// Standard output as bytes: what cat writes is a file's data, which a text mode would change
// (LF to CR LF on Windows).
void BinaryStandardOutput() {
#if defined(_WIN32)
    // What is already buffered goes out under the old mode before the mode changes.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

// Declared ahead for the entry points, which come before its body.
int Guarded(int argc, char** argv);

}  // namespace

#if defined(_WIN32)
// Arguments arrive as UTF-16 and are passed on as UTF-8, whatever the code page; a console shows
// the UTF-8 that the program writes, and gets its own code page back at the end.
int wmain(int argc, wchar_t** wargv) {
    // Kept so that it can be put back at the end; 0 means that the call failed, and then nothing
    // is restored.
    const UINT codePage = ::GetConsoleOutputCP();
    ::SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::wstring_view wide(wargv[i]);
        // wchar_t is 16 bits wide on Windows, so each unit goes over unchanged and surrogate pairs
        // stay whole.
        arguments.push_back(os::Utf16::ToUtf8(std::u16string(wide.begin(), wide.end())));
    }
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, so the vector has to be complete by now
    // and must not change until Guarded returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // Keeps the rule of the C runtime that argv[argc] is null.
    argv.push_back(nullptr);
    const int status = Guarded(argc, argv.data());
    // Both streams are emptied while the console still takes UTF-8; text flushed after the code
    // page is restored would come out garbled.
    std::fflush(stdout);
    std::fflush(stderr);
    if (codePage != 0) ::SetConsoleOutputCP(codePage);
    return status;
}
#else
int main(int argc, char** argv) { return Guarded(argc, argv); }
#endif

namespace {

// The commands the user may name, as added to the program's parser.
struct Commands {
    // The parser owns the subcommands, so these pointers are good only as long as the CLI::App
    // they were added to.
    CLI::App* info = nullptr;
    CLI::App* cat = nullptr;
    CLI::App* scan = nullptr;
    CLI::App* recover = nullptr;
    CLI::Option* recoverFilter = nullptr;  // set when recover chooses its files with --filter
};

void AddInfo(CLI::App& app, Options& o, Commands& commands) {
    commands.info = app.add_subcommand("info", "Show the volume's geometry, version and name");
    AddSource(*commands.info, o);
    commands.info->add_flag("--json", o.json, "Print one JSON object");
}

void AddCat(CLI::App& app, Options& o, Commands& commands) {
    commands.cat = app.add_subcommand("cat", "Write a file record's unnamed data stream to standard output");
    AddSource(*commands.cat, o);
    // Taken as text, so the parser rejects no value here and CatCommand gets the word as it was
    // typed.
    commands.cat->add_option("RECORD", o.record, "File record number")->type_name("UINT")->required();
}

void AddScan(CLI::App& app, Options& o, Commands& commands) {
    CLI::App* scan = app.add_subcommand("scan", "List the deleted files whose names match a filter");
    commands.scan = scan;
    AddSource(*scan, o);
    scan->add_option("--filter", o.filter, "Name filter with * and ?; case is ignored for a-z")->capture_default_str();
    CLI::Option* scanJson = scan->add_flag("--json", o.json, "Print one JSON object per file (JSON Lines)");
    CLI::Option* scanDfxml =
        scan->add_flag("--dfxml", o.dfxml, "Print a DFXML report: each file's record, times and byte runs");
    scan->add_flag("--bodyfile", o.bodyfile, "Print a body file for mactime (deleted files marked)")
        ->excludes(scanJson)
        ->excludes(scanDfxml);
    // With the two exclusions above, this covers all three pairs of output flags, so RunScan never
    // has to choose between two that were given.
    scanJson->excludes(scanDfxml);
    scan->add_option("--limit", o.limit, "Stop after listing this many files (0: no limit)");
    scan->add_option("--under", o.under, "List only files beneath this folder of the volume (\"/Users/ann\")");
    scan->add_flag("--streams", o.streams, "Also list each named data stream as a row of its own");
    scan->add_option("--domain-out", o.domainOut,
                     "Write a ddrescue domain mapfile of the listed files' clusters (for --domain-mapfile)");
    scan->add_flag("--no-paths", o.noPaths, "Do not look up the files' folders (names only, a little faster)");
    AddDeep(*scan, o);
}

// A --record value: empty when it is a record number, else why not.
std::string CheckRecord(const std::string& text) {
    const std::string no = "no record " + os::TerminalText::Escape(text);
    // Refuses signs, spaces and letters first. All that is left for from_chars to refuse is a
    // number beyond 64 bits: 18446744073709551615 passes, 18446744073709551616 gets the second
    // message.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return no + ": records are numbered from 0";
    std::uint64_t number = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), number).ec != std::errc())
        return no + ": no volume has that many records";
    return {};
}

void AddRecover(CLI::App& app, Options& o, Commands& commands) {
    CLI::App* recover = app.add_subcommand("recover", "Copy deleted files into a folder");
    commands.recover = recover;
    AddSource(*recover, o);
    recover->add_option("--to", o.folder, "Folder for the recovered files; made if its parent exists")->required();
    // Exactly one way of choosing the files. Each --record takes one value (a list with commas),
    // so that it never takes SOURCE along.
    CLI::Option_group* choice = recover->add_option_group("files", "Which files to recover (exactly one of)");
    choice->add_option("--record", o.records, "File record numbers: --record 29,31 --record 40")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CheckRecord, "UINT");
    // The option itself is kept because the text cannot tell whether it was given: `filter` holds
    // "*.*" from the start.
    commands.recoverFilter = choice->add_option("--filter", o.filter, "Recover every deleted file the filter lists");
    choice->add_option("--from", o.from,
                       "Recover the rows of this JSON Lines file, as scan --json wrote it (each row's record "
                       "and sequence number are checked)");
    choice->require_option(1);
    recover
        ->add_option("--jobs", o.jobs,
                     "Files copied at once with --filter, each worker with its own volume (default: one per "
                     "core, at most 16; a rotational disk is read in disk order by one thread ahead of them)")
        ->check(CLI::Range(1u, 64u));
    recover->add_flag("--keep-folders", o.keepFolders, "Make each file's folders again beneath --to");
    recover->add_flag("--streams", o.streams, "Also write each named data stream beside its file, as name:stream");
    recover->add_option("--hashes", o.hashes, "Hash each file as it is copied: sha256, sha1, md5 (--hashes sha256,md5)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::IsMember({"sha256", "sha1", "md5"}));
    recover->add_flag("--json", o.json, "Print one JSON object per file (JSON Lines) in place of the report lines");
    recover->add_option("--dfxml", o.dfxmlFile, "Also write a DFXML report of the recovery into this file");
    AddDeep(*recover, o);
}

int RunScan(cli::VolumeSource& source, const Options& o) {
    recovery::ScanOptions options;
    options.compressed = true;
    options.paths = !o.noPaths;
    options.streams = o.streams;
    options.under = os::Utf16::FromUtf8(o.under);
    using Output = cli::ScanCommand::Output;
    // The order of the tests does not matter, since the parser lets at most one of these flags
    // through; with none of them the table is printed.
    const Output output = o.json       ? Output::Json
                          : o.dfxml    ? Output::Dfxml
                          : o.bodyfile ? Output::Bodyfile
                                       : Output::Table;
    return cli::ScanCommand::Run(source, o.filter, output, o.limit, options, o.domainOut, DeepReach(o));
}

int RunRecover(cli::VolumeSource& source, const Options& o, bool byFilter) {
    // A record named twice is recovered once, where it was first named.
    std::vector<std::uint64_t> records;
    // Searching the list built so far keeps the order of naming, which a sorted set would lose:
    // 31,29,31 becomes 31,29.
    for (std::uint64_t r : o.records)
        if (std::find(records.begin(), records.end(), r) == records.end()) records.push_back(r);
    // Filled by position, so the values have to follow the order in which Settings declares its
    // members. The empty braces stand for the hashes, added below.
    cli::RecoverCommand::Settings settings{o.keepFolders, o.streams,   o.jobs, {},
                                           o.json,        o.dfxmlFile, o.from, DeepReach(o)};
    // A repeated name is dropped, so that sha256,md5,sha256 computes each digest once.
    for (const std::string& name : o.hashes)
        if (const auto kind = os::ContentDigest::Parse(name);
            kind && std::find(settings.hashes.begin(), settings.hashes.end(), *kind) == settings.hashes.end())
            settings.hashes.push_back(*kind);
    // Without --filter the command gets nullopt rather than the default "*.*", which would
    // otherwise read as a wish for every deleted file.
    return cli::RecoverCommand::Run(source, o.folder, records,
                                    byFilter ? std::optional<std::string>(o.filter) : std::nullopt, settings);
}

// Parses the command line, resolves the source and hands over to one command, whose status it
// returns. A command line that does not parse and a source that does not resolve both end with
// exitUsage.
int Run(int argc, char** argv) {
    os::Terminal::GuardStandardStreams();
    CLI::App app{"Lists and recovers deleted files of NTFS volumes. Sources are only ever read.", "vantreo-cli"};
    app.require_subcommand(1);
    // Told only when asked: it loads every image-format module.
    app.set_version_flag("--version", [] {
        return std::string("vantreo-cli ") + vantreo::versionText +
               "\nimage formats: " + os::ImageFile::AvailableList();
    });
    // Declared before the Add functions run, as these bind the parser to the fields by reference.
    Options o;
    Commands commands;
    AddInfo(app, o, commands);
    AddCat(app, o, commands);
    AddScan(app, o, commands);
    AddRecover(app, o, commands);
    try {
        app.parse(argc, argv);
        // Rules between options that depend on the subcommand are checked after parsing. They
        // throw inside the same try, so they are reported and end the program just as the parser's
        // own errors do.
        if (commands.scan->parsed() && o.noPaths && !o.under.empty())
            throw CLI::ValidationError("--under", "needs the folders: it cannot go with --no-paths");
        // --deep needs the scan that --filter brings; with --record or --from the files are
        // already named.
        if (commands.recover->parsed() && !o.deep.empty() && !*commands.recoverFilter)
            throw CLI::ValidationError("--deep", "goes with --filter: the files outside $MFT are found by a scan");
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version; exit prints their text and gives 0, which
        // ends as exitDone. Its other codes are all folded into exitUsage.
        return app.exit(e) == 0 ? cli::exitDone : cli::exitUsage;
    }

    cli::VolumeSource source(o.source, o.partition, o.mapfile);
    if (o.search) source.SearchAlways();
    if (o.offset) source.SetOffset(*o.offset);
    // Only info accepts a search that found several volumes with none picked, because it can list
    // them; the other commands need one volume.
    if (!source.Resolve(commands.info->parsed())) {
        std::cerr << "vantreo-cli: " << source.Error() << "\n";
        return cli::exitUsage;
    }
    if (commands.info->parsed()) return cli::InfoCommand::Run(source, o.json);
    if (commands.cat->parsed()) {
        // Switched before the command writes its first byte, and for cat alone, as the other
        // commands print text.
        BinaryStandardOutput();
        return cli::CatCommand::Run(source, o.record);
    }
    if (commands.scan->parsed()) return RunScan(source, o);
    // The parser insists on exactly one subcommand, so with the other three ruled out this one is
    // recover.
    return RunRecover(source, o, static_cast<bool>(*commands.recoverFilter));
}

// Run, with what the system can refuse on the way (a thread, memory) named rather than ending
// the program with an abort. The commands make no promise beyond what was said before it.
int Guarded(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "vantreo-cli: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "vantreo-cli: " << e.what() << "\n";
    }
    // Reached only after one of the handlers above. The command may have written part of its
    // output by then, so the status is exitIncomplete.
    return cli::exitIncomplete;
}

}  // namespace
