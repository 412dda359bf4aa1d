#pragma once

#include "imaging/tuning.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"
#include "readers/first_return.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The water column of side-scan pings: the plan that decides whether a request to remove or
// fill it can be carried out for a recording, and the row operations that finish a picture
// with it removed (the pictures themselves: imaging/water_column_picture.hpp and
// imaging/water_column_fill.hpp).
namespace kestrune {

struct ChannelProfile;

// The port and starboard side-scan channels of a run, each optional.
struct SidescanPair {
    std::optional<std::uint32_t> port;
    std::optional<std::uint32_t> starboard;

    friend bool operator==(const SidescanPair&, const SidescanPair&) = default;
};

// The decision on the water column of one run, preview or video, completed by the removal and
// the fill with their own figures.
struct WaterColumnReport {
    WaterColumn requested = WaterColumn::keep;
    WaterColumn applied = WaterColumn::keep;
    WaterColumn map = WaterColumn::keep;
    std::optional<std::string> note; // why the request fell back to keep
    std::uint64_t pings = 0;
    std::uint64_t tracked = 0; // tracked + bridged
    std::uint64_t carried = 0; // pings - tracked
    std::optional<std::uint32_t> downscan_channel;
    std::uint64_t filled = 0;
    std::uint64_t unfilled = 0;
    std::optional<double> metres_per_pixel;

    friend bool operator==(const WaterColumnReport&, const WaterColumnReport&) = default;
};

// Decides whether the requested handling can be carried out for this recording; never fails
// (every reason not to falls back to keep with a note).
WaterColumnReport plan_water_column(const SonarLog& log,
                                    std::optional<std::span<const ChannelProfile>> profiles,
                                    const SidescanPair& side_pair, WaterColumn requested);

// True when "remove" can work on this recording.
bool water_column_trackable(const SonarLog& log);

// The one-line notice of a report.
std::string water_column_summary(const WaterColumnReport& report);

// The downscan or 2D channel that fills the centre gap, if any.
std::optional<std::uint32_t>
choose_fill_channel(const SonarLog& log, std::optional<std::span<const ChannelProfile>> profiles,
                    const SidescanPair& side_pair);

// A stitched wing picture whose water column is removed, as its two finishing row operations
// read it: row a shows ping min(a * pings / rows, pings - 1), columns are equally spaced in
// ground range.
struct WaterColumnRows {
    std::uint64_t pings = 0;
    std::uint64_t rows = 0;
    std::span<const double> first_returns; // metres, one a ping
    double column_spacing_m = 0.0;
};

// Bins of the empirical range-gain table, spread over range / first-return ratios 0 to 2.3.
inline constexpr std::size_t kRangeGainBins = 240;
inline constexpr double kRangeGainUpperRatio = 2.3;

// The ping a picture row shows.
std::uint64_t water_column_row_ping(const WaterColumnRows& picture, std::uint64_t row);

// Evens out the brightness of the first part of row a (ratios below 1.8) with the gain table.
void apply_row_range_gain(const WaterColumnRows& picture, std::span<const float> gain_table,
                          std::span<float> row, std::uint64_t a);

// Fills the steep near-nadir zone of row a (slant over ground above 3) with the row's fill
// value, fully from a ratio of 6 on, blended by a smoothstep in between.
void blend_nadir_row(const WaterColumnRows& picture, std::span<const float> fill_values,
                     std::span<float> row, std::uint64_t a);

// " · " and the water-column notice when the run asked for more than keeping it, else "".
std::string water_column_note(const WaterColumnReport& report);

} // namespace kestrune
