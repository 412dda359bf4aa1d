#pragma once

#include "imaging/target_detection.hpp"
#include "model/error.hpp"
#include "raster/palettes.hpp"
#include "raster/picture.hpp"
#include "report/report_page/report_data.hpp"
#include "report/report_page/survey_stats.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// The detector's targets as report entries, with highlight pictures cut from the raw pings.
namespace kestrune {

struct ReportDetections {
    std::vector<ReportDetection> detections;
    std::optional<ReportDetectionCounts> counts;
    std::size_t highlights = 0; // pictures written
};

// Writes <report folder>/detections/<id>.png for each static target that gets a picture; a
// picture that cannot be written fails the whole step with "write <path>: <cause>".
Result<ReportDetections> build_report_detections(const std::optional<DetectionSummary>& summary,
                                                 std::span<const ReportSide> sides,
                                                 const std::filesystem::path& report_dir);

struct DetectionCrop {
    RgbPicture picture;
    double metres_per_row = 0.0;    // along track
    double metres_per_column = 0.0; // across track
};

std::optional<DetectionCrop> render_detection_crop(const TargetDetection& target,
                                                   std::span<const SonarPing* const> pings,
                                                   std::size_t index);

// Distances between successive pings first..last that both carry a valid fix.
std::vector<double> window_fix_steps(std::span<const SonarPing* const> pings, std::size_t first,
                                     std::size_t last);

// Targets other than fish and bait balls.
bool is_static_target(std::string_view class_name);

// The outline colour of a class.
Rgb target_colour(std::string_view class_name);

} // namespace kestrune
