/*
 * Judges the tile pairs and turns them into a report and its JSON. The two predicates set a pair's
 * flags while the pair is being checked; summarise_vireon_pairs later counts those flags and
 * derives averages, score and verdict. Serializing only reads the stored fields, so the summary
 * has to run first or the totals are written as they stand.
 */
#include "mosaic/vireon/vireon_report.hpp"

#include <cmath>

namespace kestrune {

bool is_good_tile_pair(std::uint64_t inliers, double inlier_ratio, double mean_error_px) {
    return inliers >= 11 && inlier_ratio > 0.3 && mean_error_px < 5.0;
}

// The distance from -16 is tested, both ends included: a dy of -18.5 passes and -13 does not. A
// NaN shift fails, as its comparisons are false.
bool is_tile_shift_ok(double dx, double dy) {
    return std::abs(dx) <= 5.0 && std::abs(dy + static_cast<double>(kVireonTileStep)) <= 2.5;
}

std::uint32_t vireon_score(std::uint64_t verified_pairs, std::uint64_t pairs) {
    const std::uint64_t t = pairs == 0 ? 1 : pairs;
    // Capping at t keeps the score at 100 or below. One verified pair of 8 is 12.5 %, and (200 +
    // 8) / 16 gives 13; with no pairs, 1 / 2 gives 0.
    const std::uint64_t verified = verified_pairs < t ? verified_pairs : t;
    // Integer rounding: exact at the halves, where a float quotient may fall either side.
    return static_cast<std::uint32_t>((200 * verified + t) / (2 * t));
}

std::string_view vireon_verdict(std::uint32_t score) {
    // The bounds are tested from the highest down, so a score of 79 falls to the second text. The
    // views returned refer to string literals and stay valid.
    if (score >= 80) {
        return "Excellent: tiles lock together; the seabed has plenty of texture for feature "
               "alignment.";
    }
    if (score >= 50) {
        return "Good: most tiles align. Flat or featureless stretches are the ones that miss.";
    }
    if (score >= 20) {
        return "Marginal: only some tiles align. Expect GPS-only placement on featureless "
               "bottom.";
    }
    return "Poor: too little repeatable texture (flat mud, noise or very short range). "
           "Placement relies on GPS.";
}

void summarise_vireon_pairs(VireonReport& report) {
    // Starting from zero lets the summary be run again on the same report.
    report.good_pairs = 0;
    report.verified_pairs = 0;
    double ratio_sum = 0.0;
    std::uint64_t feature_sum = 0;
    for (const VireonTilePair& pair : report.pairs) {
        report.good_pairs += pair.good ? 1 : 0;
        report.verified_pairs += pair.shift_ok ? 1 : 0;
        // Pairs that failed to match stay in both averages, with a ratio of 0 and the features
        // found in their first tile.
        ratio_sum += pair.inlier_ratio;
        feature_sum += pair.features;
    }
    const double t = static_cast<double>(report.pairs.empty() ? 1 : report.pairs.size());
    report.avg_inlier_ratio = ratio_sum / t;
    report.avg_features = static_cast<double>(feature_sum) / t;
    report.score = vireon_score(report.verified_pairs, report.pairs.size());
    report.verdict = std::string(vireon_verdict(report.score));
}

void serialize_vireon_report(const VireonReport& report, JsonWriter& writer,
                             AbsentPairError absent_error) {
    writer.begin_object();
    writer.key("channel").integer(report.channel);
    writer.key("tileHeight").integer(report.tile_height);
    writer.key("tileStep").integer(report.tile_step);
    writer.key("tileWidth").integer(report.tile_width);
    writer.key("pairs").begin_array();
    for (const VireonTilePair& pair : report.pairs) {
        writer.begin_object();
        writer.key("index").integer(pair.index);
        writer.key("pingStart").integer(pair.ping_start);
        writer.key("pingEnd").integer(pair.ping_end);
        writer.key("latitude").f64(pair.latitude);
        writer.key("longitude").f64(pair.longitude);
        writer.key("features").integer(pair.features);
        writer.key("inliers").integer(pair.inliers);
        writer.key("matches").integer(pair.matches);
        writer.key("inlierRatio").f64(pair.inlier_ratio);
        writer.key("meanErrorPx").f64(pair.mean_error_px);
        writer.key("rollDeg").f64(pair.roll_deg);
        writer.key("shiftPx").begin_array().f64(pair.shift_px[0]).f64(pair.shift_px[1]).end_array();
        writer.key("good").boolean(pair.good);
        writer.key("shiftOk").boolean(pair.shift_ok);
        // An error text is written in either mode; the mode decides only whether a pair without
        // one gets a null or no key.
        if (pair.error || absent_error == AbsentPairError::null) {
            writer.key("error").optional_string(pair.error);
        }
        writer.end_object();
    }
    writer.end_array();
    writer.key("goodPairs").integer(report.good_pairs);
    writer.key("verifiedPairs").integer(report.verified_pairs);
    writer.key("avgInlierRatio").f64(report.avg_inlier_ratio);
    writer.key("avgFeatures").f64(report.avg_features);
    writer.key("score").integer(report.score);
    writer.key("verdict").string(report.verdict);
    writer.end_object();
}

std::string vireon_report_json(const VireonReport& report) {
    JsonWriter writer(JsonLayout::pretty);
    serialize_vireon_report(report, writer);
    return writer.take();
}

} // namespace kestrune
