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
// fill it can be carried out for a recording, and the stitched pictures with the water column
// removed or filled from a downscan channel.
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

// " · " and the water-column notice when the run asked for more than keeping it, else "".
std::string water_column_note(const WaterColumnReport& report);

} // namespace kestrune
