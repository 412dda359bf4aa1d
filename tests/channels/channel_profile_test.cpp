/*
 * Feeds synthetic pings with hand-computed figures to the channel profiler and checks what comes
 * back. The tests run from the parts to the whole: label texts and enum codes first, then the two
 * measurements taken on sample arrays, the first-return index and the nadir side, then complete
 * profiles. For a complete profile, a sonar log is built, indexed by channel and passed to
 * `profile_channel`, which returns a profile and appends lines to a report. The reason text is
 * compared word for word in several tests, so a changed threshold, evidence order or number format
 * shows up here even when the class stays the same.
 */
#include "channel_test_shapes.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "channels/channel_discovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::SonarLogBuilder;
using ::testing::HasSubstr;
using ::testing::Not;
using testing_shapes::block;
using testing_shapes::decade_swath;
using testing_shapes::series;

// Keeps the returned profile together with the report lines written while it was made, so that a
// test can check both from one call.
struct Profiled {
    ChannelProfile profile;
    std::vector<std::string> report;
};

// The index is rebuilt from the log on each call, so a test may change its series and call again
// without stale pings. A channel that is absent from the log is allowed and is profiled with 0
// pings.
Profiled profile_of(const SonarLog& log, std::uint32_t channel_id) {
    Profiled out;
    out.profile = profile_channel(channel_id, build_channel_ping_index(log), log, out.report);
    return out;
}

// Covers the usual case of one channel whose `count` pings all have the same samples, so every
// median equals the value of a single ping. Without `declared` the profile reports the length of
// the array; with it, the sample count can differ from the array, which lets a test move one piece
// of evidence alone.
Profiled profile_one(std::uint32_t channel_id, std::size_t count, std::vector<std::uint16_t> s,
                     std::optional<std::uint64_t> declared = std::nullopt) {
    auto spec = series(channel_id, count, std::move(s));
    spec.declared_sample_count = declared;
    return profile_of(SonarLogBuilder().add(spec).build(), channel_id);
}

// Each enum value has two texts: a label for display, which may hold non-ASCII letters and notes
// such as "(GT51)", and a plain ASCII name. Swapping the two would go unnoticed for "Port" or
// "Center", where they are equal, but not for "SideVü" and "SideVu".
TEST(ChannelLabels, DisplayAndIdentifierTexts) {
    const std::pair<ChannelClass, std::pair<const char*, const char*>> classes[] = {
        {ChannelClass::SideVu, {"SideVü", "SideVu"}},
        {ChannelClass::DownVuClearVu, {"DownVü/ClearVü", "DownVuClearVu"}},
        {ChannelClass::DepthTemp, {"Depth/Temp", "DepthTemp"}},
        {ChannelClass::Noise, {"Noise/Unknown", "Noise"}},
    };
    for (const auto& [value, texts] : classes) {
        EXPECT_EQ(channel_class_label(value), texts.first);
        EXPECT_EQ(channel_class_name(value), texts.second);
    }
    const std::pair<ChannelRole, std::pair<const char*, const char*>> roles[] = {
        {ChannelRole::Port, {"Port", "Port"}},
        {ChannelRole::Starboard, {"Starboard", "Starboard"}},
        {ChannelRole::Center, {"Center", "Center"}},
        {ChannelRole::SingleSidePort, {"SingleSide-Port (GT51)", "SingleSidePort"}},
        {ChannelRole::SingleSideStarboard, {"SingleSide-Starboard (GT51)", "SingleSideStarboard"}},
        {ChannelRole::Unassigned, {"Unassigned", "Unassigned"}},
    };
    for (const auto& [value, texts] : roles) {
        EXPECT_EQ(channel_role_label(value), texts.first);
        EXPECT_EQ(channel_role_name(value), texts.second);
    }
    // The codes other pieces read.
    EXPECT_EQ(static_cast<int>(ChannelClass::Noise), 3);
    // These numbers depend on declaration order, so a new enumerator inserted before one of them
    // shifts the code and fails here.
    EXPECT_EQ(static_cast<int>(ChannelRole::SingleSidePort), 3);
    EXPECT_EQ(static_cast<int>(ChannelRole::Unassigned), 5);
    EXPECT_EQ(static_cast<int>(NadirSide::Unknown), 3);
    EXPECT_EQ(static_cast<int>(FirmwareLayout::Unknown), 4);
    EXPECT_EQ(nadir_side_name(NadirSide::Left), "Left");
    EXPECT_EQ(nadir_side_name(NadirSide::Center), "Center");
    EXPECT_EQ(nadir_side_name(NadirSide::Right), "Right");
    EXPECT_EQ(nadir_side_name(NadirSide::Unknown), "Unknown");
    EXPECT_EQ(frequency_tier_label(FrequencyTier::Detail), "Detail (UHD/CHIRP)");
    EXPECT_EQ(frequency_tier_label(FrequencyTier::Context), "Context (Standard)");
    EXPECT_EQ(frequency_tier_label(FrequencyTier::Unknown), "Unknown");
    // UTF-8 bytes, not Latin-1.
    EXPECT_EQ(channel_class_label(ChannelClass::SideVu).size(), 7U);
    // Each ü takes two bytes in UTF-8: "DownVü" is 7, the slash 1 and "ClearVü" 8, which makes 16.
    // In Latin-1 the total would be 14.
    EXPECT_EQ(channel_class_label(ChannelClass::DownVuClearVu).size(), 16U);
}

// The threshold lies a fifth of the way from the 15th to the 90th percentile, and the result is
// the index where the first run of five samples above it begins. A result of 0 has two meanings:
// the echo starts at once, or no start was found, as with short or all-zero pings.
TEST(NadirGapIndex, FindsTheFirstRunOfFiveAboveTheThreshold) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> samples;
        std::size_t expected;
    };
    // The 18 spikes are more than a tenth of the samples, so the 90th percentile is 4000 and the
    // threshold 800. Each spike passes it, and only the run length keeps the result at 0.
    std::vector<std::uint16_t> single_spikes(100, 0);
    for (std::size_t k = 10; k < 100; k += 5) {
        single_spikes[k] = 4000; // never five in a row
    }
    std::vector<std::uint16_t> at_threshold = block(100, 20, 80, 1000);
    // p15 = 0, p90 = 1000: threshold 200; samples equal to it do not count.
    for (std::size_t k = 10; k < 20; ++k) {
        // If equality counted, the run would begin at 10 and the result would be 10, not 20.
        at_threshold[k] = 200;
    }
    const Case cases[] = {
        {"fewer than 32 samples", block(31, 5, 31), 0},
        {"echo from the first sample", block(64, 0, 50), 0},
        {"dark gap then echo", block(100, 17, 80), 17},
        {"threshold is strict", at_threshold, 20},
        {"ten-level swath after 100 dark samples", decade_swath(1000, 100), 102},
        {"no run of five", single_spikes, 0},
        {"all zero", std::vector<std::uint16_t>(64, 0), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nadir_gap_index(c.samples), c.expected) << c.what;
    }
}

// Two estimates of the same side are checked next to each other because they differ when no gap
// lies at either end: the profile method answers Center, while the first-return method answers
// Unknown.
TEST(NadirSide, FromProfileAndFromFirstReturn) {
    const auto reversed = [](std::vector<std::uint16_t> s) {
        std::reverse(s.begin(), s.end());
        return s;
    };
    // Middle dark at 100 above a 5th percentile of 100: the middle mean is under 1.2 x floor.
    std::vector<std::uint16_t> two_sided(300, 100);
    // Fills both outer thirds from the ends inwards and leaves samples 100 to 199 at 100. The
    // middle mean is then 100, under the limit of 1.2 x 100 = 120.
    for (std::size_t k = 0; k < 100; ++k) {
        two_sided[k] = 1000;
        two_sided[299 - k] = 1000;
    }
    struct Case {
        const char* what;
        std::vector<std::uint16_t> samples;
        NadirSide from_profile;
        float noise_floor;
        NadirSide from_first_return;
    };
    // The flat ping also reads Center, since its middle mean of 700 is under 1.2 x 700 = 840. In
    // the two swath cases a tenth of the samples are zero, so the 5th percentile, and with it the
    // floor, is 0.
    const Case cases[] = {
        {"gap at the start", decade_swath(1000, 100), NadirSide::Left, 0.0F, NadirSide::Left},
        {"gap at the end", reversed(decade_swath(1000, 100)), NadirSide::Right, 0.0F,
         NadirSide::Right},
        {"dark middle", two_sided, NadirSide::Center, 100.0F, NadirSide::Unknown},
        {"flat", std::vector<std::uint16_t>(200, 700), NadirSide::Center, 700.0F,
         NadirSide::Unknown},
    };
    for (const Case& c : cases) {
        SonarPing ping;
        ping.samples = c.samples;
        // The vector holds three pointers to one ping and owns nothing, so `ping` has to outlive
        // both calls below.
        const std::vector<const SonarPing*> pings(3, &ping);
        const NadirSideEstimate estimate = nadir_side_from_profile(pings);
        EXPECT_EQ(estimate.side, c.from_profile) << c.what;
        EXPECT_FLOAT_EQ(estimate.noise_floor, c.noise_floor) << c.what;
        EXPECT_EQ(nadir_side_from_first_return(pings), c.from_first_return) << c.what;
    }
    SonarPing short_ping;
    // 31 samples is one under the minimum. With no usable ping left, the side is Unknown and the
    // floor stays 0.
    short_ping.samples.assign(31, 500);
    const std::vector<const SonarPing*> only_short = {&short_ping};
    EXPECT_EQ(nadir_side_from_profile(only_short), (NadirSideEstimate{NadirSide::Unknown, 0.0F}));
    EXPECT_EQ(nadir_side_from_first_return(only_short), NadirSide::Unknown);
}

// Nine pings are one short of the minimum, so profiling stops before any sample is measured,
// although these samples would make a clear side-scan channel.
TEST(ProfileChannel, TooFewPingsIsNoise) {
    auto spec = series(30, 9, decade_swath(1000, 100));
    spec.start_ms = 5000;
    spec.interval_ms = 250;
    const Profiled nine = profile_of(SonarLogBuilder().add(spec).build(), 30);
    EXPECT_EQ(nine.report, std::vector<std::string>{"ch30: only 9 pings — classifying as Noise"});
    // The whole profile is compared, so the fields not set here must still have their default
    // values after the early exit. The last time is 5000 + 8 x 250 = 7000.
    ChannelProfile expected;
    expected.reason = "Too few pings (9) to classify";
    expected.pings = 9;
    expected.gps_pings = 9;
    expected.first_time_ms = 5000;
    expected.last_time_ms = 7000;
    expected.channel_id = 30;
    EXPECT_EQ(nine.profile, expected);

    // The same samples with one more ping reach the minimum and are classified by their content.
    spec.count = 10;
    const Profiled ten = profile_of(SonarLogBuilder().add(spec).build(), 30);
    EXPECT_EQ(ten.profile.channel_class, ChannelClass::SideVu);

    const Profiled missing = profile_of(SonarLog{}, 4);
    EXPECT_EQ(missing.profile.reason, "Too few pings (0) to classify");
    EXPECT_EQ(missing.report, std::vector<std::string>{"ch4: only 0 pings — classifying as Noise"});
}

TEST(ProfileChannel, SamplesAtMostOneHundredPingsEvenlyFromTheFirst) {
    // The declared sample count of ping i is 1000 + i, so the median shows which were sampled.
    const std::pair<std::size_t, std::uint64_t> cases[] = {
        {100, 1050}, // all
        {150, 1050}, // step 1: the first 100
        {250, 1100}, // step 2: 0, 2, ..., 198
    };
    // The step is the ping count divided by 100, rounded down and at least 1. For 250 pings it is
    // 2, which gives the values 1000, 1002, ..., 1198. With an even number of values the upper of
    // the two middle ones is taken: 1100, not 1099.
    for (const auto& [count, median] : cases) {
        SonarLog log;
        for (std::size_t i = 0; i < count; ++i) {
            SonarPing ping;
            ping.channel_id = 3;
            ping.samples = block(64, 10, 50);
            ping.sample_count = 1000 + i;
            ping.sample_bytes = 128;
            // A latitude of 0 is enough to count as no fix, even though the longitude is set. Even
            // indices have a fix, so exactly half of each even ping count does.
            ping.latitude = i % 2 == 0 ? 45.0 : 0.0; // every other ping without a fix
            ping.longitude = -63.0;
            ping.time_ms = 100 * i;
            log.pings.push_back(ping);
        }
        const Profiled p = profile_of(log, 3);
        EXPECT_EQ(p.profile.samples, median) << count;
        EXPECT_EQ(p.profile.pings, count);
        EXPECT_EQ(p.profile.gps_pings, count / 2) << "fixes are counted over every ping";
        // The time range also covers the pings that were not sampled: for 250 pings it ends at
        // 24900, the time of ping 249.
        EXPECT_EQ(p.profile.last_time_ms, 100 * (count - 1));
    }
}

TEST(ProfileChannel, ShortPingsMakeADepthTemperatureChannel) {
    // Channel 7 also has an id prior, but the reason below does not mention it: the share of short
    // pings is judged before any evidence is scored.
    const Profiled all_short = profile_one(7, 40, std::vector<std::uint16_t>(20, 300));
    EXPECT_EQ(all_short.report,
              std::vector<std::string>{"ch7: 100% pings have <32 samples — DepthTemp"});
    EXPECT_EQ(all_short.profile.channel_class, ChannelClass::DepthTemp);
    EXPECT_EQ(all_short.profile.reason, "100% pings have no sonar samples");
    EXPECT_FLOAT_EQ(all_short.profile.confidence, 1.0F);
    EXPECT_EQ(all_short.profile.samples, 20U);
    EXPECT_FLOAT_EQ(all_short.profile.bytes_per_sample, 2.0F);
    EXPECT_EQ(all_short.profile.tier, FrequencyTier::Unknown);
    EXPECT_EQ(all_short.profile.nadir_side, NadirSide::Unknown);

    // 7 of 10 short: "70%"; exactly half short is measured as sonar.
    const std::pair<std::size_t, std::optional<ChannelClass>> shares[] = {
        {7, ChannelClass::DepthTemp}, {5, std::nullopt}};
    for (const auto& [short_count, expected] : shares) {
        SonarLogBuilder builder;
        // Both series go to the same channel and always add up to 10 pings, just enough to get
        // past the minimum.
        builder.add(series(11, short_count, std::vector<std::uint16_t>(8, 1)))
            .add(series(11, 10 - short_count, decade_swath(1000, 100)));
        const Profiled p = profile_of(builder.series_order().build(), 11);
        if (expected) {
            EXPECT_EQ(p.profile.channel_class, *expected);
            EXPECT_EQ(p.profile.reason, "70% pings have no sonar samples");
            EXPECT_FLOAT_EQ(p.profile.confidence, 0.7F);
        } else {
            EXPECT_NE(p.profile.channel_class, ChannelClass::DepthTemp);
        }
    }

    // Long sample arrays that carry under 3 bytes count as short too.
    auto tiny = series(13, 12, decade_swath(1000, 100));
    // The arrays keep their 1000 samples, so this ping is short by its byte count alone.
    tiny.bytes_per_sample = 0;
    EXPECT_EQ(profile_of(SonarLogBuilder().add(tiny).build(), 13).profile.channel_class,
              ChannelClass::DepthTemp);
}

// Pins the full evidence text for one clear example of each class. The confidence is the winner's
// share of all points, so it is 1.00 when nothing speaks for the other class.
TEST(ProfileChannel, SideScanAndDownscanEvidenceInFull) {
    const std::string side_reason =
        "nadir_gap=90≥20→SideVü; samples=1000≥800→long_swath; early_peak=0%→distributed(SideVü); "
        "median_peak_pos=1.00>0.60→SideVü; energy_ratio=0.6<1.5→even/back";
    // The highest level, 1900, last occurs at index 999, so the peak position 0.999 prints as
    // 1.00. The energy ratio compares the mean squares of the first and last quarters: 150 of the
    // first 250 samples carry echo, hence 0.6. The entropy is in bits over eleven values, zero
    // with a share of 0.1 and ten levels with 0.09 each, which gives 3.46.
    const Profiled side = profile_one(30, 20, decade_swath(1000, 100));
    EXPECT_EQ(side.report, std::vector<std::string>{
                               "ch30: SideVü (conf=1.00) | gap=90 | entropy=3.46 | samples=1000 | "
                               "ratio=2.00 | " +
                               side_reason});
    EXPECT_EQ(side.profile.reason, side_reason);
    EXPECT_EQ(side.profile.channel_class, ChannelClass::SideVu);
    EXPECT_EQ(side.profile.nadir_gap, 90U); // first return at 102, capped at 9 % of 1000
    EXPECT_EQ(side.profile.tier, FrequencyTier::Context);
    EXPECT_EQ(side.profile.nadir_side, NadirSide::Left);
    EXPECT_FLOAT_EQ(side.profile.noise_floor, 0.0F);
    EXPECT_EQ(side.profile.role, ChannelRole::Unassigned);

    // The peak at 15 of 150 samples gives position 0.10. The echo fills the start, so the gap is
    // 0, and the middle third at 100 is no brighter than the floor, so the side reads Center.
    const Profiled down = profile_one(31, 20, testing_shapes::early_peak_downscan());
    const std::string down_reason =
        "nadir_gap=0<5→DownVü; samples=150<200→narrow_beam; early_peak=100%>60%→DownVü; "
        "median_peak_pos=0.10<0.35→DownVü; energy_ratio=752.8>4→front_loaded";
    EXPECT_EQ(down.report,
              std::vector<std::string>{"ch31: DownVü/ClearVü (conf=1.00) | gap=0 | entropy=0.76 | "
                                       "samples=150 | ratio=2.00 | " +
                                       down_reason});
    EXPECT_EQ(down.profile.nadir_side, NadirSide::Center);
    EXPECT_FLOAT_EQ(down.profile.noise_floor, 100.0F);

    // Channel 2 starts with five downscan points; 6.8 side-scan points still win.
    const Profiled prior = profile_one(2, 20, decade_swath(1000, 100));
    EXPECT_EQ(prior.profile.reason, "ch2=known_downscan_id (strong prior); " + side_reason);
    EXPECT_EQ(prior.profile.channel_class, ChannelClass::SideVu);
    // The prior stays in the total and lowers the confidence to about 0.58 without changing the
    // class.
    EXPECT_FLOAT_EQ(prior.profile.confidence, 6.8F / 11.8F);
}

// The prior has to be the first entry of the reason. Ids 19 and 21 sit on both sides of 20 and
// must start straight with the gap, which shows that the prior matches single ids and not a range.
TEST(ProfileChannel, ChannelIdPriors) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {6, "ch6=known_downscan_id (strong prior); "},
        {20, "ch20=known_downscan_id (strong prior); "},
        {17, "ch17=depth_temp_id; "},
        {993, "ch993=legacy_downscan; "},
        {1487, "ch1487=legacy_downscan; "},
        {19, "nadir_gap="},
        {21, "nadir_gap="},
    };
    for (const auto& [id, start] : cases) {
        EXPECT_TRUE(profile_one(id, 10, decade_swath(1000, 100)).profile.reason.starts_with(start))
            << id;
    }
}

// Each limit is tested on both sides. Channel 40 has no id prior, so the text comes from the
// samples alone.
TEST(ProfileChannel, NadirGapAndSampleCountBoundaries) {
    const std::pair<std::size_t, const char*> gaps[] = {
        {0, "nadir_gap=0<5→DownVü"},          {4, "nadir_gap=4<5→DownVü"},
        {5, "nadir_gap=5∈[5,10)→ambiguous"},  {9, "nadir_gap=9∈[5,10)→ambiguous"},
        {10, "nadir_gap=10≥10→SideVü(weak)"}, {19, "nadir_gap=19≥10→SideVü(weak)"},
        {20, "nadir_gap=20≥20→SideVü"},
    };
    for (const auto& [gap, text] : gaps) {
        // The 200 dark samples at the far end keep the 15th percentile at 0 whatever the gap, so
        // the threshold is 200 and the echo is found exactly at `gap`. Values up to 20 also stay
        // clear of the cap of 90.
        const Profiled p = profile_one(40, 10, block(1000, gap, 800));
        EXPECT_EQ(p.profile.nadir_gap, gap);
        EXPECT_THAT(p.profile.reason, HasSubstr(text));
    }
    const std::pair<std::uint64_t, const char*> counts[] = {
        {0, nullptr},
        {1, "samples=1<200→narrow_beam"},
        {199, "samples=199<200→narrow_beam"},
        {200, nullptr},
        {399, nullptr},
        {400, "samples=400≥400→moderate_swath"},
        {799, "samples=799≥400→moderate_swath"},
        {800, "samples=800≥800→long_swath"},
    };
    // A null text means that the count adds no evidence at all. That holds for 200 to 399 and also
    // for a declared count of 0, which is not read as a narrow beam. The array keeps 1000 samples
    // throughout, so only the declared count can cause the change.
    for (const auto& [declared, text] : counts) {
        const Profiled p = profile_one(40, 10, block(1000, 30, 800), declared);
        if (text != nullptr) {
            EXPECT_THAT(p.profile.reason, HasSubstr(text));
        } else {
            EXPECT_THAT(p.profile.reason, Not(HasSubstr("samples="))) << declared;
        }
    }
    // The cap is 9 % of the ping, never under 40 samples.
    EXPECT_EQ(profile_one(40, 10, block(2000, 300, 1600)).profile.nadir_gap, 180U);
    // 9 % of 300 is only 27, so the lower bound of 40 applies and the first return at 60 is cut to
    // 40. In the longer ping above, 300 is cut to 180.
    EXPECT_EQ(profile_one(40, 10, block(300, 60, 240)).profile.nadir_gap, 40U);
}

TEST(ProfileChannel, EqualScoresGoToDownscan) {
    // Depth/temperature id prior: 4 downscan points. Gap 30 (2), 500 declared samples (1) and
    // distributed peaks (1) give 4 side-scan points; peak at 0.499 and energy ratio 2.44 add
    // nothing.
    std::vector<std::uint16_t> s = block(1000, 30, 500);
    // The far level keeps the energy ratio neutral: 0.88 million over 0.36 million is 2.44,
    // between 1.5 and 4. With an empty last quarter the ratio would be 1 and add a side-scan point
    // or part of one, which breaks the tie. It must stay under 1000, or the peak would move from
    // 499 to the end.
    for (std::size_t k = 750; k < 1000; ++k) {
        s[k] = 600;
    }
    // The declared 500 samples replace the array length of 1000, which would count as a long
    // swath. The tie is then 4 to 4, hence the confidence of 0.5.
    const Profiled p = profile_one(7, 10, s, 500);
    EXPECT_EQ(p.profile.reason,
              "ch7=depth_temp_id; nadir_gap=30≥20→SideVü; "
              "samples=500≥400→moderate_swath; early_peak=0%→distributed(SideVü)");
    EXPECT_EQ(p.profile.channel_class, ChannelClass::DownVuClearVu);
    EXPECT_FLOAT_EQ(p.profile.confidence, 0.5F);
}

TEST(ProfileChannel, AllZeroPings) {
    // Both percentiles are 0, and no sample lies above a threshold of 0, so the gap is 0. The last
    // of 64 equal samples gives the peak position 63 / 64 = 0.98.
    const Profiled p = profile_one(40, 10, std::vector<std::uint16_t>(64, 0));
    // The peak is the last of the equal maxima; an empty tail gives ratio 1; one bin, entropy 0.
    EXPECT_EQ(p.profile.reason, "nadir_gap=0<5→DownVü; samples=64<200→narrow_beam; "
                                "early_peak=0%→distributed(SideVü); "
                                "median_peak_pos=0.98>0.60→SideVü; energy_ratio=1.0<1.5→even/back");
    EXPECT_FLOAT_EQ(p.profile.entropy, 0.0F);
    EXPECT_EQ(p.profile.tier, FrequencyTier::Unknown);
    EXPECT_EQ(p.profile.nadir_side, NadirSide::Unknown);
}

} // namespace
} // namespace kestrune
