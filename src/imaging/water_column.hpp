#pragma once

#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The water column of side-scan pings: first-return tracking, and the plan that decides
// whether a request to remove or fill it can be carried out for a recording.
namespace kestrune {

struct ChannelProfile;

// The pings of one side-scan channel, in file order, handed to first-return tracking.
struct PingGroup {
    std::vector<const SonarPing*> pings;
    bool far_range_first = false; // rows stored far range first: the last sample is nearest
};

// Per-ping first-return distances of one group (metres of slant range) and how they came.
struct FirstReturnTrack {
    std::vector<double> distances;
    std::uint64_t tracked = 0; // own first return found
    std::uint64_t bridged = 0; // none, but a tracked time lies within the gap limit
    std::uint64_t carried = 0; // the rest: carried from the smoothed track

    friend bool operator==(const FirstReturnTrack&, const FirstReturnTrack&) = default;
};

// The smoothed first-return distances over time of all groups.
struct FirstReturnSeries {
    std::vector<std::uint64_t> times; // ascending
    std::vector<double> values;
    std::uint64_t gap_limit_ms = 0;
};

// Tracks the first return of every ping of every group, first near its sounder depth, then
// near the smoothed track of the pings that succeeded. One track per group, same order.
std::vector<FirstReturnTrack> track_first_returns(std::span<const PingGroup> groups);

// The first-return distance of one ping, searched around expected_m.
std::optional<double> first_return_in_ping(std::span<const PingGroup> groups,
                                           std::size_t group_index, std::size_t ping_index,
                                           double expected_m);

// The sample index of the step from a darker into a lasting brighter stretch near the expected
// distance, in a row that begins at the transducer.
std::optional<double> find_bottom_edge(std::span<const std::uint16_t> row, double expected_m,
                                       double spacing_m);

// (score, level) at sample k over box width w, from prefix sums of the first m samples.
std::pair<double, double> edge_contrast(std::span<const std::uint64_t> prefix_sums, std::uint64_t m,
                                        std::uint64_t w, std::uint64_t k);

// The smoothed series of the present first-pass values of every group; none without any.
std::optional<FirstReturnSeries>
first_return_series(std::span<const PingGroup> groups,
                    std::span<const std::vector<std::optional<double>>> tracks);

// Index of the series entry whose time is nearest to t (the earlier one on a tie).
std::size_t nearest_series_index(const FirstReturnSeries& series, std::uint64_t t);

struct ChannelFirstReturns {
    std::vector<double> distances;
    std::uint64_t tracked = 0;
    std::uint64_t untracked = 0; // bridged + carried
};

// First-return tracking of one channel's pings on their own.
ChannelFirstReturns first_return_track_for_channel(std::span<const SonarPing* const> pings,
                                                   bool far_range_first);

// The index of the first track that fails the trackability test (each track needs at least 8
// tracked or bridged pings, at least half of its pings so, and all tracks together at least 8
// tracked pings); none when the tracks pass.
std::optional<std::size_t> first_untrackable_track(std::span<const FirstReturnTrack> tracks);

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

// A ping group of one channel, far range first when the channel is stored reversed.
PingGroup ping_group_for_channel(const SonarLog& log, std::uint32_t channel_id,
                                 std::vector<const SonarPing*> pings);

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

} // namespace kestrune
