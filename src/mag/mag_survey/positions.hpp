#pragma once

#include "mag/mag_survey/kernels.hpp"
#include "mag/mag_survey/survey.hpp"
#include "readers/mag_csv/records.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// Where each sample was measured: the file's layback-corrected position, or the GPS track moved
// back along itself by the layback; the survey's local metric frame.
namespace kestrune {

// The file's own positions under the maker's column names; the survey names the columns the
// export has.
inline constexpr std::string_view kPositionSourceFile =
    "the file's layback-corrected position (Layback_Latitude/Layback_Longitude)";
inline constexpr std::string_view kPositionSourceComputed =
    "GPS position with the layback applied along the smoothed track (computed here)";
inline constexpr std::string_view kPositionSourceNone = "none";

// East and north metres from a reference point, and back.
struct LocalFrame {
    double lat0 = 0.0;
    double lon0 = 0.0;
    double metres_per_degree_lon = 0.0;

    double x(double lon) const { return (lon - lon0) * metres_per_degree_lon; }
    double y(double lat) const;
    MagLatLon position(double x_m, double y_m) const;
};

// Median of the layback (else reported, else GPS) latitudes and longitudes; 0, 0 without any.
LocalFrame survey_local_frame(std::span<const MagReading> readings);

// Per reading: the layback position, else the reported one, gap-filled.
std::vector<std::optional<MagLatLon>> file_positions(std::span<const MagReading> readings);

// Per reading: the GPS position moved back by the layback (and sideways by the offset) along
// the smoothed track, gap-filled.
std::vector<std::optional<MagLatLon>>
computed_layback_positions(std::span<const MagReading> readings, const LocalFrame& frame,
                           const MagOptions& options);

// Chooses the position source and fills the frame, source text and comparison object of the
// survey (its `columns` name the file's positions); returns the positions the samples carry.
std::vector<std::optional<MagLatLon>> choose_sample_positions(std::span<const MagReading> readings,
                                                              const MagOptions& options,
                                                              MagSurvey& survey);

// One sample per kept reading that has a position, in reading order, with the counters.
void build_survey_samples(std::span<const MagReading> readings, std::span<const std::size_t> kept,
                          std::span<const std::optional<MagLatLon>> positions, MagSurvey& survey);

} // namespace kestrune
