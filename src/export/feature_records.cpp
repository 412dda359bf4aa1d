/*
 * Builds the records that map outputs are made of, either attribute rows for every ping or GeoJSON
 * points for a thinned set. Both kinds take their bottom type from the same hardness estimate, so
 * they agree for a given ping and differ in rounding and in the fields they carry. The GeoJSON
 * side goes through one point builder that turns non-finite coordinates into null.
 */
#include "export/feature_records.hpp"

#include "model/number_text.hpp"
#include "model/sonar_log.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr std::size_t kMinHardnessSamples = 24;
constexpr std::uint16_t kMinHardnessPeak = 16;
// Lower limit on the averaging window behind the peak, so that short pings are not judged on two
// or three samples.
constexpr std::size_t kMinTailSamples = 8;
// Rough, not a cap: the step is a truncated quotient, so 3999 pings give step 1 and all of them
// are visited.
constexpr std::size_t kViewerPingTarget = 2000;

// Each threshold belongs to the harder class: exactly 0.67 is hard, exactly 0.33 is mixed.
std::string_view bottom_type_of(float h) {
    if (h >= 0.67F) {
        return "hard";
    }
    if (h >= 0.33F) {
        return "mixed";
    }
    return "soft";
}

std::string_view bottom_type_text(const std::optional<BottomHardness>& estimate) {
    return estimate ? estimate->bottom_type : kUnknownBottom;
}

std::optional<double> optional_rounded(std::optional<float> value, int decimals) {
    if (!value) {
        return std::nullopt;
    }
    return round_decimals(static_cast<double>(*value), decimals);
}

} // namespace

std::optional<BottomHardness> estimate_bottom_hardness(std::span<const std::uint16_t> samples) {
    const std::size_t n = samples.size();
    if (n < kMinHardnessSamples) {
        return std::nullopt;
    }
    // The first of the strongest samples in the early three fifths: the bottom echo.
    std::uint16_t peak = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < 3 * n / 5; ++i) {
        // The strict comparison keeps the earliest of equal peaks. With 24 samples the search
        // covers indices 0 to 13.
        if (samples[i] > peak) {
            peak = samples[i];
            at = i;
        }
    }
    if (peak < kMinHardnessPeak) {
        return std::nullopt;
    }
    // A tenth of the ping, but at least 8 samples: 24 samples give 8, 200 give 20.
    const std::size_t window = std::max(n / 10, kMinTailSamples);
    const std::size_t tail_end = std::min(n, at + 1 + window);
    float sum = 0.0F;
    for (std::size_t i = at + 1; i < tail_end; ++i) {
        sum += static_cast<float>(samples[i]);
    }
    // Cannot be zero: the peak lies in the first three fifths, so even with 24 samples at least 10
    // follow it.
    const auto tail = static_cast<float>(tail_end - (at + 1));
    const float ratio = std::clamp(sum / tail / static_cast<float>(peak), 0.0F, 1.0F);
    // Stretches ratios from 0.08 to 0.53 over 0 to 1 and clamps the rest. A peak of 200 with a
    // tail mean of 61 gives 0.305, so h is about 0.5 and the bottom is mixed.
    const float h = std::clamp((ratio - 0.08F) / 0.45F, 0.0F, 1.0F);
    // The type is taken from the unrounded h, so 0.6696 is stored as 0.67 yet typed mixed.
    return BottomHardness{round_decimals(static_cast<double>(h), 3), bottom_type_of(h)};
}

ArcGisFeature arcgis_feature_row(const SonarPing& ping) {
    const std::optional<BottomHardness> bottom = estimate_bottom_hardness(ping.samples);
    ArcGisFeature feature;
    feature.geometry.x = ping.longitude;
    feature.geometry.y = ping.latitude;
    ArcGisAttributes& a = feature.attributes;
    a.sequence = ping.sequence;
    a.timestamp_ms = ping.time_ms;
    a.depth_m = round_decimals(static_cast<double>(ping.depth_m), 3);
    a.depth_ft = round_decimals(static_cast<double>(ping.depth_ft), 2);
    a.water_temp_c = optional_rounded(ping.water_temp_c, 2);
    a.altitude_m = ping.altitude_m;
    a.heading_deg = ping.heading_deg;
    a.pitch_deg = ping.pitch_deg;
    a.roll_deg = ping.roll_deg;
    // Without an estimate the hardness stays unset while the type still reads kUnknownBottom.
    if (bottom) {
        a.bottom_hardness = bottom->hardness;
    }
    a.bottom_type = std::string(bottom_type_text(bottom));
    // Written in full: the layer declares both as integers, and a 16-bit cut would merge
    // channels and wrap long pings.
    a.channel = ping.channel_id;
    a.sample_count = ping.sample_count;
    return feature;
}

std::vector<ArcGisFeature> arcgis_feature_rows(std::span<const SonarPing> pings) {
    std::vector<ArcGisFeature> rows;
    rows.reserve(pings.size());
    for (const SonarPing& ping : pings) {
        rows.push_back(arcgis_feature_row(ping));
    }
    return rows;
}

// Takes the properties by value and moves them in, so a caller that passes them with std::move
// avoids copying the tree.
nlohmann::json point_feature_json(double longitude, double latitude, nlohmann::json properties) {
    nlohmann::json geometry = nlohmann::json::object();
    geometry["type"] = "Point";
    geometry["coordinates"] =
        nlohmann::json::array({finite_json(longitude), finite_json(latitude)});
    nlohmann::json feature = nlohmann::json::object();
    feature["type"] = "Feature";
    feature["geometry"] = std::move(geometry);
    feature["properties"] = std::move(properties);
    return feature;
}

nlohmann::json rounded_json(double value, int decimals) {
    return finite_json(round_decimals(value, decimals));
}

// A missing value and a non-finite one both end up as null.
nlohmann::json rounded_json(std::optional<double> value, int decimals) {
    return value ? rounded_json(*value, decimals) : nlohmann::json(nullptr);
}

// Rounds depths more coarsely than arcgis_feature_row: 2 decimals for metres and 1 for feet,
// against 3 and 2.
nlohmann::json viewer_ping_feature(const SonarPing& ping) {
    const std::optional<BottomHardness> bottom = estimate_bottom_hardness(ping.samples);
    nlohmann::json properties = nlohmann::json::object();
    properties["sequence"] = ping.sequence;
    properties["depth_ft"] = rounded_json(static_cast<double>(ping.depth_ft), 1);
    properties["depth_m"] = rounded_json(static_cast<double>(ping.depth_m), 2);
    properties["channel"] = ping.channel_id;
    properties["sample_count"] = ping.sample_count;
    properties["timestamp_ms"] = ping.time_ms;
    properties["bottom_hardness"] =
        bottom ? nlohmann::json(bottom->hardness) : nlohmann::json(nullptr);
    properties["bottom_type"] = std::string(bottom_type_text(bottom));
    return point_feature_json(ping.longitude, ping.latitude, std::move(properties));
}

std::size_t viewer_ping_step(std::size_t ping_count) {
    return std::max<std::size_t>(ping_count / kViewerPingTarget, 1);
}

std::vector<nlohmann::json> collect_viewer_ping_features(std::span<const SonarPing> pings,
                                                         std::size_t step) {
    // A step of 0 would divide by zero in the reserve and never advance the loop.
    step = std::max<std::size_t>(step, 1);
    std::vector<nlohmann::json> features;
    // Upper bound on the pings visited: 10 pings at step 3 visit 0, 3, 6 and 9, which is 10 / 3 +
    // 1 = 4.
    features.reserve(pings.size() / step + 1);
    for (std::size_t i = 0; i < pings.size(); i += step) {
        if (ping_has_fix(pings[i])) {
            features.push_back(viewer_ping_feature(pings[i]));
        }
    }
    return features;
}

} // namespace kestrune
