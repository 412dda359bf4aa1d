/*
 * Checks how the largest channel or group is picked, above all on a tie. The pickers do not share
 * one rule: primary_sidescan_channel and report_busiest_channel take the later id,
 * busiest_channel_id and largest_group the smaller one. Empty input gives no result in each of
 * them.
 */
#include "export/busiest.hpp"

#include <gtest/gtest.h>
#include <string>

namespace kestrune {
namespace {

ChannelInfo keyed(std::uint32_t id, std::string key) {
    ChannelInfo info;
    info.channel_id = id;
    info.key = std::move(key);
    return info;
}

TEST(PrimarySidescanChannel, SidescanKeysFirstTiesToTheLater) {
    // Only the group sizes count here, so all entries point to this one ping, which has to outlive
    // the groups.
    const std::vector<SonarPing> pings(1);
    const auto groups = [&](std::vector<std::pair<std::uint32_t, std::size_t>> sizes) {
        PingsByChannel out;
        for (const auto& [id, n] : sizes) {
            out[id] = std::vector<const SonarPing*>(n, &pings[0]);
        }
        return out;
    };
    struct Case {
        const char* what;
        PingsByChannel groups;
        std::vector<ChannelInfo> channels;
        std::optional<std::uint32_t> expected;
    };
    // In the third row channel 1 is far busier with 900 pings, but "SideScan" is not taken as a
    // sidescan key, so channel 2 wins with 100.
    const Case cases[] = {
        {"tie between wings goes to the later; the busier downscan is not admitted",
         groups({{1, 500}, {2, 500}, {4, 900}}),
         {keyed(1, "port_sidescan"), keyed(2, "starboard_sidescan"), keyed(4, "chirp_downscan")},
         2},
        {"no sidescan key: the busiest of all, unlisted channels included",
         groups({{1, 300}, {3, 800}}),
         {keyed(1, "sonar_2d")},
         3},
        {"the key test is case-sensitive",
         groups({{1, 900}, {2, 100}}),
         {keyed(1, "SideScan"), keyed(2, "port_sidescan")},
         2},
        {"no groups", {}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(primary_sidescan_channel(c.groups, c.channels), c.expected) << c.what;
    }
}

TEST(BusiestChannelCounts, TieRulesDiffer) {
    const std::map<std::uint32_t, std::uint64_t> counts{{1, 0}, {2, 700}, {5, 700}};
    EXPECT_EQ(busiest_channel_id(counts), 2U);
    EXPECT_EQ(report_busiest_channel(counts), 5U);
    // A count of zero does not make a channel the busiest, not even when there is nothing larger.
    EXPECT_EQ(busiest_channel_id({{1, 0}, {2, 0}}), std::nullopt);
    EXPECT_EQ(busiest_channel_id({}), std::nullopt);
    EXPECT_EQ(report_busiest_channel({}), std::nullopt);
}

TEST(LargestGroup, EqualGroupsGoToTheSmallestKey) {
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> groups;
    // Filled from 40 down to 1, so the expected key is the last of the equal ones to go in. Key 90
    // is added later with fewer entries and must lose.
    for (std::uint64_t key = 40; key > 0; --key) {
        groups[key] = {1, 2, 3};
    }
    groups[90] = {1, 2};
    const auto best = largest_group(std::move(groups));
    ASSERT_TRUE(best.has_value());
    EXPECT_EQ(best->first, 1U);
    EXPECT_EQ(best->second.size(), 3U);
    EXPECT_EQ(largest_group(std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>{}),
              std::nullopt);
}

} // namespace
} // namespace kestrune
