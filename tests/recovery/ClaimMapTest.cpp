#include "recovery/ClaimMap.h"

#include <gtest/gtest.h>

namespace recovery {
namespace {

using Evidence = ClaimMap::Evidence;

// Which of two files wrote last, from what their records show; 0 sends both to "either may
// hold the clusters".
TEST(ClaimMapTest, TheLaterWriterIsKnownOnlyWhenTheEvidenceAgrees) {
    struct Case {
        const char* what;
        Evidence a, b;
        int later;
    };
    const Case cases[] = {
        {"log sequence numbers decide", {.logSequence = 9, .changed = 5, .written = 1}, {8, 4, 7}, 1},
        {"and decide for b", {8, 4, 7}, {9, 5, 1}, -1},
        {"log sequence numbers against the change times", {9, 4, 7}, {8, 5, 1}, 0},
        {"log sequence numbers and no change time", {9, 0, 1}, {8, 5, 7}, 1},
        {"no log sequence number: the times agree", {0, 5, 5}, {0, 4, 4}, 1},
        {"one log sequence number only: the times", {9, 4, 4}, {0, 5, 5}, -1},
        {"equal log sequence numbers: the times", {7, 5, 5}, {7, 4, 4}, 1},
        {"old times set by a tool", {0, 5, 1}, {0, 4, 4}, 0},
        {"equal change times", {0, 5, 6}, {0, 5, 4}, 0},
        {"equal written times", {0, 6, 4}, {0, 5, 4}, 0},
        {"nothing known", {}, {}, 0},
        {"no change time", {0, 0, 6}, {0, 5, 4}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ClaimMap::Later(c.a, c.b), c.later);
        EXPECT_EQ(ClaimMap::Later(c.b, c.a), -c.later);
    }
}

// Overlapping claims: the earlier writer loses the shared clusters to the later, each counted
// once however many files took them; a tie costs both.
TEST(ClaimMapTest, OverlapsGoToTheLaterWriter) {
    ClaimMap claims;
    claims.Add(16, {0, 1, 1}, 100, 10);  // the earliest
    claims.Add(17, {0, 2, 2}, 105, 10);
    claims.Add(18, {0, 3, 3}, 108, 1);
    claims.Add(19, {0, 3, 3}, 300, 4);  // ties with 20
    claims.Add(20, {0, 3, 3}, 302, 4);
    claims.Add(16, {0, 1, 1}, 400, 2);  // a file whose runs repeat its own cluster
    claims.Add(16, {0, 1, 1}, 401, 1);
    claims.Resolve();
    EXPECT_EQ(claims.LostClusters(16), 5u);
    EXPECT_EQ(claims.LostClusters(17), 1u);
    EXPECT_EQ(claims.LostClusters(18), 0u);
    EXPECT_FALSE(claims.Lost(18));
    EXPECT_EQ(claims.LostClusters(19), 2u);
    EXPECT_EQ(claims.LostClusters(20), 2u);
    EXPECT_TRUE(claims.LossesOf(19).front().uncertain);
    EXPECT_EQ(claims.LossesOf(17).front().holder, 18u);
    EXPECT_EQ(claims.ClaimedClusters(16), 13u);
}

}  // namespace
}  // namespace recovery
