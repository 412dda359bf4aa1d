#pragma once

#include "imaging/tuning.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The water column of side-scan pings: first-return tracking, the plan that decides whether a
// request to remove or fill it can be carried out for a recording, and the stitched pictures
// with the water column removed or filled from a downscan channel.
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

// The largest sample count held by the pings, or `start` when that is larger.
std::uint64_t widest_ping_samples(std::span<const SonarPing> pings, std::uint64_t start);

// One wing of a stitched picture as the removal and the fill receive it.
struct WaterColumnSide {
    std::vector<const SonarPing*> tracked_pings; // time order; tracked for the first return
    std::vector<const SonarPing*> drawn_pings;   // one per tracked ping (gain-corrected copies)
    bool far_range_first = false;     // rows stored far range first: the last sample is nearest
    bool port = false;                // drawn in the left half
    bool near_range_at_centre = true; // false mirrors the wing inside its half
};

// A copy whose samples start at the near range and stop at the recorded range.
SonarPing prepare_side_ping(const SonarPing& ping, bool far_range_first);

// One side prepared for the removal: its pings near range first, first returns in metres and
// in samples, and the column gains (indexed past the first return) and display levels.
struct SideProfile {
    std::vector<SonarPing> pings;
    std::vector<double> distances;
    std::vector<std::uint64_t> first_return_samples;
    std::vector<float> gains;
    float low = 0.0F;
    float high = 1.0F;
};

SideProfile build_side_profile(const WaterColumnSide& side, const FirstReturnTrack& track,
                               double spacing_m, const ImageTuning& tuning);

// The stitched picture with the water column removed, and its report.
struct RemovedWaterColumn {
    RgbPicture picture;
    WaterColumnReport report;
};

// Cuts every used side (one with drawn pings) at its first return and redraws it in ground
// range with the colour map, port left of the centre line, within max_width x max_rows. The
// error texts say why it cannot be done; nothing is drawn then.
Result<RemovedWaterColumn> remove_water_column(std::span<const WaterColumnSide> sides,
                                               std::string_view colormap, std::uint32_t max_width,
                                               std::uint32_t max_rows, const ImageTuning& tuning);

// How one wing of a stitched picture was drawn.
struct WingGeometry {
    std::vector<std::uint64_t> first_drawn_samples; // per drawn ping: the sample at the centre
    std::vector<float> gains;                       // indexed from that first drawn sample
    float low = 0.0F;
    float high = 1.0F;
    bool near_range_at_centre = true;

    friend bool operator==(const WingGeometry&, const WingGeometry&) = default;
};

// How a stitched picture was drawn: port in columns 0 .. C - 1, starboard in C .. 2C - 1.
struct StitchGeometry {
    std::optional<WingGeometry> port;
    std::optional<WingGeometry> starboard;
    std::uint32_t columns_per_side = 0;
    std::uint32_t rows = 0;

    friend bool operator==(const StitchGeometry&, const StitchGeometry&) = default;
};

// The downscan channel that fills the centre gap.
struct DownscanSource {
    std::vector<const SonarPing*> pings; // any order
    std::uint32_t channel_id = 0;
    bool far_range_first = false;
};

// Paints the gap between the centre line and each wing's first return with the downscan ping
// nearest in time, matched to the wing's brightness, into the stitched picture drawn as
// `geometry` says. On an error text the picture is untouched.
Result<WaterColumnReport> fill_water_column_from_downscan(
    RgbPicture& picture, const StitchGeometry& geometry, std::span<const WaterColumnSide> sides,
    const DownscanSource& downscan, std::string_view colormap, const ImageTuning& tuning);

} // namespace kestrune
