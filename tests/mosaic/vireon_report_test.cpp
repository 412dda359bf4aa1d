/*
 * Pins the Vireon report as exact JSON text and as summary figures. A hand-built report of one
 * good and one failed pair goes through summarise_vireon_pairs, which fills the totals, and then
 * through vireon_report_json. The summary has to run before the text is made, because the totals
 * and the verdict come from it.
 */
#include "mosaic/vireon/vireon_report.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

// Fields not set here, such as the failed pair's longitude and shift, show up in the expected text
// with their defaults.
VireonReport two_pair_report() {
    VireonReport report;
    report.channel = 4;
    report.tile_width = 512;
    VireonTilePair ok;
    ok.index = 0;
    ok.ping_start = 100;
    ok.ping_end = 179;
    ok.latitude = 45.5;
    ok.longitude = -63.25;
    ok.features = 20;
    ok.inliers = 40;
    ok.matches = 80;
    ok.inlier_ratio = 0.5;
    ok.mean_error_px = 0.25;
    ok.roll_deg = -1e-7;
    ok.shift_px = {0.0, -16.0};
    ok.good = true;
    ok.shift_ok = true;
    VireonTilePair failed;
    failed.index = 1;
    failed.ping_start = 116;
    failed.ping_end = 195;
    // Not a number has no JSON form, so the text must hold null here, while the untouched
    // longitude stays 0.0.
    failed.latitude = std::numeric_limits<double>::quiet_NaN();
    failed.features = 4;
    failed.error = "Not \"enough\" C:\\features";
    report.pairs = {ok, failed};
    // The failed pair counts in both averages: (0.5 + 0) / 2 = 0.25 inlier ratio and (20 + 4) / 2
    // = 12 features.
    summarise_vireon_pairs(report);
    return report;
}

TEST(VireonReportJson, RecordOrderPrettyTwoSpaces) {
    EXPECT_EQ(vireon_report_json(two_pair_report()), R"({
  "channel": 4,
  "tileHeight": 64,
  "tileStep": 16,
  "tileWidth": 512,
  "pairs": [
    {
      "index": 0,
      "pingStart": 100,
      "pingEnd": 179,
      "latitude": 45.5,
      "longitude": -63.25,
      "features": 20,
      "inliers": 40,
      "matches": 80,
      "inlierRatio": 0.5,
      "meanErrorPx": 0.25,
      "rollDeg": -1e-7,
      "shiftPx": [
        0.0,
        -16.0
      ],
      "good": true,
      "shiftOk": true,
      "error": null
    },
    {
      "index": 1,
      "pingStart": 116,
      "pingEnd": 195,
      "latitude": null,
      "longitude": 0.0,
      "features": 4,
      "inliers": 0,
      "matches": 0,
      "inlierRatio": 0.0,
      "meanErrorPx": 0.0,
      "rollDeg": 0.0,
      "shiftPx": [
        0.0,
        0.0
      ],
      "good": false,
      "shiftOk": false,
      "error": "Not \"enough\" C:\\features"
    }
  ],
  "goodPairs": 1,
  "verifiedPairs": 1,
  "avgInlierRatio": 0.25,
  "avgFeatures": 12.0,
  "score": 50,
  "verdict": "Good: most tiles align. Flat or featureless stretches are the ones that miss."
})");
}

TEST(VireonReportJson, OneFailedPairIsPoor) {
    VireonReport report;
    report.pairs.resize(1);
    report.pairs[0].error = "Not enough matches: 2";
    summarise_vireon_pairs(report);
    EXPECT_EQ(report.good_pairs, 0U);
    EXPECT_EQ(report.verified_pairs, 0U);
    EXPECT_EQ(report.score, 0U);
    // rfind with position 0 can only match at the start, so this checks the prefix and leaves the
    // rest of the verdict free.
    EXPECT_EQ(report.verdict.rfind("Poor: ", 0), 0U);
    EXPECT_EQ(report.avg_features, 0.0);
}

} // namespace
} // namespace kestrune
