/*
 * Checks how the pipeline chooses a channel and how a gain per column is applied to pings. Two
 * table-driven tests feed small recordings or channel profiles to the two pick functions and
 * compare the chosen id, where an empty optional means that no channel qualified. The recordings
 * come from log_with, which fills its pings with the same sample value, so the cases vary channel,
 * sample count and order. The last test sends the same two pings through apply_column_gain with a
 * short and a full gain vector.
 */
#include "fixtures/sonar_log_builder.hpp"
#include "pipeline/channel_picks.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using fixtures::fixed_shape;
using fixtures::PingSeries;
using fixtures::SonarLogBuilder;

// pings: (channel, sample count) in file order.
SonarLog log_with(std::initializer_list<std::pair<std::uint32_t, std::size_t>> pings) {
    SonarLogBuilder builder;
    for (const auto& [channel, samples] : pings) {
        // One series of a single ping per pair keeps the listed order and lets a channel mix ping
        // lengths.
        builder.add(PingSeries{.channel_id = channel,
                               .count = 1,
                               .shape = fixed_shape(std::vector<std::uint16_t>(samples, 7))});
    }
    return builder.build();
}

TEST(PickPrimaryChannel, RequestCountsAndTies) {
    struct Case {
        const char* name;
        SonarLog log;
        std::optional<std::uint32_t> requested;
        std::optional<std::uint32_t> expected;
    };
    // The cases sit on both sides of the limit: a ping of 33 samples counts, one of 32 does not.
    // In the fourth case channel 2 has three pings but one long one, so channel 3 wins by two to
    // one.
    const Case cases[] = {
        {"requested with one long ping wins over a busier channel",
         log_with({{1, 100}, {1, 100}, {5, 33}}), 5, 5},
        {"requested with only 32-sample pings falls back to the count",
         log_with({{1, 100}, {5, 32}, {5, 32}, {5, 32}}), 5, 1},
        {"requested channel the recording does not have", log_with({{1, 100}}), 9, 1},
        {"most long pings; short pings do not count",
         log_with({{2, 40}, {3, 40}, {3, 40}, {2, 10}, {2, 10}}), std::nullopt, 3},
        {"equal counts go to the higher id", log_with({{7, 50}, {4, 50}, {4, 60}, {7, 50}}),
         std::nullopt, 7},
        {"no ping above 32 samples", log_with({{1, 32}, {2, 0}}), std::nullopt, std::nullopt},
        {"empty log", log_with({}), 3, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pick_primary_channel(c.log, c.requested), c.expected) << c.name;
    }
}

// The default class is the side-scan one, so a case names a class just where it should rule the
// profile out.
ChannelProfile profile(std::uint32_t channel, std::uint64_t pings,
                       ChannelClass channel_class = ChannelClass::SideVu) {
    ChannelProfile p;
    p.channel_id = channel;
    p.pings = pings;
    p.channel_class = channel_class;
    return p;
}

TEST(SingleWingCandidatePick, CandidatesAndTies) {
    struct Case {
        const char* name;
        std::vector<ChannelProfile> profiles;
        std::optional<std::uint32_t> expected;
    };
    // Ties go by place in the list, not by id: with 80 pings in both, 5 before 4 gives 4, where
    // pick_primary_channel would take the higher id.
    const Case cases[] = {
        {"most pings", {profile(4, 50), profile(5, 80), profile(7, 60)}, 5},
        {"tie goes to the later profile", {profile(5, 80), profile(4, 80)}, 4},
        {"downscan and legacy ids never win",
         {profile(1487, 9000), profile(993, 9000), profile(2, 9000), profile(8, 12)},
         8},
        {"only side-scan profiles",
         {profile(4, 900, ChannelClass::DownVuClearVu), profile(5, 900, ChannelClass::Noise),
          profile(7, 20)},
         7},
        {"at least 10 pings", {profile(4, 9), profile(5, 10)}, 5},
        {"no candidate", {profile(4, 9), profile(1487, 500)}, std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto pick = single_wing_candidate_pick(c.profiles);
        EXPECT_EQ(pick ? std::optional(pick->channel_id) : std::nullopt, c.expected) << c.name;
    }
}

TEST(ApplyColumnGain, RoundsClampsAndKeepsOtherFields) {
    SonarPing ping;
    // 60000 * 2.0 = 120000 does not fit 16 bits and must clamp to 65535 instead of wrapping round.
    ping.samples = {100, 100, 100, 60000, 3, 100, 1000};
    ping.sequence = 17;
    ping.latitude = 12.5;
    SonarPing other = ping;
    other.samples = {9};
    const std::vector<SonarPing> pings = {ping, other};
    // Shorter than the ping: samples beyond the gain vector stay as they are.
    const std::vector<float> gain = {
        1.5F, 0.0F, 1.004F, 2.0F, 0.5F, std::numeric_limits<float>::quiet_NaN(), -1.0F};
    const std::vector<float> short_gain(gain.begin(), gain.begin() + 5);

    const auto copies = apply_column_gain(pings, short_gain);
    ASSERT_EQ(copies.size(), 2U);
    // 100 * 1.004 -> 100; 3 * 0.5 = 1.5 -> 2 (halves away from zero).
    EXPECT_EQ(copies[0].samples, (std::vector<std::uint16_t>{150, 0, 100, 65535, 2, 100, 1000}));
    EXPECT_EQ(copies[0].sequence, 17U);
    EXPECT_EQ(copies[0].latitude, 12.5);
    // A gain vector longer than the ping is fine too: 9 * 1.5 = 13.5 becomes 14 and the other
    // gains go unused.
    EXPECT_EQ(copies[1].samples, (std::vector<std::uint16_t>{14}));

    // Not-a-number and negative products become 0.
    const auto full = apply_column_gain(pings, gain);
    EXPECT_EQ(full[0].samples[5], 0U);
    EXPECT_EQ(full[0].samples[6], 0U);
    // The input is left untouched.
    EXPECT_EQ(pings[0].samples[0], 100U);
    EXPECT_TRUE(apply_column_gain({}, gain).empty());
}

} // namespace
} // namespace kestrune
