#include "recovery/RecoveryPlan.h"

#include "os/FileNameRules.h"
#include "os/Utf16.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace recovery {
namespace {

TEST(RecoveryPlan, NumbersClashesInRecordOrderAndKeepsNamesOfFailedFiles) {
    std::set<std::string> held = {"held.txt", "held (2).txt", "a/b/x.doc"};
    RecoveryPlan plan([&](const std::string& path) { return held.count(path) != 0; });
    struct Step {
        std::u16string folder, stored;
        std::string name;
        int done;  // after naming: 0 not yet, 1 named on storage, -1 failed
    };
    const Step steps[] = {
        {u"", u"report.doc", "report.doc", 0},
        {u"", u"report.doc", "report (2).doc", 1},  // the first is still being copied
        {u"", u"held.txt", "held (3).txt", 0},      // the folder holds the name and its second form
        {u"", u"a/b", "a_b", -1},                   // a '/' cannot lie in a name; this file fails
        {u"", u"a_b", "a_b (2)", 0},                // a failed file's name stays taken
        {u"/a/b", u"x.doc", "x (2).doc", 0},        // names clash only in the same folder
        {u"/a/c", u"x.doc", "x.doc", 0},
        // A named stream's own file; Windows takes no ':' in a name.
        {u"", u"f.txt:alt", os::FileNameRules::kWindows ? "f.txt_alt" : "f.txt:alt", 0},
    };
    for (const Step& s : steps) {
        const std::string name = plan.Name(s.folder, s.stored);
        EXPECT_EQ(name, s.name) << os::Utf16::ToUtf8(s.stored);
        if (s.done == 1) held.insert(RecoveryPlan::RelativePath(s.folder, name));
        if (s.done != 0) plan.Done(s.folder, name, s.done == 1);
    }
    // Done and named: the folder holds it now, and the name stays taken.
    EXPECT_EQ(plan.Name(u"", u"report.doc"), "report (3).doc");
    // Windows would drop the trailing dot of "_.", so there the name is "_".
    EXPECT_EQ(RecoveryPlan::RelativePath(u"/a/./b/", "n"), os::FileNameRules::kWindows ? "a/_/b/n" : "a/_./b/n");
}

// A look made ahead of the naming, before an earlier file of the same name reached the folder,
// must still see that name as taken: the pool's workers look while the naming thread goes on.
TEST(RecoveryPlan, ALookAheadSeesNamesDoneSinceItWasMade) {
    std::set<std::string> held = {"old.txt"};
    RecoveryPlan plan([&](const std::string& path) { return held.count(path) != 0; });
    const RecoveryPlan::Look early = plan.LookAhead(u"", u"a.txt");
    const RecoveryPlan::Look old = plan.LookAhead(u"", u"old.txt");
    EXPECT_FALSE(early.held);
    EXPECT_TRUE(old.held);
    EXPECT_EQ(plan.Name(u"", u"a.txt"), "a.txt");
    held.insert("a.txt");
    plan.Done(u"", "a.txt", true);
    plan.EndBatch(2);
    EXPECT_EQ(plan.Name(u"", u"a.txt", early), "a (2).txt") << "done since the look";
    EXPECT_EQ(plan.Name(u"", u"old.txt", old), "old (2).txt");
    EXPECT_TRUE(plan.LookAhead(u"", u"a.txt").held);
    EXPECT_EQ(plan.Name(u"", u"b.txt", plan.LookAhead(u"", u"b.txt")), "b.txt");
}

// A folder that started empty holds only what the run put there: the plan numbers the same as
// when it asks the folder about every name, but asks only about names it has done (a name done
// long ago, forgotten by the plan itself, must still be found taken).
TEST(RecoveryPlan, AFolderThatStartedEmptyIsAskedOnlyAboutNamesDoneInTheRun) {
    for (const bool startsEmpty : {false, true}) {
        std::set<std::string> held;
        std::size_t asked = 0;
        RecoveryPlan plan(
            [&](const std::string& path) {
                ++asked;
                return held.count(path) != 0;
            },
            startsEmpty);
        for (int i = 0; i < 300; ++i) {
            const std::u16string folder = i % 3 == 0 ? u"/a" : u"";
            const std::u16string stored = os::Utf16::FromUtf8("f" + std::to_string(i % 150) + ".txt");
            const std::string name = plan.Name(folder, stored, plan.LookAhead(folder, stored));
            const std::string path = RecoveryPlan::RelativePath(folder, name);
            EXPECT_EQ(held.count(path), 0u) << path << (startsEmpty ? " (started empty)" : "");
            held.insert(path);
            plan.Done(folder, name, true);
            plan.EndBatch(1);  // forgets the names done in earlier batches: only the folder knows them
        }
        EXPECT_EQ(held.size(), 300u);
        EXPECT_EQ(held.count("f7.txt") + held.count("f7 (2).txt") + held.count("a/f7.txt") + held.count("a/f7 (2).txt"),
                  2u);
        if (startsEmpty)
            EXPECT_LE(asked, 2 * 150u + 4) << "asked about names never done";
        else
            EXPECT_GE(asked, 300u);
    }
}

}  // namespace
}  // namespace recovery
