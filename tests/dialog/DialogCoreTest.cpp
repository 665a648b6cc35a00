#include "CraftedFiles.h"
#include "TestVolume.h"
#include "app/core/DialogText.h"
#include "app/core/RecoverySession.h"
#include "app/core/ScanSession.h"
#include "ntfs/VolumeReader.h"
#include "os/OutputFolder.h"
#include "recovery/ClaimMap.h"
#include "recovery/Recoverer.h"
#include "res/ResourceId.h"
#include "tests/os/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using app::DialogText;
using ntfs::test::Pattern;
using ntfs::test::Resident;
using recovery::test::Deleted;

TEST(DialogText, ItalianExactlyFor1040) {
    struct Case {
        std::uint16_t langId;
        bool italian;
    };
    for (const Case c : {Case{1040, true}, Case{2064, false}, Case{1033, false}, Case{0, false}}) {
        SCOPED_TRACE(c.langId);
        const DialogText text(c.langId);
        EXPECT_EQ(text.Italian(), c.italian);
        EXPECT_EQ(text.Search(), c.italian ? "Cerca" : "Search");
        EXPECT_EQ(text.Stop(), c.italian ? "Interrompi" : "Stop");
        EXPECT_EQ(text.Recovered(3), c.italian ? "3 file recuperati!" : "3 files recovered!");
        EXPECT_EQ(text.SaveTitle(), c.italian ? "Seleziona la cartella dove recuperare i file"
                                              : "Select the directory where to save the files");
        EXPECT_EQ(text.FileNameHeader(), c.italian ? DialogText::Load(9) : "File Name");
        EXPECT_EQ(text.SelectDrive(), c.italian ? DialogText::Load(14) : "Select a disk drive");
        EXPECT_EQ(text.SameDrive(), c.italian ? DialogText::Load(23) : text.Pick(23, text.SameDrive()));
        EXPECT_EQ(text.Footer("footer"), c.italian ? "Legge l'unità, non vi scrive mai." : "footer");
        // Reasons are worded in the language too.
        EXPECT_EQ(text.Reason(recovery::Reason::FileEncrypted, 0),
                  c.italian ? "il file è crittografato" : "the file is encrypted");
    }
    // Either Stop caption stops, whatever the language; the Search caption does not.
    EXPECT_TRUE(DialogText::IsStopCaption("Stop"));
    EXPECT_TRUE(DialogText::IsStopCaption("Interrompi"));
    EXPECT_FALSE(DialogText::IsStopCaption("Search"));
    EXPECT_FALSE(DialogText::IsStopCaption("stop"));
    // The captions replaced in Italian: ten controls, each with a string-table text.
    ASSERT_EQ(DialogText::ItalianCaptions().size(), 10u);
    for (const auto& [control, id] : DialogText::ItalianCaptions()) EXPECT_FALSE(DialogText::Load(id).empty()) << id;
}

TEST(DialogText, EnglishTableIsTheTemplatesCaptionsAndTheCodesLiterals) {
    const DialogText english(1033);
    EXPECT_EQ(DialogText::English(1), "Driver:");
    EXPECT_EQ(DialogText::English(2), "Filter: ");
    EXPECT_EQ(DialogText::English(7), english.Search());
    EXPECT_EQ(DialogText::English(8), "Recover");
    EXPECT_EQ(DialogText::English(13), english.Stop());
    EXPECT_EQ(DialogText::English(21), "Total Files:");
    EXPECT_EQ(DialogText::English(23), english.SameDrive());
    // Every id of the Italian table has an English wording, and no other id has one.
    for (int id = 0; id <= 30; ++id)
        EXPECT_EQ(DialogText::English(id).empty(), DialogText::Load(id).empty()) << id;
}

TEST(DialogText, ArgReplacesTheLowestPlaceholder) {
    EXPECT_EQ(DialogText::Arg("%2 and %1 and %1", "x"), "%2 and x and x");
    EXPECT_EQ(DialogText::Arg(DialogText::Arg("%1 bytes, %2% free", 7), 40), "7 bytes, 40% free");
    EXPECT_EQ(DialogText::Arg("no place", "x"), "no place");
    EXPECT_EQ(DialogText::Arg("100%", "x"), "100%");
}

TEST(ScanSession, ProgressCountsDownOnTheLow32Bits) {
    struct Case {
        std::uint64_t n, r;
        int position;
    };
    for (const Case c : {Case{100, 16, 4}, Case{100, 91, 9}, Case{100, 99, 1}, Case{100, 100, 0},
                         Case{0x1'0000'0010, 16, 0}, Case{0x1'0000'0011, 16, 1}})
        EXPECT_EQ(app::ScanSession::ProgressPosition(c.n, c.r), c.position) << c.n << " " << c.r;
}

TEST(RecoverySession, TargetFolderIsWhatPrecedesTheLastSeparator) {
    using app::RecoverySession;
    EXPECT_EQ(RecoverySession::TargetFolder("D:\\Saved\\output.txt", '\\'), "D:\\Saved");
    EXPECT_EQ(RecoverySession::TargetFolder("D:\\output.txt", '\\'), "D:");
    EXPECT_EQ(RecoverySession::TargetFolder("output.txt", '\\'), "");
    EXPECT_EQ(RecoverySession::TargetFolder("/home/u/out/output.txt", '/'), "/home/u/out");
}

// A window that writes down what the scan or the recovery asks of it.
class ScriptedView : public app::ScanView, public app::RecoveryView {
public:
    struct Row {
        int position;
        ntfs::RecordNumber record;
        std::u16string name;
        std::string toolTip;
    };
    void AddRow(int position, const recovery::ScanRow& row, const std::string& toolTip) override {
        rows.push_back({position, row.record, row.name, toolTip});
    }
    void ShowTotal(int found) override { totals.push_back(found); }
    void SetProgressPos(int position) override { positions.push_back(position); }
    void PaintPending() override { ++paints; }
    void Sleep(std::chrono::milliseconds duration) override {
        sleeps.push_back(duration);
        if (stopAfterSleeps > 0 && static_cast<int>(sleeps.size()) == stopAfterSleeps) *stop = true;
    }
    int PumpPendingMessages() override { return ++pumps == closeAtPump ? 0 : 1; }
    void Message(const std::string& text) override { messages.push_back(text); }
    bool RecoveryGoesOn() override { return ++goesOn != stopAtGoesOn; }

    std::vector<Row> rows;
    std::vector<int> totals;
    std::vector<int> positions;
    std::vector<std::chrono::milliseconds> sleeps;
    std::vector<std::string> messages;
    int paints = 0;
    int pumps = 0;
    int goesOn = 0;
    int closeAtPump = -1;
    int stopAtGoesOn = -1;
    int stopAfterSleeps = 0;
    bool* stop = nullptr;
};

// Records 16 to 23: two matching deleted files, one deleted file the filter leaves out, a live
// file and a deleted folder (neither reaches the name test), and a third matching file.
ntfs::test::TestVolume Volume() {
    ntfs::test::TestVolume v;
    recovery::test::PutBitmap(v, v.FirstDataLcn(), {});
    v.PutRecord(16, Deleted(u"alpha.txt", {Resident(ntfs::attr::data, Pattern(300, 1))}));
    v.PutRecord(17, Deleted(u"beta.txt", {Resident(ntfs::attr::data, Pattern(40, 7))}));
    v.PutRecord(18, Deleted(u"gamma.bin", {Resident(ntfs::attr::data, Pattern(20, 3))}));
    ntfs::test::Record live = Deleted(u"live.txt");
    live.flags = ntfs::record::inUse;
    v.PutRecord(19, live);
    ntfs::test::Record folder = Deleted(u"folder.txt");
    folder.flags = ntfs::record::directory;
    v.PutRecord(20, folder);
    v.PutRecord(21, Deleted(u"delta.txt", {Resident(ntfs::attr::data, Pattern(0, 0))}));
    return v;
}

TEST(ScanSession, ListsPacesAndEndsInOrder) {
    const ntfs::test::TestVolume v = Volume();
    ntfs::VolumeReader volume(v.Device());
    ASSERT_TRUE(volume.valid);
    const DialogText english(1033);
    recovery::ClaimMap claims;
    app::ScanSession session(volume, u"*.txt", english, &claims);
    ScriptedView view;
    const bool stop = false;
    const app::ScanOutcome outcome = session.Run(view, stop);

    EXPECT_EQ(outcome.found, 3);
    EXPECT_FALSE(outcome.stopped || outcome.closed || outcome.tooMany);
    ASSERT_EQ(view.rows.size(), 3u);
    const std::u16string names[] = {u"alpha.txt", u"beta.txt", u"delta.txt"};
    const ntfs::RecordNumber records[] = {16, 17, 21};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.rows[i].position, i);
        EXPECT_EQ(view.rows[i].record, records[i]);
        EXPECT_EQ(view.rows[i].name, names[i]);
    }
    EXPECT_EQ(view.rows[0].toolTip.substr(0, 10), "alpha.txt\n");
    EXPECT_NE(view.rows[0].toolTip.find("300 bytes"), std::string::npos) << view.rows[0].toolTip;
    EXPECT_EQ(view.totals, (std::vector<int>{1, 2, 3}));
    // Paced: every record whose name was tested (16, 17, 18, 21), matched or not, and no other.
    const std::uint64_t n = v.geometry().mftRecords;
    EXPECT_EQ(view.positions, (std::vector<int>{static_cast<int>((n - 16) % 10), static_cast<int>((n - 17) % 10),
                                                static_cast<int>((n - 18) % 10), static_cast<int>((n - 21) % 10)}));
    EXPECT_EQ(view.sleeps, std::vector<std::chrono::milliseconds>(4, app::ScanSession::kPace));
    EXPECT_EQ(view.paints, 4);
    EXPECT_EQ(view.pumps, 4);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(session.EndMessages(outcome).empty());
    EXPECT_EQ(session.EmptyText(outcome), "");
}

TEST(ScanSession, StopAndAClosedWindowEndTheScanAtTheNextPacedRecord) {
    const ntfs::test::TestVolume v = Volume();
    {
        ntfs::VolumeReader volume(v.Device());
        const DialogText italian(1040);
        app::ScanSession session(volume, u"", italian);
        ScriptedView view;
        bool stop = false;
        view.stop = &stop;
        view.stopAfterSleeps = 2;  // Stop pressed while the second record pauses
        const app::ScanOutcome outcome = session.Run(view, stop);
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(outcome.found, 2);
        EXPECT_EQ(view.pumps, 1);  // the flag is read before the input is answered
        EXPECT_EQ(session.EndMessages(outcome), std::vector<std::string>{"Ricerca interrotta: 2 file elencati."});
        EXPECT_EQ(session.EmptyText(outcome), "");
    }
    {
        ntfs::VolumeReader volume(v.Device());
        const DialogText english(1033);
        app::ScanSession session(volume, u"", english);
        ScriptedView view;
        view.closeAtPump = 1;
        const bool stop = false;
        const app::ScanOutcome outcome = session.Run(view, stop);
        EXPECT_TRUE(outcome.closed);
        EXPECT_FALSE(outcome.stopped);
        EXPECT_EQ(outcome.found, 1);
    }
    {
        ntfs::VolumeReader volume(v.Device());
        const DialogText english(1033);
        app::ScanSession session(volume, u"*.none", english);
        ScriptedView view;
        const bool stop = false;
        const app::ScanOutcome outcome = session.Run(view, stop);
        EXPECT_EQ(outcome.found, 0);
        EXPECT_EQ(session.EmptyText(outcome), "No deleted file matches the filter.");
    }
}

class RecoverySessionTest : public testing::Test {
protected:
    RecoverySessionTest() : v(Volume()) {
        out = scratch / "out";
        std::filesystem::create_directory(out);
        int error = 0;
        folder = os::OutputFolder::Open(out, &error);
    }
    recovery::Recoverer MakeRecoverer() {
        return recovery::Recoverer([this] { return std::make_unique<ntfs::VolumeReader>(v.Device()); }, *folder);
    }

    ntfs::test::TestVolume v;
    os::test::ScratchDir scratch;
    std::string out;
    std::unique_ptr<os::OutputFolder> folder;
};

std::string Text(const ntfs::test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST_F(RecoverySessionTest, CopiesTheRowsRemovesThemHighestFirstAndReports) {
    ASSERT_TRUE(folder);
    const std::vector<app::RecoveryItem> items = {
        {0, 16, u"alpha.txt"}, {1, 17, u"beta.txt"}, {2, 19, u"live.txt"}, {3, 21, u"delta.txt"}};
    for (const std::uint16_t langId : {std::uint16_t{1033}, std::uint16_t{1040}}) {
        SCOPED_TRACE(langId);
        // A folder of its own for each language.
        out = scratch / std::to_string(langId);
        std::filesystem::create_directory(out);
        int error = 0;
        folder = os::OutputFolder::Open(out, &error);
        ASSERT_TRUE(folder);
        const std::string sub = std::to_string(langId) + "/";
        const DialogText text(langId);
        std::string report;
        ScriptedView view;
        app::RecoverySummary summary;
        {
            recovery::Recoverer recoverer = MakeRecoverer();
            app::RecoverySession session(recoverer, text);
            summary = session.Run(items, view);
            report = session.Report(summary, "OUT", false);
        }
        EXPECT_EQ(summary.recovered, 3);
        EXPECT_EQ(summary.failed, 1);
        EXPECT_EQ(summary.leftOut, 0);
        EXPECT_EQ(summary.copiedRows, (std::vector<int>{3, 1, 0}));
        EXPECT_EQ(scratch.Read(sub + "alpha.txt"), Text(Pattern(300, 1)));
        EXPECT_EQ(scratch.Read(sub + "beta.txt"), Text(Pattern(40, 7)));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(out) / "delta.txt"));
        EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(out) / "delta.txt"), 0u);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out) / "live.txt"));
        // One pause after each file written, none for the one that failed.
        EXPECT_EQ(view.sleeps.size(), 3u);
        EXPECT_EQ(view.positions, (std::vector<int>{1, 2, 3}));
        const std::string expected =
            langId == 1040 ? "3 file recuperati!\nCartella: OUT\n1 file non recuperati.\nlive.txt: non recuperato (" +
                                 text.Reason(recovery::Reason::InUse, 0) + ")"
                           : "3 files recovered!\nFolder: OUT\n1 files could not be recovered.\nlive.txt: not recovered (" +
                                 text.Reason(recovery::Reason::InUse, 0) + ")";
        EXPECT_EQ(report, expected);
    }
}

TEST_F(RecoverySessionTest, AStopLeavesTheRestOutAndSaysSo) {
    ASSERT_TRUE(folder);
    const std::vector<app::RecoveryItem> items = {{0, 16, u"alpha.txt"}, {1, 17, u"beta.txt"}, {2, 21, u"delta.txt"}};
    const DialogText text(1033);
    ScriptedView view;
    view.stopAtGoesOn = 2;  // asked to stop during the first file's pause
    std::string report;
    app::RecoverySummary summary;
    {
        recovery::Recoverer recoverer = MakeRecoverer();
        app::RecoverySession session(recoverer, text);
        summary = session.Run(items, view);
        report = session.Report(summary, "OUT", true);
    }
    EXPECT_EQ(summary.recovered, 1);
    EXPECT_EQ(summary.leftOut, 2);
    EXPECT_EQ(summary.copiedRows, std::vector<int>{0});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out) / "beta.txt"));
    EXPECT_EQ(report, "1 files recovered!\nFolder: OUT\nStopped: 2 of the selected files were left out.");
}

}  // namespace
