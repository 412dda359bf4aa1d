#pragma once

#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "imaging/water_column_picture.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The stitched picture of side-scan pings with the gap over the water column filled from a
// downscan channel.
namespace kestrune {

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
