/*
 * Builds small synthetic sonar logs, runs channel discovery on them and checks both the returned
 * structure and the exact wording of its report. Most tests follow one path: series of pings with
 * a chosen sample shape, time, beam value or heading go through SonarLogBuilder into
 * discover_channels, and the profiles, pairs, roles and scanlines that come back are compared with
 * hand-worked values. Two table tests skip the log and call the channel key and firmware layout
 * functions directly. Report lines are matched literally, so a changed threshold, rounding or word
 * in discovery has to be mirrored here. The last test reads real recordings and skips itself when
 * they are not on the machine.
 */
#include "channel_test_shapes.hpp"
#include "channels/channel_discovery.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "readers/format_dispatcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::PingSeries;
using fixtures::SonarLogBuilder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using testing_shapes::decade_swath;
using testing_shapes::early_peak_downscan;
using testing_shapes::series;
using testing_shapes::stderr_lines;

// Expected reason text for a channel made with decade_swath(1000, 100). Each clause holds the
// measured value, the threshold it was held against and the verdict, so moving a threshold in the
// classifier breaks the tests that use it.
const std::string kSideReason =
    "nadir_gap=90≥20→SideVü; samples=1000≥800→long_swath; early_peak=0%→distributed(SideVü); "
    "median_peak_pos=1.00>0.60→SideVü; energy_ratio=0.6<1.5→even/back";
// The counterpart for early_peak_downscan(). It holds just the measured part, because the tests
// add to it on either side: the known-id prior goes in front for channel 6, the beam field note
// goes behind for channel 9.
const std::string kDownReason =
    "nadir_gap=0<5→DownVü; samples=150<200→narrow_beam; early_peak=100%>60%→DownVü; "
    "median_peak_pos=0.10<0.35→DownVü; energy_ratio=752.8>4→front_loaded";

// Takes the series by value and returns the altered copy, so a caller can wrap a fresh series(...)
// inline.
PingSeries timed(PingSeries s, std::uint64_t start_ms, std::uint64_t interval_ms) {
    s.start_ms = start_ms;
    s.interval_ms = interval_ms;
    return s;
}

// Runs discovery inside stderr_lines and drops the lines that come back; the result leaves the
// lambda through the reference capture. Tests that care about the printed text call stderr_lines
// themselves.
ChannelDiscovery quiet_discovery(const SonarLog& log) {
    ChannelDiscovery discovery;
    stderr_lines([&] { discovery = discover_channels(log); });
    return discovery;
}

// Throws when the id has no profile, so the test fails with the channel number instead of
// dereferencing null. The reference comes from a lookup in d.profiles, so d has to outlive it.
const ChannelProfile& profile(const ChannelDiscovery& d, std::uint32_t id) {
    const ChannelProfile* p = find_profile(d.profiles, id);
    if (p == nullptr) {
        throw std::runtime_error("no profile for ch" + std::to_string(id));
    }
    return *p;
}

// The report lines that begin with `prefix`, in order.
std::vector<std::string> lines_starting(const ChannelDiscovery& d, std::string_view prefix) {
    std::vector<std::string> out;
    // The match starts at the first character, so leading blanks count: "  Port/Star" finds the
    // indented assignment lines, while "Port/Star" finds the candidate line above them. Case
    // counts too, which keeps "  pair" apart from "  PAIRED".
    for (const auto& line : d.report) {
        if (line.starts_with(prefix)) {
            out.push_back(line);
        }
    }
    return out;
}

TEST(GarminChannelKey, Table) {
    // Several ids share one key, for example 0 and 3 or 8 and 14, so a key does not identify a
    // channel. Ids 19 and 21 must give no key at all, although their neighbours 17 and 20 have
    // one.
    const std::pair<std::uint32_t, std::optional<GarminChannelKey>> cases[] = {
        {0, GarminChannelKey{"port_sidescan", "classic"}},
        {1, GarminChannelKey{"starboard_sidescan", "classic"}},
        {2, GarminChannelKey{"chirp_downscan", "classic"}},
        {3, GarminChannelKey{"port_sidescan", "classic"}},
        {4, GarminChannelKey{"port_sidescan", "uhd"}},
        {5, GarminChannelKey{"starboard_sidescan", "uhd"}},
        {6, GarminChannelKey{"chirp_downscan", "uhd"}},
        {7, GarminChannelKey{"depth_temp", "uhd"}},
        {8, GarminChannelKey{"port_sidescan", "uhd2"}},
        {9, GarminChannelKey{"starboard_sidescan", "uhd2"}},
        {10, GarminChannelKey{"chirp_downscan", "uhd2"}},
        {11, GarminChannelKey{"depth_temp", "uhd2"}},
        {14, GarminChannelKey{"port_sidescan", "uhd2"}},
        {15, GarminChannelKey{"starboard_sidescan", "uhd2"}},
        {17, GarminChannelKey{"depth_temp", "uhd2"}},
        {19, std::nullopt},
        {20, GarminChannelKey{"chirp_downscan", "uhd2"}},
        {21, std::nullopt},
        {993, GarminChannelKey{"chirp_downscan", "uhd"}},
        {1487, GarminChannelKey{"chirp_downscan", "uhd"}},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(garmin_channel_key(id), expected) << id;
    }
}

TEST(DetectFirmwareLayout, RulesInOrder) {
    // Each case lists channel ids with their ping counts. The profiles built from it have no other
    // field set, so the layout has to follow from ids and counts alone.
    struct Case {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> pings;
        FirmwareLayout expected;
    };
    // The rows sit on the edges of the rules. A channel needs more than 10 pings to count for 14,
    // 15, 8, 9 or 10, so {14: 11, 15: 10} is Unknown. Channels 14 and 15 win over 10 and 11 even
    // with fewer pings. For 10 and 11 the smaller count must exceed half the larger: 11/20 = 0.55
    // passes, 15/30 = 0.5 does not. Channels 4 and 5 are enough with one ping each, but 4 with 6
    // is not.
    const Case cases[] = {
        {{{14, 11}, {15, 11}, {10, 50}, {11, 50}}, FirmwareLayout::Series14},
        {{{14, 11}, {15, 10}}, FirmwareLayout::Unknown},
        {{{10, 20}, {11, 11}}, FirmwareLayout::Series10},
        {{{10, 30}, {11, 15}}, FirmwareLayout::Unknown}, // balance exactly 0.5
        {{{10, 20}, {11, 10}}, FirmwareLayout::Unknown},
        {{{8, 11}, {9, 11}, {4, 1}, {5, 1}}, FirmwareLayout::Series8},
        {{{10, 11}}, FirmwareLayout::Series8},
        {{{10, 10}}, FirmwareLayout::Unknown},
        {{{4, 1}, {5, 1}}, FirmwareLayout::UhdClassic},
        {{{4, 500}, {6, 500}}, FirmwareLayout::Unknown},
        {{}, FirmwareLayout::Unknown},
    };
    for (const Case& c : cases) {
        std::vector<ChannelProfile> profiles;
        for (const auto& [id, pings] : c.pings) {
            ChannelProfile p;
            p.channel_id = id;
            p.pings = pings;
            profiles.push_back(p);
        }
        // A vector of pairs has no stream operator, so PrintToString turns the counts into the
        // text that names the failing row.
        EXPECT_EQ(detect_firmware_layout(profiles), c.expected)
            << ::testing::PrintToString(c.pings);
    }
    EXPECT_EQ(firmware_layout_label(FirmwareLayout::Series10), "10-series (UHD2+ 25MAR25+)");
    EXPECT_EQ(firmware_layout_label(FirmwareLayout::Series14), "14-series (UHD2+)");
    EXPECT_EQ(firmware_layout_label(FirmwareLayout::Series8), "8-series (UHD2)");
}

TEST(DiscoverChannels, UhdPairWithDownscanAndDepthInFull) {
    SonarLogBuilder builder;
    for (const std::uint32_t id : {4U, 5U}) {
        // Channels 4, 5 and 6 ping at the same instants, 200 ms apart. That is wider than the 100
        // ms window, so each instant becomes its own scanline and 60 pings per channel give 60
        // groups.
        builder.add(timed(series(id, 60, decade_swath(1000, 100)), 1'000'000, 200));
    }
    builder.add(timed(series(6, 60, early_peak_downscan()), 1'000'000, 200));
    // Twenty samples per ping is under the limit of 32, so channel 7 is classed as depth and
    // temperature. Its pings stay out of the scanlines: the report counts 3 x 60 = 180 pings, not
    // 240.
    builder.add(timed(series(7, 60, std::vector<std::uint16_t>(20, 9)), 1'000'000, 200));
    const SonarLog log = builder.build();

    ChannelDiscovery d;
    const auto printed = stderr_lines([&] { d = discover_channels(log); });

    const std::string side_line =
        ": SideVü (conf=1.00) | gap=90 | entropy=3.46 | samples=1000 | ratio=2.00 | " + kSideReason;
    // For a known downscan id the prior is written first and the measured reason follows it, so
    // the same text appears in the profile line and again in the summary.
    const std::string down_reason = "ch6=known_downscan_id (strong prior); " + kDownReason;
    const std::vector<std::string> expected = {
        "Discovery: found 4 unique channel IDs: {4, 5, 6, 7}",
        "ch4" + side_line,
        "ch5" + side_line,
        "ch6: DownVü/ClearVü (conf=1.00) | gap=0 | entropy=0.76 | samples=150 | ratio=2.00 | " +
            down_reason,
        "ch7: 100% pings have <32 samples — DepthTemp",
        "Firmware layout detected: UHD classic",
        "Port/Star: scoring 2 SideVü candidates: [4, 5]",
        "  pair ch4+ch5: score=19.50 (gap=1.00 sc=1.00 bal=1.00 time=1.00 tier=1.0 gps=2.0 "
        "lbl=5.0 xgen=1.5 balpen=0.0)",
        "  Port/Star assignment: ch4 labeled port, ch5 labeled starboard",
        "  PAIRED ch4=Port + ch5=Starboard (score=19.50)",
        "Scanlines: 60 groups from 180 pings (window=100ms)",
        "Temporal alignment: 60 composite scanlines from 3 active channels",
        "=== Discovery Summary ===",
        "  ch4: SideVü | Context (Standard) | Port | gap=90 | entropy=3.46 | conf=1.00 | " +
            kSideReason,
        "  ch5: SideVü | Context (Standard) | Starboard | gap=90 | entropy=3.46 | conf=1.00 | " +
            kSideReason,
        "  ch6: DownVü/ClearVü | Context (Standard) | Center | gap=0 | entropy=0.76 | conf=1.00 "
        "| " +
            down_reason,
        "  ch7: Depth/Temp | Unknown | Unassigned | gap=0 | entropy=0.00 | conf=1.00 | 100% pings "
        "have no sonar samples",
        "  Pair: ch4(Port) + ch5(Starboard)",
        "  Center fill channels: [6]",
    };
    EXPECT_EQ(d.report, expected);
    // A fatal check, because the loop below indexes printed by the positions of expected.
    ASSERT_EQ(printed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The printed output has to be the stored report line for line, with just the tag added in
        // front.
        EXPECT_EQ(printed[i], "[discovery] " + expected[i]);
    }

    EXPECT_EQ(d.pairs, (std::vector<ChannelPair>{{4, 5}}));
    // None of these series sets a beam value, so the pair above comes from scoring alone, and the
    // beam counts checked below stay empty for the same reason.
    EXPECT_FALSE(d.beam_pair);
    EXPECT_EQ(d.centre_fill_channels, std::vector<std::uint32_t>{6});
    EXPECT_EQ(d.firmware_layout, FirmwareLayout::UhdClassic);
    EXPECT_TRUE(d.beam_ping_counts.empty());
    EXPECT_FALSE(d.single_arm);
    std::vector<ChannelRole> roles;
    for (const auto& p : d.profiles) {
        roles.push_back(p.role);
    }
    EXPECT_THAT(roles, ElementsAre(ChannelRole::Port, ChannelRole::Starboard, ChannelRole::Center,
                                   ChannelRole::Unassigned));
    EXPECT_EQ(profile(d, 4).pings, 60U);
    EXPECT_EQ(profile(d, 4).gps_pings, 60U);
}

TEST(DiscoverChannels, EmptyRecordingAndNoImagingChannels) {
    // With no pings the layout, pairing, alignment and summary lines still appear, but there is no
    // "Scanlines:" line, since no channel is left to group.
    const std::vector<std::string> empty = {
        "Discovery: found 0 unique channel IDs: {}",
        "Firmware layout detected: unknown",
        "Port/Star: no SideVü channels found",
        "Temporal alignment: 0 composite scanlines from 0 active channels",
        "=== Discovery Summary ===",
    };
    const ChannelDiscovery none = quiet_discovery(SonarLog{});
    EXPECT_EQ(none.report, empty);
    EXPECT_TRUE(none.profiles.empty());
    EXPECT_TRUE(none.scanlines.empty());

    // Four samples per ping make channel 11 a depth channel. The log has pings but no imaging
    // channel, which must end the same way as an empty recording: zero composite scanlines and no
    // grouping step.
    const SonarLog depth_only =
        SonarLogBuilder().add(series(11, 30, std::vector<std::uint16_t>(4, 1))).build();
    const ChannelDiscovery d = quiet_discovery(depth_only);
    EXPECT_THAT(d.report,
                Contains("Temporal alignment: 0 composite scanlines from 0 active channels"));
    EXPECT_TRUE(lines_starting(d, "Scanlines:").empty());
    EXPECT_TRUE(d.scanlines.empty());
}

TEST(DiscoverChannels, BeamFieldDecidesThePair) {
    // Channel 8 carries four kinds of evidence at once: 40 pings with beam 2 for port, plus 2
    // pings with beam 5 and 1 with beam 4. The last two values are not side-scan, so they must
    // neither spoil the pair nor vanish from the counts.
    PingSeries port = series(8, 40, decade_swath(1000, 100));
    port.beam_side = 2;
    PingSeries port_other = series(8, 2, decade_swath(1000, 100));
    port_other.beam_side = 5;
    PingSeries port_fill = series(8, 1, decade_swath(1000, 100));
    port_fill.beam_side = 4;
    // The shape and the beam value disagree on purpose, to show that beam 3 makes this channel the
    // starboard wing whatever its samples look like.
    PingSeries star = series(9, 40, early_peak_downscan()); // looks like a downscan
    star.beam_side = 3;
    const SonarLog log =
        SonarLogBuilder().add(port).add(port_other).add(port_fill).add(star).build();
    const ChannelDiscovery d = quiet_discovery(log);

    // The beam field lines must follow the layout line directly, so the test finds that line first
    // and compares the next three. Ignored pings add up to 2 + 1 = 3.
    const auto after_layout =
        std::find(d.report.begin(), d.report.end(), "Firmware layout detected: 8-series (UHD2)");
    ASSERT_NE(after_layout, d.report.end());
    EXPECT_EQ(
        std::vector<std::string>(after_layout + 1, after_layout + 4),
        (std::vector<std::string>{"side from RSD beam field: port=ch8 starboard=ch9",
                                  "ignored 3 non-side-scan pings (beam 4/5) on ch8",
                                  "beam field overrides channel-id prior for ch9 (starboard)"}));
    EXPECT_TRUE(lines_starting(d, "Port/Star").empty()) << "no scored pairing";
    EXPECT_EQ(d.beam_pair, (ChannelPair{8, 9}));
    EXPECT_EQ(d.pairs, (std::vector<ChannelPair>{{8, 9}}));
    EXPECT_EQ(profile(d, 9).channel_class, ChannelClass::SideVu);
    // The override changes the class but keeps the measured reason, so a reader of the report can
    // still see that the samples spoke for a downscan.
    EXPECT_EQ(profile(d, 9).reason, kDownReason + "; beam field: starboard wing");
    EXPECT_EQ(profile(d, 8).role, ChannelRole::Port);
    EXPECT_EQ(profile(d, 9).role, ChannelRole::Starboard);
    // Channel 9 would have been the centre fill by its shape; once the beam field makes it a wing,
    // nothing is left for the centre.
    EXPECT_TRUE(d.centre_fill_channels.empty());
    // Pings with beam 4 and 5 are ignored for pairing but still counted here, under their own
    // channel and beam value.
    EXPECT_EQ(d.beam_ping_counts,
              (BeamPingCounts{{{8, 2}, 40}, {{8, 4}, 1}, {{8, 5}, 2}, {{9, 3}, 40}}));
    EXPECT_FALSE(d.single_arm);
}

// The layout lines say where the recording's sides came from: its format's own source, never
// the Garmin beam field for another maker's file.
TEST(DiscoverChannels, LayoutLinesNameTheFormatsSideSource) {
    struct Case {
        SonarFormat format;
        const char* side_line;
        const char* source;
    };
    // Port is channel 2 and starboard channel 1 in each row, the reverse of id order, so a
    // fallback that hands port to the lower id could not pass. Humminbird also writes its channels
    // as B002 and B001, and an unknown format falls back to the plain words "beam field".
    const Case cases[] = {
        {SonarFormat::GarminRsd, "side from RSD beam field: port=ch2 starboard=ch1",
         "RSD beam field"},
        {SonarFormat::Humminbird, "side from Humminbird channel: port=B002 starboard=B001",
         "Humminbird channel"},
        {SonarFormat::LowranceSl2, "side from Lowrance channel type: port=ch2 starboard=ch1",
         "Lowrance channel type"},
        {SonarFormat::LowranceSl3, "side from Lowrance channel type: port=ch2 starboard=ch1",
         "Lowrance channel type"},
        {SonarFormat::Xtf, "side from XTF channel info: port=ch2 starboard=ch1",
         "XTF channel info"},
        {SonarFormat::StarFish, "side from StarFish channel: port=ch2 starboard=ch1",
         "StarFish channel"},
        {SonarFormat::Dvs, "side from DVS channel: port=ch2 starboard=ch1", "DVS channel"},
        {SonarFormat::Imagenex, "side from 81S channel: port=ch2 starboard=ch1", "81S channel"},
        {SonarFormat::Unknown, "side from beam field: port=ch2 starboard=ch1", "beam field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side_line);
        PingSeries port = series(2, 12, decade_swath(1000, 100));
        port.beam_side = 2;
        PingSeries star = series(1, 12, decade_swath(1000, 100));
        star.beam_side = 3;
        const SonarLog log = SonarLogBuilder(c.format).add(port).add(star).build();
        const ChannelDiscovery d = quiet_discovery(log);
        EXPECT_THAT(d.report, Contains(c.side_line));
        ASSERT_EQ(d.beam_pair, (ChannelPair{2, 1}));
        // The stitch flip decision gets the same discovery and must name the same source as the
        // layout line. Comparing the whole vector also shows that it prints one line and no more.
        EXPECT_EQ(stderr_lines([&] { decide_stitch_flip(log, 2, true, &d, {}, 0); }),
                  std::vector<std::string>{
                      fmt::format("[stitch-flip] ch2 role=port ({}) \u2192 flip=true", c.source)});
    }
}

TEST(DiscoverChannels, BothBeamValuesOnOneChannelIsSingleArm) {
    // Channel 8 holds both wings: 30 pings with beam 2 and 30 with beam 3. Two sides on one
    // channel cannot form a channel pair, so beam_pair stays empty and both arm fields point at
    // channel 8.
    PingSeries port = series(8, 30, decade_swath(1000, 100));
    port.beam_side = 2;
    PingSeries star = timed(series(8, 30, decade_swath(1000, 100)), 1'000'050, 100);
    star.beam_side = 3;
    const SonarLog log =
        SonarLogBuilder().add(port).add(star).add(series(9, 60, decade_swath(1000, 100))).build();
    const ChannelDiscovery d = quiet_discovery(log);
    EXPECT_FALSE(d.beam_pair);
    EXPECT_TRUE(d.single_arm);
    EXPECT_EQ(d.port_arm_channel, 8U);
    EXPECT_EQ(d.starboard_arm_channel, 8U);
    // Channel 9 is absent here because its pings carry no beam value.
    EXPECT_EQ(d.beam_ping_counts, (BeamPingCounts{{{8, 2}, 30}, {{8, 3}, 30}}));
    // Single-arm detection does not stop the scoring: channel 8 is still matched with channel 9,
    // so single_arm and a scored pair can be set together.
    EXPECT_THAT(d.report, Contains("Port/Star: scoring 2 SideVü candidates: [8, 9]"));
    EXPECT_EQ(d.pairs, (std::vector<ChannelPair>{{8, 9}}));
}

TEST(DiscoverChannels, ThreeCandidatesPairTheBestAndLeaveTheThird) {
    // Channels 30 and 31 have the same shape, while channel 32 has a different nadir gap. Three
    // candidates make three possible pairs, and all of them must be scored and reported before the
    // best is taken.
    const SonarLog log = SonarLogBuilder()
                             .add(series(30, 60, decade_swath(1000, 100)))
                             .add(series(31, 60, decade_swath(1000, 100)))
                             .add(series(32, 60, decade_swath(1000, 40)))
                             .build();
    const ChannelDiscovery d = quiet_discovery(log);
    const auto scored = lines_starting(d, "  pair ch");
    ASSERT_EQ(scored.size(), 3U);
    EXPECT_TRUE(scored[0].starts_with("  pair ch30+ch31: score="));
    EXPECT_TRUE(scored[1].starts_with("  pair ch30+ch32: score="));
    EXPECT_TRUE(scored[2].starts_with("  pair ch31+ch32: score="));
    // These series carry no heading, so the firing order is not tried and the fallback line stands
    // alone, without an "inconclusive" line before it.
    EXPECT_EQ(
        lines_starting(d, "  Port/Star"),
        std::vector<std::string>{"  Port/Star fallback: ch30(lower)=port, ch31(higher)=starboard"});
    // The score is 5.0 below the 19.50 of channels 4 and 5 in the full report, which is the size
    // of the lbl term that labelled wings earn.
    EXPECT_EQ(lines_starting(d, "  PAIRED"),
              std::vector<std::string>{"  PAIRED ch30=Port + ch31=Starboard (score=14.50)"});
    EXPECT_EQ(d.pairs, (std::vector<ChannelPair>{{30, 31}}));
    // The leftover channel is not dropped. Its nadir lies on the left, so it becomes a single port
    // wing.
    EXPECT_THAT(d.report, Contains("ch32: unpaired SideVü + nadir=Left → SingleSidePort "
                                   "(single-wing)"));
    EXPECT_EQ(profile(d, 32).role, ChannelRole::SingleSidePort);
}

TEST(DiscoverChannels, SameSideLabelsRefuseIdOrderAndANegativeScoreStillPairs) {
    // Channels 0 and 3 are both "port_sidescan": different gaps and lengths, ten times fewer
    // pings on one side and no time overlap push the score below zero.
    const SonarLog log =
        SonarLogBuilder()
            .add(series(0, 10, decade_swath(1000, 100)))
            .add(timed(series(3, 100, testing_shapes::block(64, 20, 50)), 2'000'000, 100))
            .build();
    const ChannelDiscovery d = quiet_discovery(log);
    // Discovery reports the refusal and the pairing under different prefixes, so the two lists are
    // joined to compare them in one go.
    auto pairing = lines_starting(d, "  Port/Star");
    const auto paired = lines_starting(d, "  PAIRED");
    pairing.insert(pairing.end(), paired.begin(), paired.end());
    EXPECT_EQ(
        lines_starting(d, "  pair"),
        std::vector<std::string>{"  pair ch0+ch3: score=-2.97 (gap=0.22 sc=0.06 bal=0.10 "
                                 "time=0.00 tier=1.0 gps=0.5 lbl=-3.5 xgen=1.5 balpen=-4.0)"});
    EXPECT_EQ(pairing,
              (std::vector<std::string>{
                  "  Port/Star: both labeled port — refusing ID-order fallback (ch0 / ch3)",
                  "  PAIRED ch0=Port + ch3=Starboard (score=-2.97)"}));
    // Refusing the id-order fallback affects the labelling message; the pair itself is still
    // formed, with the lower id first.
    EXPECT_EQ(d.pairs, (std::vector<ChannelPair>{{0, 3}}));

    // Both starboard, across generations: the higher id is still the starboard wing.
    const SonarLog starboards = SonarLogBuilder()
                                    .add(series(15, 20, decade_swath(1000, 100)))
                                    .add(series(1, 20, decade_swath(1000, 100)))
                                    .build();
    const ChannelDiscovery s = quiet_discovery(starboards);
    EXPECT_THAT(s.report, Contains("  Port/Star: both labeled starboard — refusing ID-order "
                                   "fallback (ch1 / ch15)"));
    // Two equal labels cost 3.5 as in the case above, but here channel 1 is classic and channel 15
    // is uhd2, so xgen drops from 1.5 to -2.5.
    EXPECT_THAT(lines_starting(s, "  pair")[0], ::testing::HasSubstr("lbl=-3.5 xgen=-2.5"));
    EXPECT_EQ(s.pairs, (std::vector<ChannelPair>{{1, 15}}));
}

TEST(DiscoverChannels, FiringOrderDecidesUnlabelledPairs) {
    // Channel 31 (B) pings every 200 ms from t0; channel 30 (A) pings `offset` ms after each.
    struct Case {
        const char* what;
        // Signed, because a negative offset means that channel 30 fires before channel 31.
        std::int64_t offset;
        std::size_t headings; // how many of A's first pings carry a heading
        std::size_t pings_a;
        std::vector<std::string> lines;
        ChannelPair pair;
    };
    const std::string b_first = "  Port/Star: ch31 fires first → port, ch30 → starboard "
                                "(heading-based)";
    const std::string a_first = "  Port/Star: ch30 fires first → port, ch31 → starboard "
                                "(heading-based)";
    const std::string inconclusive = "  Port/Star: firing order inconclusive";
    const std::string fallback = "  Port/Star fallback: ch30(lower)=port, ch31(higher)=starboard";
    // The rows walk along three limits. A gap of 50 ms counts and 51 ms does not, nor does 0,
    // where neither fires first. Fifteen counted pings are too few. Eleven headings switch the
    // firing order test on; with ten it is not run, so "inconclusive" is missing and just the
    // fallback line is left.
    const Case cases[] = {
        {"B 20 ms first", 20, 60, 60, {b_first}, {31, 30}},
        {"B 50 ms first", 50, 60, 60, {b_first}, {31, 30}},
        {"A 20 ms first", -20, 60, 60, {a_first}, {30, 31}},
        {"A 50 ms first", -50, 60, 60, {a_first}, {30, 31}},
        {"51 ms apart counts nothing", 51, 60, 60, {inconclusive, fallback}, {30, 31}},
        {"simultaneous counts nothing", 0, 60, 60, {inconclusive, fallback}, {30, 31}},
        {"fewer than 20 counted", 20, 60, 15, {inconclusive, fallback}, {30, 31}},
        {"11 headings are enough", 20, 11, 60, {b_first}, {31, 30}},
        {"10 headings are not", 20, 10, 60, {fallback}, {30, 31}},
    };
    for (const Case& c : cases) {
        const std::uint64_t t0 = 1'000'000;
        // The sum is done in signed arithmetic and cast back: an offset of -50 gives a start of
        // 999'950.
        const auto a_start = static_cast<std::uint64_t>(static_cast<std::int64_t>(t0) + c.offset);
        // Caps the headed part at the number of pings. With 15 pings and 60 headings it gives 15,
        // and without the cap the unsigned subtraction for the second series would wrap around.
        const std::size_t headed = std::min(c.headings, c.pings_a);
        PingSeries with_heading = timed(series(30, headed, decade_swath(1000, 100)), a_start, 200);
        with_heading.heading_deg = 90.0F;
        SonarLogBuilder builder;
        builder.add(with_heading);
        // The rest of channel 30 goes on where the headed part stops, so the 200 ms rhythm has no
        // break. With 10 headings it starts 2000 ms after a_start.
        builder.add(timed(series(30, c.pings_a - headed, decade_swath(1000, 100)),
                          a_start + 200 * headed, 200));
        builder.add(timed(series(31, 60, decade_swath(1000, 100)), t0, 200));
        const ChannelDiscovery d = quiet_discovery(builder.build());
        auto lines = lines_starting(d, "  Port/Star");
        EXPECT_EQ(lines, c.lines) << c.what;
        EXPECT_EQ(d.pairs, std::vector<ChannelPair>{c.pair}) << c.what;
    }

    // Half the pings lead, half lag: no share above 60 %.
    PingSeries lag = timed(series(30, 30, decade_swath(1000, 100)), 1'000'020, 200);
    lag.heading_deg = 10.0F;
    // Channel 31 fires its 31st ping at 1'000'000 + 30 x 200 = 1'006'000, and this series starts
    // 20 ms before it. The first 30 pings of channel 30 therefore lag and the last 30 lead: 60 are
    // counted, more than enough, but each side has a share of 50 %.
    PingSeries lead = timed(series(30, 30, decade_swath(1000, 100)), 1'000'000 + 6000 - 20, 200);
    lead.heading_deg = 10.0F;
    const ChannelDiscovery mixed =
        quiet_discovery(SonarLogBuilder()
                            .add(lag)
                            .add(lead)
                            .add(timed(series(31, 60, decade_swath(1000, 100)), 1'000'000, 200))
                            .build());
    EXPECT_EQ(lines_starting(mixed, "  Port/Star"),
              (std::vector<std::string>{inconclusive, fallback}));
}

TEST(DiscoverChannels, TenSeriesOverridesClasses) {
    // Channels 10 and 11 have 40 pings each, which selects the 10-series layout. The shapes of 11
    // and 12 are swapped against what that layout expects, so both classes must be overridden.
    const SonarLog log = SonarLogBuilder()
                             .add(series(10, 40, decade_swath(1000, 100)))
                             .add(series(11, 40, early_peak_downscan()))
                             .add(series(12, 40, decade_swath(1000, 100)))
                             .build();
    const ChannelDiscovery d = quiet_discovery(log);
    EXPECT_EQ(d.firmware_layout, FirmwareLayout::Series10);
    std::vector<std::string> overrides;
    // Collects lines with "10-series" anywhere in them. The exact comparison below thus also
    // proves that channel 10, already classed as side-scan, gets no override line.
    std::copy_if(
        d.report.begin(), d.report.end(), std::back_inserter(overrides),
        [](const std::string& line) { return line.find("10-series") != std::string::npos; });
    EXPECT_EQ(overrides, (std::vector<std::string>{
                             "Firmware layout detected: 10-series (UHD2+ 25MAR25+)",
                             "ch11: 10-series sidescan (overridden from DownVuClearVu)",
                             "ch12: 10-series chirp downscan (overridden from SideVu)"}));
    EXPECT_THAT(d.report,
                Contains("ch10: unpaired SideVü + nadir=Left → SingleSidePort (single-wing)"));
    EXPECT_EQ(profile(d, 10).channel_class, ChannelClass::SideVu);
    EXPECT_EQ(profile(d, 11).channel_class, ChannelClass::SideVu);
    EXPECT_EQ(profile(d, 12).channel_class, ChannelClass::DownVuClearVu);
    // Channel 10 is a known downscan id, so only channel 11 is a pairing candidate.
    EXPECT_THAT(d.report, Contains("Port/Star: only 1 SideVü channel (ch11) — single-arm mode"));
    // The fill list follows the class after the override: channel 12 looked like side-scan but
    // ends up as the downscan.
    EXPECT_EQ(d.centre_fill_channels, std::vector<std::uint32_t>{12});
}

TEST(DiscoverChannels, SingleWingRoles) {
    // Gap at both ends and a late spike: side-scan with its nadir in the centre.
    std::vector<std::uint16_t> centre = decade_swath(1000, 30);
    // Clearing the last 30 samples matches the gap of 30 at the start, so neither end wins and the
    // nadir is reported as the centre.
    std::fill(centre.begin() + 970, centre.end(), 0);
    centre[900] = 5000;
    std::vector<std::uint16_t> right = decade_swath(1000, 100);
    // Reversing the swath moves its empty stretch to the far end, which turns a left nadir into a
    // right one.
    std::reverse(right.begin(), right.end());
    struct Case {
        std::uint32_t id;
        std::vector<std::uint16_t> samples;
        ChannelRole role;
        // Null means that no role line may be printed for the case.
        const char* line;
    };
    // The nadir side decides the role, even against the label: channel 3 is keyed as port but
    // becomes starboard with a right nadir. A centre nadir gives no side, so channel 4 becomes
    // port while channel 22 stays unassigned. The wording of the line also depends on the id.
    const Case cases[] = {
        {4, centre, ChannelRole::SingleSidePort,
         "ch4: GT51 ClearVü + nadir=Center → SingleSidePort (single-wing asymmetric)"},
        {22, centre, ChannelRole::Unassigned, nullptr},
        {3, right, ChannelRole::SingleSideStarboard,
         "ch3: GT51 classic + nadir=Right → SingleSideStarboard (single-wing asymmetric)"},
        {0, decade_swath(1000, 100), ChannelRole::SingleSidePort,
         "ch0: GT51 classic + nadir=Left → SingleSidePort (single-wing asymmetric)"},
        {22, right, ChannelRole::SingleSideStarboard,
         "ch22: unpaired SideVü + nadir=Right → SingleSideStarboard (single-wing)"},
    };
    for (const Case& c : cases) {
        const ChannelDiscovery d =
            quiet_discovery(SonarLogBuilder().add(series(c.id, 20, c.samples)).build());
        // The roles under test belong to side-scan channels, so a shape that lands in another
        // class would make the checks below meaningless.
        ASSERT_EQ(profile(d, c.id).channel_class, ChannelClass::SideVu) << c.id;
        EXPECT_THAT(d.report, Contains(fmt::format("Port/Star: only 1 SideVü channel (ch{}) — "
                                                   "single-arm mode",
                                                   c.id)));
        EXPECT_EQ(profile(d, c.id).role, c.role) << c.id;
        const auto role_lines = lines_starting(d, fmt::format("ch{}: ", c.id));
        if (c.line != nullptr) {
            EXPECT_THAT(role_lines, Contains(c.line));
        } else {
            // The profile line starts with the same "chN: " prefix, so one match means that no
            // role was reported. Summary lines are indented and do not match.
            EXPECT_EQ(role_lines.size(), 1U) << "only the profile line";
        }
    }
}

TEST(DiscoverChannels, GtFiftyOneExportLayout) {
    const SonarLog log = SonarLogBuilder()
                             .add(series(4, 30, decade_swath(1000, 100)))
                             .add(series(6, 30, early_peak_downscan()))
                             .build();
    const ChannelDiscovery d = quiet_discovery(log);
    EXPECT_THAT(d.report, Contains("Export layout: ch4+ch6 without ch5 — GT51/single-wing + "
                                   "DownVu (not ch4+ch6 butterfly)"));
    // The classic UHD layout needs channels 4 and 5 together, so without channel 5 the firmware
    // stays unknown even though the export layout is recognised.
    EXPECT_EQ(d.firmware_layout, FirmwareLayout::Unknown);
    EXPECT_TRUE(d.pairs.empty());
    EXPECT_EQ(profile(d, 4).role, ChannelRole::SingleSidePort);
    EXPECT_EQ(profile(d, 6).role, ChannelRole::Center);

    // The same recording with channel 5 added has a full pair of wings, and the export layout line
    // must disappear.
    const ChannelDiscovery with5 = quiet_discovery(SonarLogBuilder()
                                                       .add(series(4, 30, decade_swath(1000, 100)))
                                                       .add(series(5, 30, decade_swath(1000, 100)))
                                                       .add(series(6, 30, early_peak_downscan()))
                                                       .build());
    EXPECT_TRUE(lines_starting(with5, "Export layout").empty());
}

TEST(DiscoverChannels, ScanlinesGroupPingsWithinOneHundredMilliseconds) {
    struct Case {
        std::uint64_t offset;
        std::size_t groups;
        std::uint64_t first_time;
    };
    // The window includes its limit: 99 and 100 ms still join two pings, 101 ms splits them into
    // 20 groups. A joined group takes the midpoint of its times, rounded down: 1'000'000 and
    // 1'000'099 give 1'000'049.
    const Case cases[] = {{99, 10, 1'000'049}, {100, 10, 1'000'050}, {101, 20, 1'000'000}};
    for (const Case& c : cases) {
        PingSeries a = timed(series(30, 10, decade_swath(1000, 100)), 1'000'000, 1000);
        a.latitude = std::nullopt; // no fix, no heading: quality 0
        // Channel 31 has the fix and its own depth, so a joined group must take position and depth
        // from it although channel 30 fires first.
        PingSeries b = timed(series(31, 10, decade_swath(1000, 100)), 1'000'000 + c.offset, 1000);
        b.latitude = 50.5;
        b.depth_m = 7.5F;
        const ChannelDiscovery d = quiet_discovery(SonarLogBuilder().add(a).add(b).build());
        ASSERT_EQ(d.scanlines.size(), c.groups) << c.offset;
        EXPECT_THAT(d.report, Contains(fmt::format(
                                  "Scanlines: {} groups from 20 pings (window=100ms)", c.groups)));
        EXPECT_THAT(d.report,
                    Contains(fmt::format("Temporal alignment: {} composite scanlines from 2 "
                                         "active channels",
                                         c.groups)));
        const ScanlineGroup& first = d.scanlines[0];
        EXPECT_EQ(first.time_ms, c.first_time);
        if (c.groups == 10) {
            // The values are ping indices that run by time across both channels: the first ping of
            // channel 31 is number 1, not number 10 as it would be if counted series by series.
            EXPECT_EQ(first.pings_by_channel,
                      (std::map<std::uint32_t, std::vector<std::size_t>>{{30, {0}}, {31, {1}}}));
            EXPECT_DOUBLE_EQ(first.latitude, 50.5);
            EXPECT_FLOAT_EQ(first.depth_m, 7.5F);
        } else {
            EXPECT_EQ(first.pings_by_channel,
                      (std::map<std::uint32_t, std::vector<std::size_t>>{{30, {0}}}));
            // Channel 30 is alone in this group and has no fix, so position and depth stay at
            // zero. A zero here stands for no usable ping, not for a measured place.
            EXPECT_EQ(first.latitude, 0.0);
            EXPECT_EQ(first.longitude, 0.0);
            EXPECT_EQ(first.depth_m, 0.0F) << "no ping qualifies";
            EXPECT_EQ(d.scanlines[1].time_ms, 1'000'101U);
        }
    }

    // The first ping of the highest quality wins; a heading adds one.
    PingSeries plain = timed(series(30, 10, decade_swath(1000, 100)), 0, 1000);
    PingSeries headed = timed(series(31, 10, decade_swath(1000, 100)), 10, 1000);
    headed.heading_deg = 123.5F;
    headed.latitude = 10.0;
    // Has a fix and a heading too, so it ties with the ping at 10 ms. The earlier one must win,
    // hence 123.5 and not 200.0 below.
    PingSeries later = timed(series(32, 10, decade_swath(1000, 100)), 20, 1000);
    later.heading_deg = 200.0F;
    const ChannelDiscovery q =
        quiet_discovery(SonarLogBuilder().add(plain).add(headed).add(later).build());
    ASSERT_EQ(q.scanlines.size(), 10U);
    EXPECT_FLOAT_EQ(q.scanlines[0].heading_deg, 123.5F);
    EXPECT_DOUBLE_EQ(q.scanlines[0].latitude, 10.0);
    // The group time comes from all its members, not from the winning ping: 0, 10 and 20 ms have
    // their middle at 10.
    EXPECT_EQ(q.scanlines[0].time_ms, 10U);
}

// The shared side-scan recordings of other makers: their side lines name the maker's source.
TEST(DiscoverChannels, RealRecordingsNameWhereTheirSidesCameFrom) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const std::pair<const char*, const char*> cases[] = {
        {"xtfdataanalyze_000_1236.xtf", "side from XTF channel info: port=ch0 starboard=ch1"},
        {"lowrancereader_Calibration-22mm_100MCAL1.sl3",
         "side from Lowrance channel type: port=ch5 starboard=ch1005"},
    };
    for (const auto& [name, side_line] : cases) {
        // A path cannot be built from a null pointer, so an unset variable becomes an empty string
        // here and the next check skips the test.
        const std::filesystem::path path =
            std::filesystem::path(root != nullptr ? root : "") / name;
        if (root == nullptr || !std::filesystem::exists(path)) {
            // The skip leaves the whole test, so when the first recording is absent the second one
            // is not tried either.
            GTEST_SKIP() << "real recording not present (KESTRUNE_REALDATA): " << name;
        }
        SCOPED_TRACE(name);
        // Opening the file and discovering its channels both happen inside the capture, so the
        // check after it covers what the reader prints as well.
        const std::vector<std::string> lines = stderr_lines([&] {
            const SonarLog log = open_sonar_log(path).log;
            const ChannelDiscovery d = discover_channels(log);
            EXPECT_THAT(d.report, Contains(side_line));
        });
        EXPECT_THAT(lines, Not(Contains(::testing::HasSubstr("RSD beam field"))));
    }
}

} // namespace
} // namespace kestrune
