#pragma once

#include "model/sonar_log.hpp"
#include "report/report_page/report_data.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// The report's picture previews, the geometry of the geographic mosaic and the overview.
namespace kestrune {

// Where the geographic mosaic picture lies on the Web Mercator plane.
struct MosaicGridGeometry {
    double min_x = 0.0;
    double min_y = 0.0;
    double res = 0.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Writes reduced JPEG copies into <report>/img/; pictures that cannot be read or written are
// left out.
std::vector<ReportImage> make_picture_previews(const std::filesystem::path& output_dir,
                                               const std::filesystem::path& report_dir);

std::optional<ReportGeo> build_geo_record(const std::optional<MosaicGridGeometry>& grid,
                                          const SonarLog& log,
                                          const std::filesystem::path& output_dir,
                                          std::int32_t default_wc_pct);

// Median of |heading - course| over every seventh ping of the first three channels; none with
// fewer than 20 values.
std::optional<double> heading_vs_course(const SonarLog& log);

// The mosaic reduced, with a ring at each static target, written to <report>/img/overview.png.
std::optional<ReportOverview> render_overview(const std::optional<ReportGeo>& geo,
                                              std::span<const ReportDetection> detections,
                                              const std::filesystem::path& output_dir,
                                              const std::filesystem::path& report_dir);

// Web Mercator metres to [longitude, latitude] degrees.
LonLatPair mercator_to_lon_lat(double x, double y);

} // namespace kestrune
