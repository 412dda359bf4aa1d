#include "export/export_utils.hpp"
#include "fixtures/ping_helpers.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(IsDownscanChannel, ByKeyTextThenById) {
    const std::vector<ChannelInfo> channels{
        test::channel_info(4, "chirp_downscan"), test::channel_info(2, "port_sidescan"),
        test::channel_info(5, "starboard_sidescan"), test::channel_info(8, std::nullopt),
        test::channel_info(9, "unknown_downscan_x")};
    const std::pair<std::uint32_t, bool> cases[] = {
        {4, true},   // key says downscan, whatever the id
        {2, true},   // id 2 is a downscan id even with a side-scan key
        {5, false},  // side-scan key and id
        {8, false},  // no key: "unknown", id not listed
        {9, true},   // substring test
        {993, true}, // not listed: by id only
        {1487, true}, {1000, false},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(is_downscan_channel(channels, id), expected) << id;
    }
}

TEST(IsSidescanCandidate, RefusesDepthTempEmptyDownscanAndSmallChannels) {
    // Channel id -> pings: how many, and how many of the first ones are empty.
    struct Group {
        std::uint32_t id;
        std::size_t pings;
        std::size_t empty_first;
        std::uint64_t total; // the recording's ping count of the channel
        bool expected;
        const char* why;
    };
    const Group groups[] = {
        {4, 300, 0, 300, true, "plain side-scan channel"},
        {7, 300, 0, 300, false, "key contains depth_temp"},
        {5, 10, 5, 300, true, "5 empty of 10 is not more than half"},
        {8, 10, 6, 300, false, "6 empty of 10 is more than half"},
        {9, 400, 0, 400, true, "only the first 200 pings are looked at"},
        {12, 300, 0, 300, false, "downscan id"},
        {993, 3000, 0, 3000, false, "legacy downscan id"},
        {14, 300, 0, 49, false, "below the minimum of 50"},
        {15, 300, 0, 50, true, "exactly the minimum"},
    };
    const std::vector<ChannelInfo> channels{test::channel_info(4, "port_sidescan"),
                                            test::channel_info(7, "depth_temp")};
    std::vector<std::vector<SonarPing>> storage;
    PingsByChannel by_channel;
    std::map<std::uint32_t, std::uint64_t> counts;
    for (const Group& g : groups) {
        std::vector<SonarPing> pings;
        for (std::size_t i = 0; i < g.pings; ++i) {
            SonarPing ping = test::constant_ping(100, 50, g.id);
            // Channel 9: its last 200 pings are empty, past the part the filter reads.
            const bool empty = i < g.empty_first || (g.id == 9 && i >= 200);
            if (empty) {
                ping.sample_count = i % 2 == 0 ? 1 : 100;
                ping.sample_bytes = i % 2 == 0 ? 200 : 2;
            }
            pings.push_back(std::move(ping));
        }
        storage.push_back(std::move(pings));
        by_channel[g.id] = test::refs(storage.back());
        counts[g.id] = g.total;
    }
    for (const Group& g : groups) {
        EXPECT_EQ(is_sidescan_candidate(channels, by_channel, counts, 50, g.id), g.expected)
            << g.id << ": " << g.why;
    }
    EXPECT_FALSE(is_sidescan_candidate(channels, by_channel, counts, 50, 77)) << "no pings";
    by_channel[20000] = by_channel[4];
    EXPECT_FALSE(is_sidescan_candidate(channels, by_channel, counts, 50, 20000))
        << "no entry in the ping counts counts as 0";
}

} // namespace
} // namespace kestrune
