/*
 * Builds small sonar logs in memory and checks the decision made before any water column is
 * removed: which mode is applied, which channel fills the gap, and the sentence that tells the
 * user why. The builders at the top append pings to a log and keep its per-channel counts in step,
 * and the tests then vary one property at a time, such as spacing, depth, bottom or channel key. A
 * plan that can't be carried out is expected to fall back to keep with its counts at zero. The
 * later tests check the parts of that decision alone: the summary text, the choice of fill
 * channel, and the limits for a usable bottom track.
 */
#include "channels/channel_discovery.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "imaging/water_column.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::SidescanPingSpec;

// Adds `count` pings of one channel, 100 ms apart, to the log.
void add_channel(SonarLog& log, SidescanPingSpec spec, std::size_t count,
                 std::uint64_t start_ms = 1000) {
    // Time restarts at start_ms on each call, so a second call for the same channel overlaps the
    // first in time unless it is given a later start. The spec is a by-value copy, which lets
    // callers go on changing theirs.
    for (std::size_t i = 0; i < count; ++i) {
        spec.time_ms = start_ms + i * 100;
        log.pings.push_back(fixtures::sidescan_ping(spec));
        // Kept in step with the pings by hand, since nothing else in these tests sets the count.
        // It adds up over repeated calls for one channel.
        ++log.pings_per_channel[spec.channel_id];
    }
}

// The sounder depth of 6.2 m lies close to the 6 m bottom but does not equal it. The tests pass
// beam side 2 for port and 3 for starboard.
SidescanPingSpec wing(std::uint32_t channel, std::uint8_t side) {
    SidescanPingSpec spec;
    spec.channel_id = channel;
    spec.beam_side = side;
    spec.depth_m = 6.2F;
    return spec;
}

// With 64 samples these pings are long enough to count towards a fill channel, where 31 samples
// are not. The zero bottom_m leaves no bottom return to track.
SidescanPingSpec downscan(std::uint32_t channel) {
    SidescanPingSpec spec;
    spec.channel_id = channel;
    spec.sample_count = 64;
    spec.bottom_m = 0.0;
    return spec;
}

// Port 0 and starboard 1, 30 pings each, bottom at 6 m, plus a downscan channel 2 of 25 pings.
SonarLog survey() {
    SonarLog log;
    log.channels = {fixtures::channel_info(0, "port_sidescan"),
                    fixtures::channel_info(1, "starboard_sidescan"),
                    fixtures::channel_info(2, "chirp_downscan")};
    // The downscan's 25 pings differ from the wings' 30 each, so a total of 60 shows that the fill
    // channel was not counted.
    add_channel(log, wing(0, 2), 30);
    add_channel(log, wing(1, 3), 30);
    add_channel(log, downscan(2), 25);
    return log;
}

const SidescanPair kBothWings{0, 1};

// Fields other than these three keep their defaults, so a test that passes such a profile relies
// on id, ping count and class alone.
ChannelProfile profile_of(std::uint32_t channel, std::uint64_t pings, ChannelClass kind) {
    ChannelProfile profile;
    profile.channel_id = channel;
    profile.pings = pings;
    profile.channel_class = kind;
    return profile;
}
ChannelProfile downscan_profile(std::uint32_t channel, std::uint64_t pings) {
    return profile_of(channel, pings, ChannelClass::DownVuClearVu);
}
ChannelProfile sidescan_profile(std::uint32_t channel, std::uint64_t pings) {
    return profile_of(channel, pings, ChannelClass::SideVu);
}

TEST(PlanWaterColumn, KeepDoesNothing) {
    const WaterColumnReport report =
        plan_water_column(survey(), std::nullopt, kBothWings, WaterColumn::keep);
    // The log could be tracked, so equality with a default report shows that keep leaves even the
    // ping counts unset.
    EXPECT_EQ(report, WaterColumnReport{});
    EXPECT_EQ(water_column_summary(report), "water column: kept as recorded");
}

// Both requests run on one log, so their ping and tracking counts must agree and the fill differs
// just in its mode and its downscan channel.
TEST(PlanWaterColumn, RemoveAndFillWhenTheBottomIsTracked) {
    const SonarLog log = survey();
    const WaterColumnReport removed =
        plan_water_column(log, std::nullopt, kBothWings, WaterColumn::remove);
    EXPECT_EQ(removed.applied, WaterColumn::remove);
    EXPECT_EQ(removed.map, WaterColumn::remove);
    EXPECT_EQ(removed.pings, 60U);
    EXPECT_EQ(removed.tracked, 60U);
    EXPECT_EQ(removed.carried, 0U);
    EXPECT_FALSE(removed.note.has_value());
    EXPECT_FALSE(removed.downscan_channel.has_value());
    EXPECT_EQ(water_column_summary(removed),
              "water column: remove (60 of 60 pings tracked, 0 carried from neighbours)");

    const WaterColumnReport filled =
        plan_water_column(log, std::nullopt, kBothWings, WaterColumn::downscanFill);
    EXPECT_EQ(filled.applied, WaterColumn::downscanFill);
    // The map mode is separate from the applied one: a fill reaches the picture, while the map
    // products get a plain removal. Code that reads one field for the other would go wrong here.
    EXPECT_EQ(filled.map, WaterColumn::remove);
    EXPECT_EQ(filled.downscan_channel, 2U);
    EXPECT_EQ(filled.pings, 60U);
    EXPECT_EQ(water_column_summary(filled),
              "water column: downscanFill (60 of 60 pings tracked, 0 carried from neighbours); "
              "downscan ch2; the map products show it removed");
}

TEST(PlanWaterColumn, OneWingIsPlannedAlone) {
    // A missing port wing is no reason to fall back. Channel 0 is still in the log with its 30
    // pings, but the total must be 30 and not 60, because the pair decides what is counted.
    const WaterColumnReport report = plan_water_column(
        survey(), std::nullopt, SidescanPair{std::nullopt, 1}, WaterColumn::remove);
    EXPECT_EQ(report.applied, WaterColumn::remove);
    EXPECT_EQ(report.pings, 30U);
}

// The refusal for missing spacing needs both wings to lack it. Channel 1 has none, yet its 30
// pings are tracked at an assumed 0.01 m, which together with channel 0 gives 60.
TEST(PlanWaterColumn, OneChannelWithSpacingIsEnough) {
    SonarLog log;
    add_channel(log, wing(0, 2), 30);
    SidescanPingSpec no_spacing = wing(1, 3);
    no_spacing.with_spacing = false;
    no_spacing.spacing_m = 0.01F; // drawn at the spacing the tracker assumes
    add_channel(log, no_spacing, 30);
    const WaterColumnReport report =
        plan_water_column(log, std::nullopt, kBothWings, WaterColumn::remove);
    EXPECT_EQ(report.applied, WaterColumn::remove);
    EXPECT_EQ(report.tracked, 60U);
}

// Each case breaks one condition, and the wording of the summary shows which check refused the
// run.
TEST(PlanWaterColumn, FallsBackToKeepWithItsReason) {
    struct Case {
        const char* what;
        SonarLog log;
        SidescanPair pair;
        WaterColumn requested;
        std::string summary;
    };
    SonarLog no_spacing;
    SidescanPingSpec spec = wing(0, 2);
    spec.with_spacing = false;
    add_channel(no_spacing, spec, 30);

    SonarLog no_depth;
    spec = wing(0, 2);
    // A depth of 0.3 m is present, yet the expected text says there is no sounder depth, so a
    // reading this shallow does not count as one.
    spec.depth_m = 0.3F;
    spec.bottom_m = 0.0;
    add_channel(no_depth, spec, 30);

    // The wings carry no depth but a sounder channel beside them does (as a Lowrance log's
    // primary does for its side scan): the file has a sounder depth.
    SonarLog depth_elsewhere = no_depth;
    // Channel 7 has no beam side and is outside the chosen pair, so it can't help the tracking. It
    // just removes the remark about a missing sounder depth from the reason.
    spec = wing(7, 2);
    spec.beam_side.reset();
    add_channel(depth_elsewhere, spec, 30);

    SonarLog no_bottom;
    spec = wing(0, 2);
    spec.bottom_m = 0.0;
    add_channel(no_bottom, spec, 30);

    // Fewer than half of the pings tracked or bridged: 20 tracked, 4 of the 29 after them
    // within the gap limit.
    SonarLog half;
    // These pings end at 2900 ms and the untracked ones start at 3000 ms, so the gap opens without
    // a jump in time. Found pings are 20 + 4 = 24 of 49, just under half, since 24 x 2 = 48.
    add_channel(half, wing(0, 2), 20);
    spec = wing(0, 2);
    spec.bottom_m = 0.0;
    add_channel(half, spec, 29, 3000);

    SonarLog down_only;
    // The pair is empty here as in the first case, but the lone channel is a downscan by key and
    // has no beam side. The reason therefore changes from a pair not chosen to no side scan in the
    // log.
    spec = wing(7, 2);
    spec.beam_side.reset();
    add_channel(down_only, spec, 30);
    down_only.channels = {fixtures::channel_info(7, "chirp_downscan")};

    // Both wings can be tracked, but there is nothing to fill with. The request then falls back
    // all the way to keep and does not settle for a plain removal.
    SonarLog no_fill;
    add_channel(no_fill, wing(0, 2), 30);
    add_channel(no_fill, wing(1, 3), 30);

    const Case cases[] = {
        {"wings not chosen", survey(), SidescanPair{}, WaterColumn::remove,
         "water column: remove requested, kept as recorded · no side-scan pair chosen for this "
         "run"},
        {"no side scan at all", down_only, SidescanPair{}, WaterColumn::remove,
         "water column: remove requested, kept as recorded · no side scan channel in this file"},
        {"no spacing", no_spacing, kBothWings, WaterColumn::remove,
         "water column: remove requested, kept as recorded · this format does not give the "
         "sample spacing, so the first return cannot be put in metres"},
        {"no depth", no_depth, kBothWings, WaterColumn::remove,
         "water column: remove requested, kept as recorded · no bottom return could be tracked "
         "on ch0 (0 of 30 pings; this file has no sounder depth)"},
        {"depth on another channel", depth_elsewhere, kBothWings, WaterColumn::remove,
         "water column: remove requested, kept as recorded · no bottom return could be tracked "
         "on ch0 (0 of 30 pings)"},
        {"no bottom", no_bottom, kBothWings, WaterColumn::downscanFill,
         "water column: downscanFill requested, kept as recorded · no bottom return could be "
         "tracked on ch0 (0 of 30 pings)"},
        {"half tracked", half, kBothWings, WaterColumn::remove,
         "water column: remove requested, kept as recorded · no bottom return could be tracked "
         "on ch0 (24 of 49 pings)"},
        {"no fill channel", no_fill, kBothWings, WaterColumn::downscanFill,
         "water column: downscanFill requested, kept as recorded · this file has no downscan or "
         "2D channel to fill with"},
    };
    for (const Case& c : cases) {
        const WaterColumnReport report =
            plan_water_column(c.log, std::nullopt, c.pair, c.requested);
        EXPECT_EQ(report.requested, c.requested) << c.what;
        EXPECT_EQ(report.applied, WaterColumn::keep) << c.what;
        EXPECT_EQ(report.map, WaterColumn::keep) << c.what;
        // The counts are unsigned, so a zero sum means each of the three is zero. The figures
        // found while tracking, such as 24 of 49, appear in the reason text alone.
        EXPECT_EQ(report.pings + report.tracked + report.carried, 0U) << c.what;
        EXPECT_FALSE(report.downscan_channel.has_value()) << c.what;
        EXPECT_EQ(water_column_summary(report), c.summary) << c.what;
    }
}

// The report is filled in by hand, so the wording is checked without any planning. The tracked and
// carried pings add up to the total: 812 + 28 = 840.
TEST(WaterColumnSummary, CountsRowsOfAFill) {
    WaterColumnReport report;
    report.requested = WaterColumn::remove;
    report.applied = WaterColumn::remove;
    report.pings = 840;
    report.tracked = 812;
    report.carried = 28;
    EXPECT_EQ(water_column_summary(report),
              "water column: remove (812 of 840 pings tracked, 28 carried from neighbours)");
    report.requested = WaterColumn::downscanFill;
    report.applied = WaterColumn::downscanFill;
    report.downscan_channel = 6;
    // Row counts exist once a picture has been filled. A planned fill leaves both at zero, and the
    // summary then drops the part about rows.
    report.filled = 700;
    report.unfilled = 12;
    EXPECT_EQ(water_column_summary(report),
              "water column: downscanFill (812 of 840 pings tracked, 28 carried from "
              "neighbours); downscan ch6, 700 rows filled, 12 left unfilled (no beam ping close "
              "in time); the map products show it removed");
    // The same report is used again with the fill details cleared: an absent channel is printed as
    // ch0, zero row counts print nothing, and the note goes last after a middle dot.
    report.downscan_channel.reset();
    report.filled = 0;
    report.unfilled = 0;
    report.note = "could not be applied: no rows";
    EXPECT_EQ(water_column_summary(report),
              "water column: downscanFill (812 of 840 pings tracked, 28 carried from "
              "neighbours); downscan ch0; the map products show it removed · could not be "
              "applied: no rows");
}

// Each case describes the channels of one log and the channel expected to fill the water column,
// or none. The cases cover choice by key, by known id, by beam code and by profile.
TEST(ChooseFillChannel, CandidateListsInOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<ChannelInfo, std::size_t>> channels; // entry, pings of 64
        std::vector<std::pair<std::uint32_t, std::uint8_t>> coded; // channel, beam code of all
        std::vector<ChannelProfile> profiles;
        SidescanPair pair;
        // No value means that no channel qualifies.
        std::optional<std::uint32_t> expected;
    };
    const auto ch = fixtures::channel_info;
    // Ping counts sit near the limit of 20 on purpose: 19 is refused and 21 is enough. In the
    // profile case both channels hold 25 pings in the log, so the profiles' own counts decide, 900
    // against 500. Channel 42 has 2000 but is side scan, so it is passed over.
    const Case cases[] = {
        {"most pings among downscan keys",
         {{ch(7, "chirp_downscan"), 30}, {ch(9, "DownVu"), 40}},
         {},
         {},
         kBothWings,
         9},
        {"a tie goes to the higher id",
         {{ch(7, "down_imaging"), 30}, {ch(9, "Downscan"), 30}},
         {},
         {},
         kBothWings,
         9},
        {"a downscan key on a wing is never chosen",
         {{ch(1, "chirp_downscan"), 50}, {ch(7, "chirp_downscan"), 21}},
         {},
         {},
         kBothWings,
         7},
        {"fewer than 20 pings", {{ch(7, "chirp_downscan"), 19}}, {}, {}, kBothWings, std::nullopt},
        {"known fill ids",
         {{ch(6, std::nullopt), 25}, {ch(12, "unknown"), 30}},
         {},
         {},
         kBothWings,
         12},
        {"beam code 4 on most pings",
         {{ch(40, std::nullopt), 25}, {ch(41, std::nullopt), 25}},
         {{40, 4}, {41, 3}},
         {},
         kBothWings,
         40},
        {"the downscan-class profile with the most pings",
         {{ch(40, std::nullopt), 25}, {ch(41, std::nullopt), 25}},
         {},
         {downscan_profile(40, 500), downscan_profile(41, 900), sidescan_profile(42, 2000)},
         kBothWings,
         41},
        {"a profile on a wing is not taken",
         {{ch(41, std::nullopt), 25}},
         {},
         {downscan_profile(41, 900)},
         SidescanPair{41, std::nullopt},
         std::nullopt},
        {"beam code 1 on most pings", {{ch(50, std::nullopt), 25}}, {{50, 1}}, {}, kBothWings, 50},
        {"nothing to fill with", {{ch(50, "port_sidescan"), 25}}, {}, {}, kBothWings, std::nullopt},
    };
    for (const Case& c : cases) {
        SonarLog log;
        for (const auto& [entry, count] : c.channels) {
            log.channels.push_back(entry);
            SidescanPingSpec spec = downscan(entry.channel_id);
            // A channel without a coded entry keeps the beam side that the builder gave it.
            for (const auto& [id, code] : c.coded) {
                if (id == entry.channel_id) {
                    spec.beam_side = code;
                }
            }
            // The long and the short pings go to the same channel. In the case with 19 long pings
            // the log holds 59 in all, so a count that ignored length would wrongly accept it.
            add_channel(log, spec, count);
            spec.sample_count = 31; // short pings never count
            add_channel(log, spec, 40);
        }
        // An empty list is passed as no profiles at all, not as an empty span. The span only views
        // the vector in the case, which outlives the call.
        const auto profiles = c.profiles.empty()
                                  ? std::nullopt
                                  : std::optional<std::span<const ChannelProfile>>(c.profiles);
        EXPECT_EQ(choose_fill_channel(log, profiles, c.pair), c.expected) << c.what;
    }
}

// The check covers the whole log: one side-scan channel that fails makes the answer false, even
// beside others that pass.
TEST(WaterColumnTrackable, NeedsLongTrackedSidescanChannelsWithSpacing) {
    SonarLog trackable;
    add_channel(trackable, wing(0, 2), 200);
    add_channel(trackable, wing(1, 3), 200);
    EXPECT_TRUE(water_column_trackable(trackable));

    SonarLog short_channels;
    // One ping below the 200 that the passing channels have.
    add_channel(short_channels, wing(0, 2), 199);
    EXPECT_FALSE(water_column_trackable(short_channels));

    // Starts from a copy of the log that passed, so the added channel without spacing is the sole
    // cause of the refusal.
    SonarLog no_spacing = trackable;
    SidescanPingSpec spec = wing(5, 2);
    spec.with_spacing = false;
    add_channel(no_spacing, spec, 200);
    EXPECT_FALSE(water_column_trackable(no_spacing));

    // By key when the first ping has no beam side; a downscan beam side is not side-scan.
    SonarLog by_key;
    by_key.channels = {fixtures::channel_info(3, "port_sidescan"),
                       fixtures::channel_info(4, "Sidescan")};
    spec = wing(3, 2);
    spec.beam_side.reset();
    add_channel(by_key, spec, 200);
    spec.channel_id = 4;
    spec.bottom_m = 0.0; // untracked and far in time, but its key is not "sidescan" as stored
    add_channel(by_key, spec, 200, 10'000'000);
    // Building a new spec brings the beam side back, here as 4. Its 200 pings have no bottom, so
    // the log passes just because this channel is not treated as side scan.
    spec = wing(6, 4);
    spec.bottom_m = 0.0;
    add_channel(by_key, spec, 200);
    EXPECT_TRUE(water_column_trackable(by_key));
    // Nothing but the key changes. Channel 4 now counts as side scan, and its untracked pings turn
    // the answer to false.
    by_key.channels[1].key = "starboard_sidescan";
    EXPECT_FALSE(water_column_trackable(by_key));
}

TEST(FirstUntrackableTrack, EachTrackAndTheTotal) {
    // The last field is the number of pings left unfound, so the three counts add up to the
    // track's length. The subtraction is unsigned, so tracked plus bridged must not exceed pings.
    const auto track = [](std::size_t pings, std::uint64_t tracked, std::uint64_t bridged) {
        return FirstReturnTrack{std::vector<double>(pings, 1.0), tracked, bridged,
                                pings - tracked - bridged};
    };
    // Exactly half is enough: 10 of 20 and 8 of 16 pass, and so do the 18 of 36 in all.
    EXPECT_EQ(first_untrackable_track(std::vector{track(20, 8, 2), track(16, 8, 0)}), std::nullopt);
    // The second track finds 5 + 4 = 9 pings, above the minimum of 8 but under half of 20, so its
    // index is returned.
    EXPECT_EQ(first_untrackable_track(std::vector{track(20, 8, 2), track(20, 5, 4)}), 1U);
    // Both tracks fail here, the first with 9 of 20 and the second with fewer than 8, and the
    // lower index wins. With 18 pings in the next check, 9 is half and the second track is the one
    // reported.
    EXPECT_EQ(first_untrackable_track(std::vector{track(20, 9, 0), track(7, 7, 0)}), 0U);
    EXPECT_EQ(first_untrackable_track(std::vector{track(18, 9, 0), track(7, 7, 0)}), 1U);
    // Every track has 8 found, but only 6 pings are tracked in all: the first track fails.
    EXPECT_EQ(first_untrackable_track(std::vector{track(10, 3, 5), track(10, 3, 5)}), 0U);
}

} // namespace
} // namespace kestrune
