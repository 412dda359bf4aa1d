/*
 * Checks the alignment trial that cuts pairs of overlapping tiles out of one sonar channel,
 * matches them, and sums up the outcome as a score, a verdict and a contact sheet. Synthetic logs
 * with a textured or flat bottom go through run_vireon_check, and the tests compare the report and
 * the sheet's pixels with what the layout of the log implies. The helpers for tile starts,
 * scoring, pair limits and tile rendering are also tested directly with small tables, where the
 * boundary values are easier to reach.
 */
#include "fixtures/vireon_builder.hpp"
#include "mosaic/vireon/vireon_check.hpp"
#include "raster/palettes.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::fixed_shape;
using fixtures::PingSeries;
using fixtures::seabed_shape;
using fixtures::SonarLogBuilder;
using fixtures::textured_channel_log;

// The four verdict texts are compared in full, so any change of wording in the code under test has
// to be repeated here. The score tables place their lower limits at 80, 50 and 20.
constexpr std::string_view kExcellent = "Excellent: tiles lock together; the seabed has plenty "
                                        "of texture for feature alignment.";
constexpr std::string_view kGood =
    "Good: most tiles align. Flat or featureless stretches are the ones that miss.";
constexpr std::string_view kMarginal =
    "Marginal: only some tiles align. Expect GPS-only placement on featureless bottom.";
constexpr std::string_view kPoor = "Poor: too little repeatable texture (flat mud, noise or very "
                                   "short range). Placement relies on GPS.";

// Channel 3: the first `textured` of `count` pings show the textured sea floor, the rest a
// flat bottom.
SonarLog partly_textured_log(std::size_t count, std::size_t textured, std::size_t samples) {
    // The log holds a single channel, so positions within the channel and positions in the whole
    // log are the same, and tests can compare ping_start directly with the textured count.
    return SonarLogBuilder()
        .add(PingSeries{.channel_id = 3,
                        .count = count,
                        .shape = fixtures::seabed_then_flat_shape(7, samples, textured, 9000)})
        .build();
}

Rgb sheet_pixel(const RgbPicture& sheet, std::uint32_t x, std::uint32_t y) {
    // Pixels are stored row by row with three bytes each. Widening y first keeps the product out
    // of 32-bit arithmetic. There is no bounds check, so x and y must lie inside the sheet.
    const std::uint8_t* p = sheet.pixels.data() + (std::size_t{y} * sheet.width + x) * 3;
    return Rgb{p[0], p[1], p[2]};
}

TEST(VireonCheck, TexturedChannelLocksEveryPair) {
    const SonarLog log = textured_channel_log(3, 7, 400, 512);
    // A pair spans 64 + 16 = 80 pings, so in 400 pings the last possible start is 320. Starts at
    // every 16 pings would allow 21 pairs, and the request limits them to 20.
    const auto check = run_vireon_check(log, 3, 20);
    ASSERT_TRUE(check) << check.error().message();
    const VireonReport& report = check->report;
    EXPECT_EQ(report.channel, 3U);
    EXPECT_EQ(report.tile_height, 64U);
    EXPECT_EQ(report.tile_step, 16U);
    EXPECT_EQ(report.tile_width, 512U);
    ASSERT_EQ(report.pairs.size(), 20U);
    for (const VireonTilePair& pair : report.pairs) {
        SCOPED_TRACE(pair.index);
        EXPECT_TRUE(pair.shift_ok);
        EXPECT_TRUE(pair.good);
        EXPECT_FALSE(pair.error);
        EXPECT_NEAR(pair.shift_px[0], 0.0, 0.5);
        // The second tile starts 16 pings after the first, so the same seabed appears 16 rows
        // higher in it. That is why a correct match has a shift of -16 and not +16.
        EXPECT_NEAR(pair.shift_px[1], -16.0, 0.5);
        EXPECT_NEAR(pair.roll_deg, 0.0, 0.5);
        EXPECT_GT(pair.features, 50U);
        // ping_end is inclusive: 80 pings from ping_start end at ping_start + 79.
        EXPECT_EQ(pair.ping_end, pair.ping_start + 79);
    }
    // Pair j starts at ping j * 320 / 19.
    EXPECT_EQ(report.pairs[1].ping_start, 16U);
    EXPECT_EQ(report.pairs[19].ping_start, 320U);
    EXPECT_EQ(report.pairs[19].latitude, log.pings[320].latitude);
    EXPECT_EQ(report.verified_pairs, 20U);
    EXPECT_EQ(report.good_pairs, 20U);
    EXPECT_EQ(report.score, 100U);
    EXPECT_EQ(report.verdict, kExcellent);
    EXPECT_GT(report.avg_inlier_ratio, 0.5);

    // Equal inputs give equal reports and sheets, whatever the worker threads did.
    const auto again = run_vireon_check(log, 3, 20);
    ASSERT_TRUE(again);
    // The whole report is compared, floating-point fields included, so results may not depend on
    // the order in which pairs finish.
    EXPECT_EQ(again->report, report);
    EXPECT_EQ(again->contact_sheet, check->contact_sheet);
}

TEST(VireonCheck, FlatStretchesLowerTheScore) {
    struct Case {
        std::size_t textured;
        std::uint32_t min_score, max_score;
        std::string_view verdict;
    };
    // With 200 textured pings, pairs 0 to 7 lie wholly on texture, 8 to 11 straddle the edge and
    // 12 to 19 are flat. The score can thus lie between 40 and 60 depending on the straddling
    // pairs, and the case needs at least two of those to lock.
    for (const Case c : {Case{400, 80, 100, kExcellent}, Case{200, 50, 79, kGood},
                         Case{140, 20, 49, kMarginal}, Case{0, 0, 0, kPoor}}) {
        SCOPED_TRACE(c.textured);
        const auto check = run_vireon_check(partly_textured_log(400, c.textured, 256), 3, 20);
        ASSERT_TRUE(check) << check.error().message();
        const VireonReport& report = check->report;
        for (const VireonTilePair& pair : report.pairs) {
            // Pairs that straddle the edge match neither branch, because whether they lock depends
            // on how much texture they happen to contain.
            if (pair.ping_start + 79 < c.textured) {
                EXPECT_TRUE(pair.shift_ok) << pair.index; // wholly on texture
            } else if (pair.ping_start >= c.textured) {
                // Wholly on the flat bottom: a failed pair with zeros and the matcher's text.
                EXPECT_EQ(pair.error, "Not enough features (ref=0, tgt=0)") << pair.index;
                EXPECT_EQ(pair.features, 0U);
                EXPECT_EQ(pair.inliers, 0U);
                EXPECT_EQ(pair.matches, 0U);
                EXPECT_EQ(pair.inlier_ratio, 0.0);
                EXPECT_EQ(pair.shift_px, (std::array<double, 2>{0.0, 0.0}));
                EXPECT_FALSE(pair.good);
                EXPECT_FALSE(pair.shift_ok);
            }
        }
        EXPECT_GE(report.score, c.min_score);
        EXPECT_LE(report.score, c.max_score);
        EXPECT_EQ(report.verdict, c.verdict);
        // Failed pairs stay in the list and count in the total, so they lower the score instead of
        // dropping out of it.
        EXPECT_EQ(report.score, vireon_score(report.verified_pairs, report.pairs.size()));
    }
}

TEST(VireonCheck, ChannelSelectionAndFailureTexts) {
    struct Case {
        const char* name;
        std::size_t pings, samples;
        std::string expected_error;
    };
    // 80 pings are the least that hold one pair, so 79 must fail. The second case has enough
    // pings, and its failure comes from the sample count alone.
    const Case cases[] = {
        {"79 pings", 79, 128, "channel 3 has 79 pings; Vireon needs at least 80"},
        {"63 samples at most", 100, 63, "channel 3 has no sonar samples to align"},
    };
    for (const Case& c : cases) {
        const auto check = run_vireon_check(textured_channel_log(3, 7, c.pings, c.samples), 3, 20);
        ASSERT_FALSE(check) << c.name;
        EXPECT_EQ(check.error().message(), c.expected_error) << c.name;
    }
    // A channel that does not occur in the log is reported as having 0 pings, with the same text
    // as one that is too short.
    EXPECT_EQ(run_vireon_check(textured_channel_log(3, 7, 200, 128), 9, 20).error().message(),
              "channel 9 has 0 pings; Vireon needs at least 80");

    // Only the channel's pings with samples count: 80 of them among empty and foreign pings.
    const SonarLog mixed =
        SonarLogBuilder()
            .add(PingSeries{.channel_id = 3, .count = 80, .shape = seabed_shape(7, 4000)})
            .add(PingSeries{.channel_id = 3, .count = 80, .shape = fixed_shape({})})
            .add(PingSeries{.channel_id = 5, .count = 80, .shape = seabed_shape(8, 100)})
            .build();
    const auto check = run_vireon_check(mixed, 3, 20);
    ASSERT_TRUE(check) << check.error().message();
    ASSERT_EQ(check->report.pairs.size(), 1U); // exactly 80 pings: one pair at ping 0
    // Pings of 4000 samples are reduced to 1024 columns, whereas the 512-sample pings of the first
    // test keep their full width.
    EXPECT_EQ(check->report.tile_width, 1024U);
    EXPECT_EQ(check->report.pairs[0].ping_start, 0U);
    // Start and end are positions in the whole log, not in the channel. The three series take
    // turns, so the 80th usable ping lies at 79 * 3 = 237.
    EXPECT_EQ(check->report.pairs[0].ping_end, 237U); // 80th ping of channel 3
    EXPECT_TRUE(check->report.pairs[0].shift_ok);
}

TEST(VireonTileStarts, PairCountAndSpacing) {
    struct Case {
        std::uint64_t pings, requested;
        std::vector<std::uint64_t> expected;
    };
    // The last start is pings - 80 and the count is at most that / 16 + 1. For 200 pings this
    // gives 120 / 16 + 1 = 8 pairs, with pair j at j * 120 / 7 rounded down: 17, 34 and so on up
    // to 120. A request of 0 still gives one pair, but too few pings give none.
    const Case cases[] = {
        {80, 20, {0}},     {79, 20, {}},
        {200, 0, {0}},     {200, 20, {0, 17, 34, 51, 68, 85, 102, 120}},
        {96, 20, {0, 16}}, {1000, 1, {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vireon_tile_starts(c.pings, c.requested), c.expected)
            << c.pings << " pings, " << c.requested << " requested";
    }
    const auto many = vireon_tile_starts(10000, 500);
    // 10000 pings have room for 621 pairs and 500 were requested, so the 200 is a limit of its
    // own. The starts still spread to the last possible one, 10000 - 80 = 9920.
    ASSERT_EQ(many.size(), 200U);
    EXPECT_EQ(many.back(), 9920U);
}

TEST(VireonScore, ScoreVerdictAndPairTests) {
    struct ScoreCase {
        std::uint64_t verified, pairs;
        std::uint32_t score;
        std::string_view verdict;
    };
    // The score is the verified share in percent, rounded to the nearest whole number with halves
    // going up: 1 of 8 is 12.5 and becomes 13. No pairs at all must give 0 and not divide by zero.
    const ScoreCase scores[] = {
        {16, 20, 80, kExcellent},    {3, 20, 15, kPoor},   {1, 2, 50, kGood},
        {1, 8, 13, kPoor},           {79, 100, 79, kGood}, {20, 100, 20, kMarginal},
        {19, 100, 19, kPoor},        {2, 3, 67, kGood},    {0, 0, 0, kPoor},
        {200, 200, 100, kExcellent},
    };
    for (const ScoreCase& c : scores) {
        EXPECT_EQ(vireon_score(c.verified, c.pairs), c.score) << c.verified << "/" << c.pairs;
        EXPECT_EQ(vireon_verdict(c.score), c.verdict) << c.score;
    }

    struct GoodCase {
        std::uint64_t inliers;
        double ratio, error;
        bool good;
    };
    // All three limits are strict. Each failing case moves one value onto its limit: 10 inliers, a
    // ratio of 0.3 or an error of 5.0.
    for (const GoodCase c : {GoodCase{11, 0.31, 4.9, true}, GoodCase{10, 0.31, 4.9, false},
                             GoodCase{11, 0.3, 4.9, false}, GoodCase{11, 0.31, 5.0, false}}) {
        EXPECT_EQ(is_good_tile_pair(c.inliers, c.ratio, c.error), c.good)
            << c.inliers << " " << c.ratio << " " << c.error;
    }

    struct ShiftCase {
        double dx, dy;
        bool ok;
    };
    // Accepted shifts lie within 5 px of 0 across and within 2.5 px of -16 along the track, limits
    // included. So -13.5 and -18.5 pass and -13.4 fails, as does +16, which has the right size but
    // the wrong direction.
    for (const ShiftCase c :
         {ShiftCase{0, -16, true}, ShiftCase{-5.0, -13.5, true}, ShiftCase{0, -13.4, false},
          ShiftCase{5.1, -16, false}, ShiftCase{0, -18.5, true}, ShiftCase{0, 16, false}}) {
        EXPECT_EQ(is_tile_shift_ok(c.dx, c.dy), c.ok) << c.dx << "," << c.dy;
    }
}

TEST(RenderVireonTile, BinsLevelsAndSmoothing) {
    // Eight samples into four columns: bins of two, square roots 0, 10, 20, 30.
    std::vector<SonarPing> pings(64);
    for (SonarPing& ping : pings) {
        ping.samples = {0, 0, 100, 100, 400, 400, 900, 900};
    }
    std::vector<const SonarPing*> rows;
    for (const SonarPing& ping : pings) {
        rows.push_back(&ping);
    }
    // Levels 10 (2 %) and 30 (98 %); each pixel is its clipped 3 x 3 mean, truncated.
    const GrayPicture tile = render_vireon_tile(rows, 4);
    ASSERT_EQ(tile.width, 4U);
    ASSERT_EQ(tile.height, 64U);
    for (std::uint32_t y = 0; y < 64; ++y) {
        EXPECT_EQ(tile.pixels[y * 4 + 0], 0) << y;   // mean 5
        EXPECT_EQ(tile.pixels[y * 4 + 1], 0) << y;   // mean 10
        EXPECT_EQ(tile.pixels[y * 4 + 2], 127) << y; // mean 20
        EXPECT_EQ(tile.pixels[y * 4 + 3], 191) << y; // mean 25
    }

    // All-zero samples and pings without samples render black.
    for (SonarPing& ping : pings) {
        ping.samples.assign(ping.samples.size() % 2 == 0 ? 300 : 0, 0);
    }
    // The pointers in rows remain valid because the pings are edited in place. With no positive
    // sample anywhere there is no range to stretch, and the tile must still come out as plain
    // black.
    pings[5].samples.clear();
    const GrayPicture black = render_vireon_tile(rows, 300);
    EXPECT_EQ(black.pixels, std::vector<std::uint8_t>(300 * 64, 0));
}

TEST(VireonCheck, ContactSheetLayout) {
    const auto check = run_vireon_check(partly_textured_log(400, 200, 256), 3, 20);
    ASSERT_TRUE(check);
    const RgbPicture& sheet = check->contact_sheet;
    // The width is a 10 px status bar, then two tiles of 480 px, with 2 px of background before,
    // between and after them: 10 + 2 + 480 + 2 + 480 + 2 = 976. Each pair takes 64 rows of tile
    // and 4 rows of background.
    ASSERT_EQ(sheet.width, 976U);
    ASSERT_EQ(sheet.height, 68U * 20U);
    ASSERT_EQ(sheet.pixels.size(), 976U * 68U * 20U * 3U);
    const Rgb background{12, 18, 28};
    const Rgb verified{46, 204, 113};
    const Rgb failed{231, 76, 60};
    const auto& pairs = check->report.pairs;
    for (std::uint32_t j = 0; j < pairs.size(); ++j) {
        SCOPED_TRACE(j);
        const std::uint32_t top = 68 * j;
        // The bar shows shift_ok, not good, so it agrees with the pairs counted in the score.
        const Rgb status = pairs[j].shift_ok ? verified : failed;
        EXPECT_EQ(sheet_pixel(sheet, 0, top), status);
        EXPECT_EQ(sheet_pixel(sheet, 9, top + 63), status);
        for (const std::uint32_t x : {10U, 11U, 492U, 493U, 974U, 975U}) {
            EXPECT_EQ(sheet_pixel(sheet, x, top + 30), background) << x;
        }
        for (std::uint32_t y = top + 64; y < top + 68; ++y) {
            EXPECT_EQ(sheet_pixel(sheet, 0, y), background);
            EXPECT_EQ(sheet_pixel(sheet, 300, y), background);
        }
    }
    // A flat tile is one colour inside its border; texture shows amber tones.
    const std::uint32_t last = 68 * 19;
    const Rgb flat = sheet_pixel(sheet, 20, last + 30);
    for (std::uint32_t y = last + 2; y < last + 62; ++y) {
        for (const std::uint32_t x : {14U, 250U, 489U, 497U, 700U, 971U}) {
            EXPECT_EQ(sheet_pixel(sheet, x, y), flat) << x << "," << y;
        }
    }
    bool coloured = false;
    // Columns 12 to 491 are the left tile of pair 0, which lies wholly on texture. One pixel with
    // more red than blue is enough, since single pixels may well be black.
    for (std::uint32_t x = 12; x < 492; ++x) {
        const Rgb c = sheet_pixel(sheet, x, 30);
        coloured = coloured || (c.red > c.blue && c != Rgb{0, 0, 0});
    }
    EXPECT_TRUE(coloured);
}

} // namespace
} // namespace kestrune
