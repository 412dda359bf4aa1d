/*
 * Checks how the stitcher decides whether to reverse a channel's samples, and the diagnostic line
 * that explains the decision. The sources are tried in order: a manual override, the RSD beam
 * pair, a probe of the echo onset, the nadir side, and finally a vote on the brightness of the
 * pings. Outside the first two, the sources only settle whether the near range lies at low
 * indices; a port channel is then flipped when it does and a starboard channel when it does not.
 * The helpers run one decision with the diagnostics captured, so each test can compare both the
 * result and the source that produced it.
 */
#include "channel_test_shapes.hpp"
#include "channels/channel_discovery.hpp"
#include "fixtures/sonar_log_builder.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::SonarLogBuilder;
using testing_shapes::decade_swath;
using testing_shapes::decaying;
using testing_shapes::mirrored;
using testing_shapes::series;
using testing_shapes::stderr_lines;

// `printed` shows which source decided, which the flag alone cannot: different sources often lead
// to the same flip.
struct Decision {
    bool flip = false;
    std::vector<std::string> printed;
};

// The skip comes before the overrides here, the reverse of `decide_stitch_flip`, so that most
// tests can leave the overrides out. `discovery` may be null, and the decision then rests on the
// log alone.
Decision decide(const SonarLog& log, std::uint32_t channel, bool is_port,
                const ChannelDiscovery* discovery, std::uint64_t nadir_skip,
                const std::vector<ChannelAlignment>& overrides = {}) {
    Decision d;
    d.printed = stderr_lines([&] {
        d.flip = decide_stitch_flip(log, channel, is_port, discovery, overrides, nadir_skip);
    });
    return d;
}

// Makes a discovery with a single profile and no beam pair. A test that needs the pair sets it
// afterwards.
ChannelDiscovery discovery_with(std::uint32_t channel, NadirSide side, std::uint64_t gap) {
    ChannelProfile p;
    p.channel_id = channel;
    p.nadir_side = side;
    p.nadir_gap = gap;
    p.channel_class = ChannelClass::SideVu;
    ChannelDiscovery d;
    d.profiles.push_back(p);
    return d;
}

// Builds the expected line for decisions made without an override or beam pair. `flip` is passed
// in and not worked out from `is_port` and `near_low`, so each test states its own result and a
// wrong rule cannot confirm itself.
std::string line(std::uint32_t channel, bool is_port, bool near_low, std::uint64_t nadir_skip,
                 std::uint64_t probe_skip, bool flip) {
    const auto b = [](bool v) { return v ? "true" : "false"; };
    return "[stitch-flip] ch" + std::to_string(channel) + " role=" + (is_port ? "port" : "star") +
           " near_low=" + b(near_low) + " nadir_skip=" + std::to_string(nadir_skip) +
           " probe_skip=" + std::to_string(probe_skip) + " parser_rev=false → flip=" + b(flip);
}

TEST(StitchFlip, AnOverrideWinsAndPrintsNothing) {
    const SonarLog log = SonarLogBuilder().add(series(30, 20, decaying(400, 20))).build();
    ChannelDiscovery beam = discovery_with(30, NadirSide::Left, 5);
    beam.beam_pair = ChannelPair{30, 31};
    // The entry for channel 31 must be passed over, and the second entry for 30 must not replace
    // the first. Channel 30 is also first in the beam pair, which would flip it, so the result
    // false shows that the override ranks higher.
    const std::vector<ChannelAlignment> overrides = {
        {31, "port_sidescan", "", true, false},
        {30, "starboard_sidescan", "", false, true},
        {30, "port_sidescan", "", true, false},
    };
    const Decision d = decide(log, 30, true, &beam, 20, overrides);
    EXPECT_FALSE(d.flip) << "the first entry of the channel decides";
    EXPECT_TRUE(d.printed.empty());
}

TEST(StitchFlip, BeamFieldPair) {
    // In a beam pair the position decides and not the role: channel 8 is first and is flipped as
    // port and as starboard alike, and channel 9 is not. Channel 10 has neither a profile nor
    // pings, and the profile of channel 8 is not borrowed for it, so its probe skip stays 0.
    ChannelDiscovery d = discovery_with(8, NadirSide::Right, 50);
    d.beam_pair = ChannelPair{8, 9};
    SonarLog log;
    log.format = SonarFormat::GarminRsd;
    const struct {
        std::uint32_t channel;
        bool is_port;
        bool flip;
        const char* printed;
    } cases[] = {
        {8, true, true, "[stitch-flip] ch8 role=port (RSD beam field) → flip=true"},
        {9, false, false, "[stitch-flip] ch9 role=star (RSD beam field) → flip=false"},
        {8, false, true, "[stitch-flip] ch8 role=star (RSD beam field) → flip=true"},
    };
    for (const auto& c : cases) {
        const Decision decision = decide(log, c.channel, c.is_port, &d, 0);
        EXPECT_EQ(decision.flip, c.flip);
        EXPECT_EQ(decision.printed, std::vector<std::string>{c.printed});
    }
    // A channel outside the beam pair goes on to the other evidence.
    EXPECT_EQ(decide(log, 10, true, &d, 0).printed,
              std::vector<std::string>{line(10, true, true, 0, 0, true)});
}

TEST(StitchFlip, NadirSideOfTheProfileWithoutAProbe) {
    // Skip 0 and a profile gap of 9: no probe runs; the profile's side decides.
    const SonarLog log = SonarLogBuilder().add(series(30, 20, decaying(400, 20))).build();
    const struct {
        NadirSide side;
        bool is_port;
        bool near_low;
        bool flip;
    } cases[] = {
        {NadirSide::Left, true, true, true},
        {NadirSide::Left, false, true, false},
        {NadirSide::Right, true, false, false},
        {NadirSide::Right, false, false, true},
    };
    // The samples hold the near range at low indices, so a probe would contradict the two Right
    // cases. Their `near_low=false` shows that the profile was followed. For both sides, changing
    // the role reverses the flip.
    for (const auto& c : cases) {
        const ChannelDiscovery d = discovery_with(30, c.side, 9);
        const Decision decision = decide(log, 30, c.is_port, &d, 0);
        EXPECT_EQ(decision.flip, c.flip);
        EXPECT_EQ(decision.printed,
                  std::vector<std::string>{line(30, c.is_port, c.near_low, 0, 0, c.flip)});
    }
}

TEST(StitchFlip, OnsetProbeAfterTheNadirSkip) {
    // Near range first: the echo starts right after the skip and fades away from it.
    const SonarLog near = SonarLogBuilder().add(series(30, 20, decaying(400, 20))).build();
    // Stored from the far end, with a 10-sample gap at the end of the array.
    const SonarLog far = SonarLogBuilder().add(series(30, 20, mirrored(decaying(400, 10)))).build();
    // The skip has to clear the dark gap so that the probe starts where the echo does. In `near`
    // the signal falls from 3000 after index 20; in `far` it rises towards the end of the array. A
    // flat ping favours neither end and stays undecided, as does an empty log.
    EXPECT_EQ(near_side_probe(near, 30, 20), NearSide::Near);
    EXPECT_EQ(near_side_probe(far, 30, 20), NearSide::Far);
    EXPECT_EQ(near_side_probe(SonarLog{}, 30, 20), NearSide::Undecided);
    const SonarLog flat =
        SonarLogBuilder().add(series(30, 20, std::vector<std::uint16_t>(400, 800))).build();
    EXPECT_EQ(near_side_probe(flat, 30, 20), NearSide::Undecided);
    const SonarLog short_pings = SonarLogBuilder().add(series(30, 20, decaying(63, 5))).build();
    EXPECT_EQ(near_side_probe(short_pings, 30, 5), NearSide::Undecided) << "needs 64 samples";

    // The probe overrides what the profile says about the side.
    const ChannelDiscovery wrong_side = discovery_with(30, NadirSide::Right, 20);
    // With a passed skip of 0, the profile's gap of 20 becomes the probe skip, so the line prints
    // both values. The probe finds the near range at low indices against the profile's Right, and
    // the port channel is flipped.
    EXPECT_EQ(decide(near, 30, true, &wrong_side, 0).printed,
              std::vector<std::string>{line(30, true, true, 0, 20, true)});
    // Without a discovery the probe uses the passed skip of 20. The near range is at the high end,
    // so the starboard channel is flipped.
    EXPECT_EQ(decide(far, 30, false, nullptr, 20).printed,
              std::vector<std::string>{line(30, false, false, 20, 20, true)});
}

TEST(StitchFlip, LowThirdVoteWhenTheSideIsUnclear) {
    // Bright first third, dark rest: the side reads Center, and the dark last third votes far.
    std::vector<std::uint16_t> s(300, 100);
    // Samples 100 to 299 stay at 100, so the middle third is as dark as the floor and the side
    // cannot be told from it. With skip 0 and no discovery no probe runs either, which leaves the
    // vote.
    std::fill(s.begin(), s.begin() + 100, 1000);
    const SonarLog log = SonarLogBuilder().add(series(30, 20, s)).build();
    EXPECT_EQ(nadir_side_of_channel(log, 30), NadirSide::Center);
    EXPECT_EQ(decide(log, 30, true, nullptr, 0).printed,
              std::vector<std::string>{line(30, true, false, 0, 0, false)});
    EXPECT_EQ(decide(log, 30, false, nullptr, 0).printed,
              std::vector<std::string>{line(30, false, false, 0, 0, true)});

    // A channel without pings: no votes, near range taken as low.
    EXPECT_EQ(nadir_side_of_channel(log, 99), NadirSide::Unknown);
    // With no evidence at all the port channel is flipped and the starboard channel is not, the
    // same as for a near range at low indices.
    EXPECT_EQ(decide(log, 99, true, nullptr, 0).printed,
              std::vector<std::string>{line(99, true, true, 0, 0, true)});
    EXPECT_EQ(decide(log, 99, false, nullptr, 0).printed,
              std::vector<std::string>{line(99, false, true, 0, 0, false)});
}

TEST(StitchFlip, NadirSideOfChannel) {
    // The three channels share one log and get three different answers, so the side is read from
    // the pings of the requested channel only. Channel 2 holds the samples of channel 1 reversed,
    // which moves the gap to the end.
    const SonarLog log = SonarLogBuilder()
                             .add(series(1, 20, decade_swath(1000, 100)))
                             .add(series(2, 20, mirrored(decade_swath(1000, 100))))
                             .add(series(3, 20, std::vector<std::uint16_t>(31, 900)))
                             .build();
    EXPECT_EQ(nadir_side_of_channel(log, 1), NadirSide::Left);
    EXPECT_EQ(nadir_side_of_channel(log, 2), NadirSide::Right);
    EXPECT_EQ(nadir_side_of_channel(log, 3), NadirSide::Unknown) << "pings under 32 samples";
}

} // namespace
} // namespace kestrune
