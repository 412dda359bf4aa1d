#pragma once

#include "mag/mag_survey/options.hpp"
#include "readers/mag_csv/records.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The processed magnetometer survey: kept samples with positions and derived values, survey
// lines and off-line stretches, quality counters, statistics objects, ties and picks. Samples,
// lines and stretches refer to each other by index and line number only.
namespace kestrune {

inline constexpr double kSurveyNaN = std::numeric_limits<double>::quiet_NaN();

// Readings carrying each instrument flag.
struct Counts {
    std::uint64_t weak = 0;
    std::uint64_t poor = 0;
    std::uint64_t mistuned = 0;
    std::uint64_t gradient = 0;
    std::uint64_t leak = 0;
    std::uint64_t error = 0;

    friend bool operator==(const Counts&, const Counts&) = default;
};

struct MagQuality {
    std::uint64_t rows_read = 0;
    std::uint64_t rows_without_field = 0;
    Counts flagged_any;
    std::uint64_t dropped_flagged = 0;
    std::uint64_t dropped_out_of_range = 0;
    std::uint64_t dropped_level_outlier = 0;
    std::uint64_t dropped_spike = 0;
    std::uint64_t dropped_no_position = 0;
    std::uint64_t kept = 0;
    std::uint64_t flagged_but_kept_gradient = 0;
    std::string spike_rule;

    friend bool operator==(const MagQuality&, const MagQuality&) = default;
};

struct MagSample {
    std::optional<double> signal_strength;
    std::optional<double> sensor_depth_or_altitude; // the Depth column, as read
    std::optional<double> sensor_altitude;          // the Altitude column, as read
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> stretch;
    std::size_t reading_index = 0;
    double unix_s = 0.0;
    double field_nt = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    double x_m = 0.0;
    double y_m = 0.0;
    double heading_deg = kSurveyNaN;
    double speed_mps = kSurveyNaN;
    double along_m = 0.0;
    double slow_part_nt = kSurveyNaN;
    double residual_nt = kSurveyNaN;
    double analytic_signal_nt = kSurveyNaN;
    double surface_nt = kSurveyNaN;
    double field_minus_quadratic_nt = kSurveyNaN;
    bool near_line_end = false;
};

// A survey line or an off-line stretch.
struct MagLine {
    std::string name;
    std::uint64_t number = 0;
    std::size_t first_sample = 0;
    std::size_t last_sample = 0;
    double start_time = 0.0;
    double end_time = 0.0;
    double length_m = 0.0;
    double mean_heading_deg = kSurveyNaN;
    std::uint32_t direction_octant = 0;
    std::size_t sample_count = 0;
    double mean_speed_mps = kSurveyNaN;
};

// A (covering, seeing) pair of one direction class.
struct SeenOf {
    std::uint64_t of = 0;
    std::uint64_t seen = 0;

    friend bool operator==(const SeenOf&, const SeenOf&) = default;
};

// One pick of one anomaly on one line or stretch.
struct MagPick {
    std::uint64_t pick = 0;
    std::uint64_t line = 0;
    double unix_s = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    double peak_to_peak_nt = 0.0;
    double max_positive_nt = 0.0;
    double max_negative_nt = 0.0;
    double analytic_peak_nt = 0.0;
    std::optional<double> width_m;
    std::string shape;
    bool near_line_end = false;
    bool off_line = false;
};

// One anomaly: the picks of several passes joined, described by the strongest.
struct MagAnomaly {
    std::uint64_t pick = 0;
    double lat = 0.0;
    double lon = 0.0;
    double peak_to_peak_nt = 0.0;
    double max_positive_nt = 0.0;
    double max_negative_nt = 0.0;
    double analytic_peak_nt = 0.0;
    std::optional<double> width_m;
    std::optional<double> half_width_m;
    std::optional<double> source_distance_est_lo_m;
    std::optional<double> source_distance_est_hi_m;
    std::string shape;
    std::optional<double> sensor_depth_or_altitude;
    std::vector<std::uint64_t> lines;
    std::uint64_t lines_covering = 0;
    std::uint64_t lines_seeing = 0;
    SeenOf reciprocal_seen_of;
    SeenOf same_dir_seen_of;
    SeenOf crossing_seen_of;
    bool near_line_end = false;
    bool off_line = false;
};

struct MagPickResult {
    std::vector<MagAnomaly> anomalies;
    std::vector<MagPick> picks;
    double threshold_nt = kSurveyNaN;
    double chance_rate = kSurveyNaN;
};

// One compared pair of lines at a crossing or repeat.
struct LineTie {
    std::string kind; // "crossing", "reciprocal", "oblique" or "same direction"
    std::uint64_t line_a = 0;
    std::uint64_t line_b = 0;
    std::uint64_t samples = 0;
    double angle_deg = kSurveyNaN;
    double median_time_apart_s = kSurveyNaN;
    double median_field_diff_nt = kSurveyNaN;
    double rms_residual_diff_nt = kSurveyNaN;
};

struct MagSurvey {
    std::optional<std::array<double, 8>> heading_offsets;
    MagQuality quality;
    std::vector<MagSample> samples;
    std::vector<MagLine> lines;
    std::vector<MagLine> stretches;
    std::vector<LineTie> ties;
    std::vector<MagAnomaly> anomalies;
    std::vector<MagPick> line_picks;
    std::vector<MagAnomaly> anomalies_all;
    std::vector<MagPick> line_picks_all;
    std::string position_source_used = "none";
    MagOptions options;
    // The export's columns the survey's texts name.
    MagColumnNames columns;
    nlohmann::json noise;
    nlohmann::json heading_check;
    nlohmann::json ties_summary;
    nlohmann::json spacing;
    nlohmann::json depth_statistics;
    nlohmann::json altitude_statistics;
    std::optional<nlohmann::json> position_difference;
    double reference_lat = 0.0;
    double reference_lon = 0.0;
    double median_spacing_m = kSurveyNaN;
    double dominant_axis_deg = kSurveyNaN;
    double sample_rate_hz = kSurveyNaN;
    double chance_rate = kSurveyNaN;
    double pick_threshold_nt = kSurveyNaN;
    bool names_from_file = false;
};

// A JSON number, or null when it is not finite.
nlohmann::json json_number_or_null(double value);

// Compass octant of a heading: 0 N, 1 NE, ... 7 NW.
std::uint32_t direction_octant(double heading_deg);

// Circular mean of the finite headings, in [0, 360); NaN when none is finite.
double circular_mean_deg(const std::vector<double>& headings);

} // namespace kestrune
