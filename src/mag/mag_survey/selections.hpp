#pragma once

#include "mag/mag_survey/survey.hpp"
#include "mag/product_rows.hpp"
#include "readers/mag_csv/records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Subsets of a processed survey for the maps, the ties and the summary. Each keeps the order of
// its input and leaves the input untouched.
namespace kestrune {

// Inclusive east/north bounds of a map, metres.
struct MapWindow {
    double east_min = 0.0;
    double east_max = 0.0;
    double north_min = 0.0;
    double north_max = 0.0;
};

std::vector<const MagSample*> residual_map_samples(std::span<const MagSample> samples,
                                                   const std::optional<MapWindow>& window);
std::vector<const MagSample*> analytic_map_samples(std::span<const MagSample> samples,
                                                   const std::optional<MapWindow>& window);
std::vector<double> abs_residuals(std::span<const MagSample* const> samples);
std::vector<double> abs_analytic_values(std::span<const MagSample* const> samples);
// |residual| of every line sample (NaN stays NaN).
std::vector<double> abs_line_residuals(std::span<const MagSample> samples);

std::vector<const MagAnomaly*> anomalies_at_least_10nt(std::span<const MagAnomaly> anomalies);

// The next "layback" marker at or after `position` as {"laybackM", "offsetM", "t"}; advances
// `position` past it.
std::optional<nlohmann::json> layback_history_entry(std::span<const MagMarker> markers,
                                                    std::size_t& position);
nlohmann::json layback_history(std::span<const MagMarker> markers);

nlohmann::json first_anomalies_summary(std::span<const MagAnomaly> anomalies, std::size_t limit);
nlohmann::json first_line_anomalies_summary(std::span<const MagAnomaly> anomalies,
                                            std::size_t limit, const MagLineNames& names);

std::vector<const LineTie*> ties_of_kind(std::span<const LineTie> ties, std::string_view kind);
std::vector<const MagLine*> lines_of_direction_class(std::span<const MagLine> lines,
                                                     std::uint32_t octant);
// Octants in [begin, end) whose line count is above zero.
std::vector<std::uint32_t> used_direction_classes(std::span<const std::uint64_t, 8> line_counts,
                                                  std::uint32_t begin, std::uint32_t end);

std::vector<std::string> anomaly_line_names(std::span<const std::uint64_t> lines,
                                            const MagLineNames& names);

// Along-line distance of the line sample nearest each anomaly picked on the line.
std::vector<double> nearest_line_samples(const MagLine& line, std::span<const MagSample> samples,
                                         std::span<const MagAnomaly> anomalies);

// The values strictly above zero (NaN left out).
std::vector<double> positive_values(std::span<const double> values);

} // namespace kestrune
