/*
 * Checks the raw device access rule on numbers passed in, so the account running the tests does
 * not matter.
 */
#include "os/UserRights.h"

#include <gtest/gtest.h>

namespace {

TEST(UserRights, RootOrTheDiskGroupMayReadRawDevices) {
    // User 0 passes even without a disk group. Anyone else needs that group's number in the list,
    // and with no disk group known, membership of 6 counts for nothing.
    const struct {
        std::uint32_t uid;
        std::vector<std::uint32_t> groups;
        std::optional<std::uint32_t> diskGroup;
        bool allowed;
    } cases[] = {
        {0, {}, std::nullopt, true},
        {0, {1000}, 6, true},
        {1000, {1000, 6, 27}, 6, true},
        {1000, {6}, 6, true},
        {1000, {1000, 27}, 6, false},
        {1000, {6}, std::nullopt, false},
        {1000, {}, 6, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os::UserRights::CanReadRawDevices(c.uid, c.groups, c.diskGroup), c.allowed) << c.uid;
}

}  // namespace
