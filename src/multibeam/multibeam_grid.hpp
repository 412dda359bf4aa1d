#pragma once

#include "raster/picture.hpp"
#include "readers/multibeam.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// The grid of mean depth and backscatter of a multibeam survey on the Web Mercator plane, and
// its pictures.
namespace kestrune {

struct MultibeamGrid {
    std::vector<float> depth;       // cols x rows, row 0 north, NaN = empty
    std::vector<float> backscatter; // same layout, dB
    std::uint64_t cols = 0;
    std::uint64_t rows = 0;
    double origin_x = 0; // west edge of column 0, Web Mercator metres
    double origin_y = 0; // south edge of the last row
    double cell = 0;
    double ground_cell_m = 0;
};

// Median depth of each ping's soundings (element n / 2 of the sorted depths); none without.
std::vector<std::optional<float>> ping_median_depths(const MultibeamSurvey& survey);
// Pings whose median agrees with the medians of their neighbours within 25 %.
std::vector<bool> multibeam_ping_keep_flags(const std::vector<std::optional<float>>& medians);

MultibeamGrid grid_multibeam_soundings(const MultibeamSurvey& survey, std::uint64_t max_grid_dim);
// The ground_cell_m of the grid that grid_multibeam_soundings would build, without binning.
double multibeam_ground_cell_m(const MultibeamSurvey& survey, std::uint64_t max_grid_dim);

// Shaded relief in the viridis map, one pixel a cell; empty cells stay fully transparent. The
// colour range comes from the cells when at least 100 hold a depth, else from the fallback.
RgbaPicture render_viridis_grid(const MultibeamGrid& grid, float fallback_min_m,
                                float fallback_max_m);
// The 2 to 98 % stretch of the backscatter to grey 1..255; empty cells 0.
GrayPicture render_backscatter_grid(const MultibeamGrid& grid);

} // namespace kestrune
