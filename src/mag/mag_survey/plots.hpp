#pragma once

#include "mag/mag_survey/survey.hpp"
#include "model/error.hpp"
#include "raster/picture.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Line plots of a survey: the field over time and the per-line profile sheets.
namespace kestrune {

struct PlotSeries {
    std::vector<std::pair<double, double>> points;
    std::array<std::uint8_t, 3> colour{};
};

struct PlotPanel {
    std::string title;
    std::vector<PlotSeries> series; // later series lie on top
    std::vector<double> marks;      // x positions drawn as red ticks
};

// 1100 pixels wide, 170 a panel plus 24 high.
RgbPicture render_plot_picture(std::span<const PlotPanel> panels, std::string_view caption,
                               bool time_axis);
Status render_plot_panels(std::span<const PlotPanel> panels, const std::filesystem::path& path,
                          std::string_view caption, bool time_axis);

Status write_field_over_time(const std::filesystem::path& path, std::span<const MagSample> samples);

// Sheets of six line profiles in <folder>/profiles, longest lines first; their paths as text.
Result<std::vector<std::string>> write_profile_sheets(const std::filesystem::path& output_folder,
                                                      const MagSurvey& survey);

} // namespace kestrune
