#pragma once

#include "mag/mag_survey/survey.hpp"
#include "readers/mag_csv/records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

// Small row builders of the magnetometer products: header names, local metre offsets of
// readings, line-name lookups and the marker objects of the summary.
namespace kestrune {

// The survey's reference point and its metres per degree of longitude.
struct SurveyOrigin {
    double latitude = 0.0;
    double longitude = 0.0;
    double metres_per_degree_longitude = 0.0;
};

struct EastNorthMetres {
    std::vector<double> east_m;
    std::vector<double> north_m;
};

// East and north metres of the GPS positions of the listed readings, in list order. Every
// listed reading must exist and have a GPS position (a broken invariant otherwise).
EastNorthMetres mag_reading_offsets(std::span<const std::size_t> reading_indices,
                                    std::span<const MagReading> readings,
                                    const SurveyOrigin& origin);

// The east and the north metres of the samples, in order.
EastNorthMetres mag_sample_xy(std::span<const MagSample> samples);

// Line number (1-based) to line name.
using MagLineNames = std::map<std::uint64_t, std::string>;

// The names of the numbered lines, in the order given; a number without a name is a broken
// invariant.
std::vector<std::string> mag_line_lookup(std::span<const std::uint64_t> line_numbers,
                                         const MagLineNames& names);

// One object per line: "headingDeg", "lengthM" (whole numbers kept as floats), "name",
// "samples", "start".
nlohmann::json mag_line_objects(std::span<const MagLine> lines);

// The first `limit` anomalies as {"id", "lat", "lon", "offLine", "ppNt", "shape"}.
nlohmann::json mag_pick_objects(std::span<const MagAnomaly> anomalies, std::size_t limit);

// The first `limit` anomalies with their line names, seeing and covering counts and width.
nlohmann::json mag_pick_objects_full(std::span<const MagAnomaly> anomalies, std::size_t limit,
                                     const MagLineNames& names);

struct ProfileSeries {
    std::array<std::uint8_t, 3> colour{};
    std::vector<std::pair<double, double>> points; // (along metres, nT)
};

// The along-line profile of one line: analytic signal (grey), residual (blue), pick marks.
struct MagProfileSheet {
    std::string title;
    ProfileSeries analytic;
    ProfileSeries residual;
    std::vector<double> pick_marks_m;
};

std::vector<MagProfileSheet> mag_profile_sheets(std::span<const MagLine> lines,
                                                std::span<const MagSample> samples,
                                                std::span<const MagAnomaly> anomalies);

// One object per marker: "kind", "label", "layback" and "offset" (null when absent or not
// finite) and "t" (UTC text to the millisecond).
nlohmann::json mag_marker_objects(std::span<const MagMarker> markers);

} // namespace kestrune
