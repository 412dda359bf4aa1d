#pragma once

#include "imaging/water_column.hpp"
#include "imaging/water_column_picture.hpp"
#include "model/invariant.hpp"
#include "model/saturating_cast.hpp"
#include "model/sonar_log.hpp"
#include "raster/palettes.hpp"
#include "readers/first_return.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// What the water-column removal and the downscan fill share: the sides that take part, their
// spacing and first-return tracks, and the small drawing helpers.
namespace kestrune::water_column_common {

inline constexpr double kDefaultSpacingM = 0.01;
inline constexpr float kDisplayPower = 0.65F;

// The element at index len / 2 of the sorted values; values that are not numbers take no part.
inline std::optional<float> upper_median(std::vector<float> values) {
    std::erase_if(values, [](float v) { return std::isnan(v); });
    if (values.empty()) {
        return std::nullopt;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The addresses of the pings, in order.
inline std::vector<const SonarPing*> refs_of(const std::vector<SonarPing>& pings) {
    std::vector<const SonarPing*> out;
    out.reserve(pings.size());
    for (const SonarPing& ping : pings) {
        out.push_back(&ping);
    }
    return out;
}

// The sides that take part: those with drawn pings, in order.
inline std::vector<const WaterColumnSide*> used_sides(std::span<const WaterColumnSide> sides) {
    std::vector<const WaterColumnSide*> used;
    for (const WaterColumnSide& side : sides) {
        if (side.drawn_pings.empty()) {
            continue;
        }
        check_invariant(side.tracked_pings.size() == side.drawn_pings.size(),
                        "a water-column side needs one drawn ping per tracked ping");
        used.push_back(&side);
    }
    return used;
}

// The one spacing every side is resampled at: the first tracked ping's, else 0.01 m.
inline double side_spacing(const WaterColumnSide& side) {
    const std::optional<float> spacing = side.tracked_pings.front()->sample_spacing_m;
    return spacing && *spacing > 0.0F ? static_cast<double>(*spacing) : kDefaultSpacingM;
}

// The first-return track of each side, in order.
inline std::vector<FirstReturnTrack> track_sides(std::span<const WaterColumnSide* const> used) {
    std::vector<PingGroup> groups;
    groups.reserve(used.size());
    for (const WaterColumnSide* side : used) {
        groups.push_back(PingGroup{side->tracked_pings, side->far_range_first});
    }
    return track_first_returns(groups);
}

// The counts of the plan, summed over the tracks.
inline void count_tracks(std::span<const FirstReturnTrack> tracks, WaterColumnReport& report) {
    for (const FirstReturnTrack& track : tracks) {
        report.pings += track.distances.size();
        report.tracked += track.tracked + track.bridged;
    }
    report.carried = report.pings - report.tracked;
}

// 0 at w = 0, 1 at w = 1, flat at both ends.
inline float smoothstep_weight(float w) {
    return (3.0F - 2.0F * w) * w * w;
}

// A value of 0..1 as a byte, truncated.
inline std::uint8_t unit_byte(float value) {
    return saturating_cast<std::uint8_t>(std::clamp(value, 0.0F, 1.0F) * 255.0F);
}

inline void put_pixel(RgbPicture& picture, std::uint64_t column, std::uint64_t row, Rgb colour) {
    std::uint8_t* pixel = &picture.pixels[(row * picture.width + column) * 3];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

inline std::uint64_t floor_count(double value) {
    return saturating_cast<std::uint64_t>(std::floor(value));
}

} // namespace kestrune::water_column_common
