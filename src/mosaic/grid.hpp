#pragma once

#include "imaging/intensity.hpp"
#include "imaging/tuning.hpp"
#include "model/geodesy.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The records the geographic mosaic shares with its callers.
namespace kestrune {

// Web Mercator metres per ground metre at a latitude: 1 / max(cos(latitude), 0.05).
double ground_factor(double latitude_deg);

// The latitude and longitude at ground range r (metres) on a compass bearing from a position,
// stepped on the Web Mercator plane with the start's ground factor.
std::pair<double, double> point_on_bearing(double latitude, double longitude, double bearing_deg,
                                           double r);

// A ping whose position can be projected: it has a fix and its latitude lies strictly inside
// +-90 degrees (the poles map to infinity).
bool ping_is_mappable(const SonarPing& ping);

// The correction of pass registration at one time.
struct ShiftAnchor {
    std::uint64_t time_ms = 0; // clock of SonarPing::time_ms
    double east_m = 0.0;
    double north_m = 0.0;

    friend bool operator==(const ShiftAnchor&, const ShiftAnchor&) = default;
};

struct GroundShift {
    double east_m = 0.0;
    double north_m = 0.0;

    friend bool operator==(const GroundShift&, const GroundShift&) = default;
};

// The shift at a time from a table sorted by time (no two anchors at one time): the end
// anchors' shifts outside the table, linear between neighbouring anchors, (0, 0) when empty.
GroundShift pass_shift_at(std::span<const ShiftAnchor> table, std::uint64_t time_ms);

enum class NadirMode : std::uint8_t { stitch = 0, fill = 1, raw = 2 };

// What a caller asks of one mosaic build.
struct MosaicSettings {
    // When present only pings inside [start, end] count for the bounds, and only pairs whose
    // first ping lies inside are drawn.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> time_window;
    // Folder of the swath trace; empty for builds that write no files.
    std::filesystem::path output_folder;
    std::optional<std::string> stitch_mode; // "butterfly" or "single_wing"; none: engine picks
    std::optional<std::uint32_t> port_channel;
    std::optional<std::uint32_t> starboard_channel;
    double wing_offset_m = 0.0; // pushes both wings away from the track (negative: towards it)
    double cell_size_m = 0.05;  // raised to 0.05 by the build
    std::shared_ptr<const std::vector<ShiftAnchor>> pass_shifts;
    float centre_trim = 0.0F; // 0..1.5
    bool nadir_gap_skip = false;
    bool skip_stationary = false;
    NadirMode nadir_mode = NadirMode::stitch;
    WaterColumn water_column_map = WaterColumn::keep;
    std::int8_t side = -1; // -1 both wings, 0 port only, 1 starboard only
};

// One grid cell: the sum of the weights and the weighted sum of the intensities.
struct MosaicCell {
    float weight = 0.0F;
    float sum = 0.0F;

    friend bool operator==(const MosaicCell&, const MosaicCell&) = default;
};

// The cell's mean intensity; none for an empty cell (weight 0), whatever its sum holds.
std::optional<float> cell_value(const MosaicCell& cell);

// The mosaic on a Web Mercator grid. Row 0 is the southernmost row, column 0 the westernmost.
struct MosaicGrid {
    std::vector<MosaicCell> cells; // width * height, row-major
    double min_x = 0.0;
    double min_y = 0.0;
    double max_x = 0.0;
    double max_y = 0.0;
    double cell = 0.0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    friend bool operator==(const MosaicGrid&, const MosaicGrid&) = default;
};

// ceil(extent / cell) + 1, where a negative or undefined quotient counts as 0.
std::uint64_t grid_cells_across(double min, double max, double cell);

// An empty grid over the bounds at the cell size. Throws std::bad_alloc when the cells cannot
// be held.
MosaicGrid new_value_grid(double min_x, double min_y, double max_x, double max_y, double cell);

// The rendered rows of each channel of one recording, filled on first use by the builds that
// share the cache. The mutex is held while a missing channel is rendered, so a channel is
// never rendered twice.
struct RowCache {
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<const ChannelRows>> entries;
};

// The finished mosaic as a north-up picture with its geo-reference.
struct MosaicPicture {
    std::vector<std::uint8_t> pixels; // width * height RGBA, row 0 = northern edge
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double min_x = 0.0; // south-west corner, Web Mercator metres
    double min_y = 0.0;
    double cell = 0.0; // Web Mercator metres per pixel

    // Edges in Web Mercator metres: west, south, east and north.
    double max_x() const { return min_x + static_cast<double>(width) * cell; }
    double max_y() const { return min_y + static_cast<double>(height) * cell; }
    // Top edge of picture row r and left edge of column k.
    double row_top_y(std::uint32_t r) const {
        return static_cast<double>(height - r) * cell + min_y;
    }
    double column_left_x(std::uint32_t k) const { return static_cast<double>(k) * cell + min_x; }
    // Ground metres per pixel at the picture's middle latitude: what a user measures.
    double ground_cell() const;

    friend bool operator==(const MosaicPicture&, const MosaicPicture&) = default;
};

// The grid coloured through the named palette: a covered cell's mean (at most 1) becomes one
// of 256 palette levels with alpha 255; empty cells stay transparent. North up.
RgbaPicture render_mosaic_image(const MosaicGrid& grid, std::string_view palette);

// A w x h grey window of the grid, counted from its north-west corner: covered cells are
// 1..255, empty cells (and cells outside the grid) 0.
GrayPicture grid_to_luma(std::uint32_t width, std::uint32_t height, const MosaicGrid& grid,
                         std::uint64_t column_offset, std::uint64_t row_offset);

// The picture of render_mosaic_image with the grid's geo-reference.
MosaicPicture mosaic_picture(const MosaicGrid& grid, RgbaPicture picture);

// Whether any pixel of the mosaic is covered (not fully transparent).
bool mosaic_has_covered_pixel(const MosaicPicture& mosaic);

// "butterfly" for a stitched pair of wings, "single_wing" otherwise: the stitch mode words.
std::string_view mosaic_layout_label(bool butterfly);

} // namespace kestrune
