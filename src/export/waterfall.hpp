#pragma once

#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// One channel's pings as an 8-bit waterfall picture, and the row functions other products
// share.
namespace kestrune {

// One row per ping (rows sample the pings evenly when there are more than `row_limit`), each
// drawn with power 0.7 through the channel's column gains and display levels. No pings: a
// 1 x 1 picture holding 0.
GrayPicture render_waterfall_image(std::span<const SonarPing* const> pings,
                                   std::uint32_t width_limit, std::uint32_t row_limit,
                                   const ImageTuning& tuning);

// The upper median sample count of the pings that have samples, limited to `width_limit`
// (at least 1); min(max(limit, 1), 512) when no ping has samples.
std::uint32_t waterfall_row_width(std::span<const SonarPing* const> pings,
                                  std::uint32_t width_limit);

// The ping's gain-corrected samples from `start` on, interpolated to `columns` values and
// mapped through the display levels, the power curve and the image tuning into 0..1.
std::vector<float> resample_ping_row(const SonarPing& ping, std::uint64_t start,
                                     std::uint32_t columns, float power, float low, float high,
                                     std::span<const float> gains, const ImageTuning& tuning);

// One gain-corrected value through the display levels (a span of at least 1), the power
// curve and the image tuning, into 0..1.
float tone_map_sample(float value, float low, float high, float power, const ImageTuning& tuning);

// Smooths an 8-bit row with a stronger kernel the rougher it is; rows under 8 bytes are kept.
std::vector<std::uint8_t> smooth_row_adaptive(std::span<const std::uint8_t> row);

// The value at floor(count * q) of the ascending positive gain-corrected samples, per level q;
// zeros when there is no such sample.
std::vector<float> gain_sample_quantiles(std::span<const SonarPing* const> pings,
                                         std::span<const std::uint64_t> starts,
                                         std::span<const float> gains,
                                         std::span<const double> levels);

// The values at the given ranks of the ascending positive gain-corrected samples (every
// sample from its ping's start on times the gain of its column, 1 beyond the gains), the
// ranks chosen from the number of such samples; none when there is no such sample. Linear
// time and constant memory: a two-pass radix selection on the float bit patterns.
std::optional<std::vector<float>>
select_gain_samples(std::span<const SonarPing* const> pings, std::span<const std::uint64_t> starts,
                    std::span<const float> gains,
                    const std::function<std::vector<std::uint64_t>(std::uint64_t count)>& ranks);

// Upper median (element floor(n / 2) in ascending order); 0 for no values.
std::uint64_t median_u64(std::span<const std::uint64_t> values);

} // namespace kestrune
