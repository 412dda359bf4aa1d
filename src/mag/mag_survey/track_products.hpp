#pragma once

#include "mag/mag_survey/column_texts.hpp"
#include "mag/mag_survey/survey.hpp"
#include "model/error.hpp"
#include "readers/mag_csv/records.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The cleaned sample table, the residual track (GeoJSON and KML) and the pick tables.
namespace kestrune {

inline constexpr std::string_view kMagPickLabel =
    "Magnetic anomalies to look at, not identifications";
// Line number to name over the lines and the off-line stretches.
std::map<std::uint64_t, std::string> segment_names(const MagSurvey& survey);

// One row a sample; the sensor's altitude is the last column, after the columns readers of
// earlier files already take by position.
std::string mag_cleaned_csv_text(const MagSurvey& survey, const MagLog& log);
Status write_mag_cleaned_csv(const std::filesystem::path& path, const MagSurvey& survey,
                             const MagLog& log);

struct ResidualSegment {
    std::vector<std::pair<double, double>> points; // (longitude, latitude)
    double mean_residual_nt = 0.0;
};

// Each line cut into runs of 8 samples; a lone last sample is dropped.
std::vector<ResidualSegment> residual_track_segments(const MagSurvey& survey);
// max(1 nT, 98th percentile of |residual| on lines).
double residual_clip(const MagSurvey& survey);
// Blue (-1) through white (0) to red (1); black for NaN.
std::array<std::uint8_t, 3> residual_colour(double t);
nlohmann::json residual_track_features(std::vector<ResidualSegment> segments, double clip);

std::string residual_track_geojson_text(std::string_view display_name, const MagSurvey& survey);
std::string residual_track_kml_text(std::string_view display_name, const MagSurvey& survey);
Status write_residual_track_geojson(const std::filesystem::path& path,
                                    std::string_view display_name, const MagSurvey& survey);
Status write_residual_track_kml(const std::filesystem::path& path, std::string_view display_name,
                                const MagSurvey& survey);

std::string pick_table_text(const MagSurvey& survey, std::span<const MagAnomaly> anomalies,
                            bool with_off_line);
std::string line_pick_table_text(const MagSurvey& survey, std::span<const MagPick> picks,
                                 bool with_off_line);
Status write_pick_table(const std::filesystem::path& path, const MagSurvey& survey,
                        std::span<const MagAnomaly> anomalies, bool with_off_line);
Status write_line_pick_table(const std::filesystem::path& path, const MagSurvey& survey,
                             std::span<const MagPick> picks, bool with_off_line);

} // namespace kestrune
