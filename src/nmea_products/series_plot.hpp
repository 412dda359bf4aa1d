#pragma once

#include "model/error.hpp"
#include "raster/picture.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Stacked time-series panels with one shared UTC time axis: the depth and magnetometer
// profiles of a text feed.
namespace kestrune {

struct SeriesPanel {
    std::vector<std::pair<double, double>> points; // (Unix seconds, value)
    std::string title;
    bool inverted = false; // values grow downward, as depth does
    std::array<std::uint8_t, 3> colour = {0, 0, 0};
};

// 1100 pixels wide, 300 a panel plus 40 high: titles, value and time grids with their labels,
// axes and each panel's line (points more than 120 s apart are not joined).
RgbPicture render_series_plot(std::span<const SeriesPanel> panels);

// The same picture written to path as an RGB PNG; the error is the encoder's or the file
// system's.
Status draw_series_plot(std::span<const SeriesPanel> panels, const std::filesystem::path& path);

} // namespace kestrune
