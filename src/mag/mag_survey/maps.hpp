#pragma once

#include "mag/mag_survey/survey.hpp"
#include "model/error.hpp"
#include "raster/picture.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Plan-view maps of the line samples (residual or analytic signal) with the picks crossed, and
// the dense patches of lines that get maps of their own.
namespace kestrune {

enum class MapKind : std::uint8_t { Residual, AnalyticSignal };

struct MapArea {
    double x0 = 0.0;
    double x1 = 0.0;
    double y0 = 0.0;
    double y1 = 0.0;
};

struct MapStats {
    double cell_m = 0.0;
    double filled_fraction = 0.0;
};

struct DensePatch {
    double x0 = 0.0;
    double x1 = 0.0;
    double y0 = 0.0;
    double y1 = 0.0;
    std::size_t lines = 0;
    double line_length_m = 0.0;
};

inline constexpr std::string_view kNoLineSamplesToGrid = "no line samples to grid";

struct MapPicture {
    RgbPicture picture;
    MapStats stats;
};

Result<MapPicture> render_mag_map(const MagSurvey& survey, MapKind kind, std::string_view title,
                                  const std::optional<MapArea>& area);
Result<MapStats> grid_mag_lines(const MagSurvey& survey, MapKind kind, std::string_view title,
                                const std::filesystem::path& path,
                                const std::optional<MapArea>& area);

// At most four patches, longest line length first.
std::vector<DensePatch> find_dense_patches(const MagSurvey& survey);

// Median distance to the nearest other line inside the area; 30 m without any.
double estimate_line_spacing(std::span<const MagSample> samples, const MapArea& area);

} // namespace kestrune
