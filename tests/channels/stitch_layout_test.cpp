/*
 * Checks how candidate sonar stitch layouts are scored, proposed, ranked and looked up. Most tests
 * build a recording and a matching discovery by hand through layout_input, then run the scorer,
 * one of the two detectors or the whole proposal on them. propose holds back the diagnostic text;
 * tests that check that text call stderr_lines themselves. One test near the end takes its
 * discovery from discover_channels instead, which ties the two stages together.
 */
#include "channel_test_shapes.hpp"
#include "channels/channel_discovery.hpp"
#include "fixtures/sonar_log_builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::SonarLogBuilder;
using ::testing::Contains;
using testing_shapes::series;
using testing_shapes::stderr_lines;

// The brace lists below rely on this field order: {30, 100, ChannelClass::SideVu, 0.6F} sets id,
// pings, class and classification confidence. The defaults give a fully confident side-scan wing,
// so {30, 100} is enough for an ordinary one.
struct Wing {
    std::uint32_t id = 0;
    std::uint64_t pings = 0;
    ChannelClass channel_class = ChannelClass::SideVu;
    float confidence = 1.0F;
    std::uint64_t nadir_gap = 0;
};

// A recording with `pings` empty pings per wing and a discovery of hand-set profiles (nadir on
// the left, so every port wing flips and no starboard wing does).
struct LayoutInput {
    SonarLog log;
    ChannelDiscovery discovery;
};

// Fills the log and the profiles in one pass, so both hold the same ids and ping counts. Profiles
// keep the order of the wings, which matters where equal counts are settled by position. Pairs are
// stored unchecked, so a test can name a channel that has no profile.
LayoutInput layout_input(const std::vector<Wing>& wings, std::vector<ChannelPair> pairs) {
    SonarLogBuilder builder;
    LayoutInput s;
    for (const Wing& w : wings) {
        builder.add(series(w.id, w.pings, {}));
        ChannelProfile p;
        p.channel_id = w.id;
        p.pings = w.pings;
        p.channel_class = w.channel_class;
        p.confidence = w.confidence;
        p.nadir_gap = w.nadir_gap;
        p.nadir_side = NadirSide::Left;
        s.discovery.profiles.push_back(p);
    }
    s.log = builder.build();
    s.discovery.pairs = std::move(pairs);
    return s;
}

// stderr_lines returns the printed lines and not the callback's result, so the proposal leaves the
// callback through a captured local.
StitchLayoutProposal propose(const LayoutInput& s) {
    StitchLayoutProposal proposal;
    stderr_lines([&] { proposal = propose_stitch_layouts(s.log, s.discovery); });
    return proposal;
}

std::vector<std::string> ids_of(const StitchLayoutProposal& p) {
    std::vector<std::string> ids;
    for (const auto& c : p.candidates) {
        ids.push_back(c.id);
    }
    return ids;
}

// For two profiled wings the rows follow this rule: half the prior plus half the balance, which is
// the smaller ping count over the larger, less 0.1 when the balance is under one half. For 3000
// and 1000 pings that is 0.41 + 0.1667 - 0.1 = 0.4767. With a single wing the prior stands alone.
// A weak classification first takes 0.12 off the prior, so 0.82 becomes 0.70 and a balanced pair
// scores 0.85.
TEST(ScoreLayoutPair, WarningsAndBalance) {
    struct Case {
        const char* what;
        std::vector<Wing> wings;
        std::optional<std::uint32_t> port;
        std::optional<std::uint32_t> star;
        const char* mode;
        float prior;
        double confidence;
        std::vector<std::string> warnings;
    };
    // A balance of exactly one half is still accepted: 50 against 100 pings gives 0.41 + 0.25 =
    // 0.66 and no warning. Where neither channel has a profile, the prior comes back untouched.
    // Results are held between 0.05 and 0.99; the last row would otherwise be 0.1 - 0.12 = -0.02.
    const Case cases[] = {
        {"balanced pair", {{30, 100}, {31, 100}}, 30, 31, "butterfly", 0.82F, 0.91, {}},
        {"imbalance",
         {{30, 3000}, {31, 1000}},
         30,
         31,
         "butterfly",
         0.82F,
         0.5 * 0.82 + 0.5 / 3.0 - 0.1,
         {"ping imbalance ch30=3000 ch31=1000"}},
        {"balance exactly one half", {{30, 100}, {31, 50}}, 30, 31, "butterfly", 0.82F, 0.66, {}},
        {"weak classification",
         {{30, 100, ChannelClass::SideVu, 0.6F}, {31, 100}},
         30,
         31,
         "butterfly",
         0.82F,
         0.5 * 0.70 + 0.5,
         {"ch30 classification 60%"}},
        {"single wing ignores balance",
         {{4, 100, ChannelClass::SideVu, 0.5F}},
         4,
         std::nullopt,
         "single_wing",
         0.88F,
         0.76,
         {"ch4 classification 50%"}},
        {"butterfly without a starboard wing",
         {{30, 100}},
         30,
         std::nullopt,
         "butterfly",
         0.82F,
         0.82,
         {}},
        {"no profile, no warning", {}, 30, 31, "single_wing", 0.82F, 0.82, {}},
        {"clamped high", {{30, 100}}, 30, std::nullopt, "single_wing", 2.0F, 0.99, {}},
        {"clamped low",
         {{30, 100, ChannelClass::SideVu, 0.1F}},
         30,
         std::nullopt,
         "single_wing",
         0.1F,
         0.05,
         {"ch30 classification 10%"}},
    };
    for (const Case& c : cases) {
        const LayoutInput s = layout_input(c.wings, {});
        const LayoutScore score =
            score_layout_pair(s.log, s.discovery.profiles, c.port, c.star, c.mode, c.prior);
        EXPECT_NEAR(score.confidence, c.confidence, 1e-6) << c.what;
        EXPECT_EQ(score.warnings, c.warnings) << c.what;
    }
}

// A best score of at least 0.8 needs no confirmation even with a close runner-up. Below that, a
// lone 0.66 passes, while a lone 0.5 or a 0.76 followed by 0.70 must be confirmed.
TEST(ProposeStitchLayouts, ConfirmationRule) {
    struct Case {
        const char* what;
        std::vector<Wing> wings;
        std::vector<ChannelPair> pairs;
        const char* recommended;
        double confidence;
        bool needs_confirmation;
    };
    // The ping counts are picked to give round scores: 90 of 100 gives 0.41 + 0.45 = 0.86, 74
    // gives 0.78, 70 gives 0.76 and 58 gives 0.70. With 38 the penalty applies, so 0.41 + 0.19 -
    // 0.1 = 0.5. The second row lists its weaker pair first, so input order cannot produce the
    // right answer.
    const Case cases[] = {
        {"one good pair", {{30, 100}, {31, 100}}, {{30, 31}}, "butterfly_ch30_ch31", 0.91, false},
        {"0.86 and 0.78: close, but the best is at least 0.8",
         {{30, 100}, {31, 90}, {32, 100}, {33, 74}},
         {{32, 33}, {30, 31}},
         "butterfly_ch30_ch31",
         0.86,
         false},
        {"0.76 and 0.70",
         {{30, 100}, {31, 70}, {32, 100}, {33, 58}},
         {{30, 31}, {32, 33}},
         "butterfly_ch30_ch31",
         0.76,
         true},
        {"one weak pair", {{30, 100}, {31, 38}}, {{30, 31}}, "butterfly_ch30_ch31", 0.5, true},
        {"one pair at 0.66", {{30, 100}, {31, 50}}, {{30, 31}}, "butterfly_ch30_ch31", 0.66, false},
        {"nothing to stitch", {{30, 100}}, {}, "none", 0.0, true},
    };
    for (const Case& c : cases) {
        const StitchLayoutProposal p = propose(layout_input(c.wings, c.pairs));
        EXPECT_EQ(p.recommended_id, c.recommended) << c.what;
        EXPECT_NEAR(p.auto_confidence, c.confidence, 1e-6) << c.what;
        EXPECT_EQ(p.needs_confirmation, c.needs_confirmation) << c.what;
        for (std::size_t i = 1; i < p.candidates.size(); ++i) {
            EXPECT_GE(p.candidates[i - 1].confidence, p.candidates[i].confidence) << c.what;
        }
    }
}

TEST(ProposeStitchLayouts, ButterflyCandidateInFull) {
    const StitchLayoutProposal p = propose(layout_input({{30, 100}, {31, 30}}, {{30, 31}}));
    StitchLayoutCandidate expected;
    expected.id = "butterfly_ch30_ch31";
    expected.label = "Butterfly port ch30 + star ch31";
    // Written in float because the whole candidate is compared with == and no tolerance applies.
    // The balance is 30 / 100, so the value is 0.41 + 0.15 - 0.1 = 0.46.
    expected.confidence = 0.5F * 0.82F + 0.5F * 0.3F - 0.1F;
    expected.mode = "butterfly";
    expected.port_channel = 30;
    expected.star_channel = 31;
    expected.warnings = {"ping imbalance ch30=100 ch31=30"};
    expected.port_flip = true;
    expected.star_flip = false;
    ASSERT_EQ(p.candidates.size(), 1U);
    EXPECT_EQ(p.candidates[0], expected);
}

TEST(ProposeStitchLayouts, InvalidWingsAreSkippedUnlessTheBeamFieldPairedThem) {
    // Each of the first four pairs fails for its own reason: channel 6 is refused although it is
    // classed SideVu, channel 31 has a downscan class, channel 32 has nine pings and channel 99
    // has no profile. The valid pair is listed twice and must give one candidate.
    const std::vector<Wing> wings = {{30, 100},
                                     {6, 100, ChannelClass::SideVu},
                                     {31, 100, ChannelClass::DownVuClearVu},
                                     {32, 9},
                                     {33, 100}};
    LayoutInput s =
        layout_input(wings, {{6, 30}, {30, 31}, {32, 30}, {30, 99}, {30, 33}, {30, 33}});
    EXPECT_THAT(ids_of(propose(s)), ::testing::ElementsAre("butterfly_ch30_ch33"));
    // Channel 31 keeps its downscan class here, so being named as beam_pair is what lets the pair
    // through.
    s.discovery.beam_pair = ChannelPair{30, 31};
    s.discovery.pairs = {{30, 31}};
    EXPECT_THAT(ids_of(propose(s)), ::testing::ElementsAre("butterfly_ch30_ch31"));
}

TEST(ProposeStitchLayouts, SinglyWingedGt51Export) {
    LayoutInput s = layout_input({{4, 300}, {6, 300, ChannelClass::DownVuClearVu}, {22, 300}}, {});
    std::optional<std::uint32_t> wing;
    const auto printed = stderr_lines([&] { wing = detect_gt51_layout(s.log, s.discovery); });
    EXPECT_EQ(wing, 22U) << "equal ping counts go to the later profile";
    EXPECT_EQ(printed, std::vector<std::string>{"[channel-probe] GT51 export layout: single-wing "
                                                "ch22 + downscan nadir fill"});

    s = layout_input({{4, 300}, {6, 300, ChannelClass::DownVuClearVu}}, {});
    const StitchLayoutProposal p = propose(s);
    StitchLayoutCandidate expected;
    expected.id = "gt51_ch4";
    expected.label = "GT51 single-wing ch4 + downscan nadir fill";
    expected.confidence = 0.88F;
    expected.mode = "single_wing";
    expected.port_channel = 4;
    expected.port_flip = true;
    EXPECT_EQ(p.candidates, std::vector<StitchLayoutCandidate>{expected});
    EXPECT_EQ(p.recommended_id, "gt51_ch4");
    EXPECT_FALSE(p.needs_confirmation);

    // The channels are the ones just accepted above; the beam pair alone turns the detection off.
    s.discovery.beam_pair = ChannelPair{4, 6};
    EXPECT_EQ(detect_gt51_layout(s.log, s.discovery), std::nullopt);
    const LayoutInput with5 = layout_input(
        {{4, 300}, {5, 300, ChannelClass::DownVuClearVu}, {6, 300, ChannelClass::Noise}}, {});
    EXPECT_EQ(detect_gt51_layout(with5.log, with5.discovery), std::nullopt);
    const LayoutInput no_wing = layout_input({{4, 300, ChannelClass::DownVuClearVu}, {6, 300}}, {});
    EXPECT_EQ(detect_gt51_layout(no_wing.log, no_wing.discovery), std::nullopt);
}

TEST(PickDiscoveryPair, MostBalancedPairWithEnoughPings) {
    const LayoutInput s = layout_input({{30, 300},
                                        {31, 250},
                                        {32, 300},
                                        {33, 300},
                                        {34, 300},
                                        {35, 300},
                                        {36, 400},
                                        {37, 199},
                                        {6, 300, ChannelClass::DownVuClearVu}},
                                       {{30, 31}, {6, 30}, {36, 37}, {32, 33}, {34, 35}, {40, 41}});
    std::optional<ChannelPair> pair;
    const auto printed = stderr_lines([&] { pair = pick_discovery_pair(s.log, s.discovery); });
    EXPECT_EQ(pair, (ChannelPair{32, 33})) << "first of the equal balances";
    // Exactly two lines are expected. The pair with channel 6 is reported as skipped, while the
    // pair with unknown channels and the one with 199 pings print nothing.
    EXPECT_EQ(printed, (std::vector<std::string>{
                           "[channel-probe] skip pair ch6+ch30 (downscan / non-wing channel)",
                           "[channel-probe] discovery pair ch32=port ch33=star (balance=1000)"}));

    // The balance here is 199 / 300, about 0.66, and there is no rival pair, so it is the count of
    // 199 that rules the pair out.
    const LayoutInput few = layout_input({{30, 300}, {31, 199}}, {{30, 31}});
    EXPECT_EQ(pick_discovery_pair(few.log, few.discovery), std::nullopt);
}

// With 300 pings a side the discovery pick accepts the pair too, so it comes back by both routes
// under different id prefixes and is not merged. Inputs with 100 pings a side get the butterfly
// candidate alone.
TEST(ProposeStitchLayouts, OnePairFoundTwiceGivesTwoCandidates) {
    const StitchLayoutProposal p = propose(layout_input({{30, 300}, {31, 300}}, {{30, 31}}));
    EXPECT_THAT(ids_of(p), ::testing::ElementsAre("butterfly_ch30_ch31", "discovery_ch30_ch31"));
    EXPECT_EQ(p.candidates[1].label, "Discovery pair ch30 + ch31");
    EXPECT_NEAR(p.candidates[1].confidence, 0.90, 1e-6);
    EXPECT_FALSE(p.needs_confirmation) << "0.91 and 0.90 are close, but the best is over 0.8";
}

// The lookup tries the requested id, then the recommended one, and otherwise gives an empty
// choice. The flips of the pair are set the other way round from what layout_input leads to, so
// the flips in the choice must come from the candidate.
TEST(FindStitchLayout, RequestedThenRecommended) {
    StitchLayoutProposal p;
    p.recommended_id = "butterfly_ch4_ch5";
    StitchLayoutCandidate single;
    single.id = "gt51_ch4";
    single.port_channel = 4;
    single.port_flip = true;
    StitchLayoutCandidate pair;
    pair.id = "butterfly_ch4_ch5";
    pair.port_channel = 4;
    pair.star_channel = 5;
    pair.port_flip = false;
    pair.star_flip = true;
    p.candidates = {single, pair};

    // The first flag of each channel entry carries the candidate's flip: false for port channel 4,
    // true for starboard channel 5.
    const StitchLayoutChoice recommended{
        4, 5, {{4, "port_sidescan", "", false, false}, {5, "starboard_sidescan", "", true, false}}};
    EXPECT_EQ(find_stitch_layout(p, std::nullopt), recommended);
    EXPECT_EQ(find_stitch_layout(p, "no_such_layout"), recommended);
    EXPECT_EQ(find_stitch_layout(p, "gt51_ch4"),
              (StitchLayoutChoice{4, std::nullopt, {{4, "port_sidescan", "", true, false}}}));

    p.recommended_id = "none";
    EXPECT_EQ(find_stitch_layout(p, std::nullopt), StitchLayoutChoice{});
    EXPECT_EQ(find_stitch_layout(StitchLayoutProposal{}, "gt51_ch4"), StitchLayoutChoice{});
}

TEST(ProposeStitchLayouts, FromADiscoveredRecording) {
    SonarLogBuilder builder;
    for (const std::uint32_t id : {4U, 5U}) {
        fixtures::PingSeries s;
        s.channel_id = id;
        s.count = 300;
        s.shape = fixtures::side_scan_shape(1000, 60);
        builder.add(s);
    }
    const SonarLog log = builder.build();
    ChannelDiscovery d;
    StitchLayoutProposal p;
    const auto printed = stderr_lines([&] {
        d = discover_channels(log);
        p = propose_stitch_layouts(log, d);
    });
    EXPECT_THAT(ids_of(p), ::testing::ElementsAre("butterfly_ch4_ch5", "discovery_ch4_ch5"));
    EXPECT_EQ(p.recommended_id, "butterfly_ch4_ch5");
    EXPECT_FALSE(p.needs_confirmation);
    // Both wings stored near range first: the port wing is mirrored, the starboard one is not.
    EXPECT_TRUE(p.candidates[0].port_flip);
    EXPECT_FALSE(p.candidates[0].star_flip);
    EXPECT_THAT(printed,
                Contains("[channel-probe] discovery pair ch4=port ch5=star (balance=1000)"));
}

} // namespace
} // namespace kestrune
