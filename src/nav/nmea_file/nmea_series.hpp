#pragma once

#include "nav/feed.hpp"
#include "nav/feed_classifier.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <vector>

// The time-ordered series of a decoded text feed (positions, headings, motion, depth, water
// temperature, magnetometer readings), the few operations its products need on them, and the
// summary record of the feed.
namespace kestrune {

// Longest time between two fixes across which a position is interpolated.
inline constexpr double kMaxInterpolationGapS = 60.0;
// Window of the magnetometer's running median.
inline constexpr double kMagMedianWindowS = 30.0;

struct FixPoint {
    double time = 0.0; // Unix seconds
    double lat = 0.0;
    double lon = 0.0;
    std::optional<std::uint8_t> quality;
    std::optional<std::uint8_t> satellites;
    std::optional<float> hdop;

    friend bool operator==(const FixPoint&, const FixPoint&) = default;
};

struct TimedValue {
    double time = 0.0;
    double value = 0.0;

    friend bool operator==(const TimedValue&, const TimedValue&) = default;
};

struct MotionPoint {
    double time = 0.0;
    std::optional<double> speed_kn;
    std::optional<double> course_deg;

    friend bool operator==(const MotionPoint&, const MotionPoint&) = default;
};

struct MagPoint {
    double time = 0.0;
    double field_nt = 0.0;
    std::optional<double> signal;
    std::optional<double> depth_m;
    std::optional<double> altitude_m;
    bool auto_detected = false; // read through a rule the decoder found by itself
};

// Every list in ascending time, equal times in input order.
struct NmeaSeries {
    std::vector<FixPoint> fixes; // one per instant: fixes within 10 ms are merged
    std::vector<TimedValue> heading_true;
    std::vector<TimedValue> heading_magnetic;
    std::vector<MotionPoint> motion;
    std::vector<TimedValue> depth; // metres, as the sounder reports it
    std::vector<TimedValue> water_temp;
    std::vector<MagPoint> mag;
    double max_interpolation_gap_s = kMaxInterpolationGapS;
    std::uint64_t observation_count = 0; // of every kind
};

// Indexes of the observations in ascending time, equal times in input order. A time that is
// not a number sorts first, so the order is total.
std::vector<std::size_t> observation_time_order(std::span<const FeedObservation> observations);

NmeaSeries build_nmea_series(std::span<const FeedObservation> observations, double max_gap_s);

enum class PositionBasis : std::uint8_t { Fix, Interpolated };

// "fix", "interpolated".
std::string_view position_basis_text(PositionBasis basis);

struct PositionAtTime {
    double lat = 0.0;
    double lon = 0.0;
    PositionBasis basis = PositionBasis::Fix;
};

// The fix at t (within 5 ms before it), or the position interpolated between the fixes around
// t when they are at most the series' gap apart; nothing before the first or after the last
// fix. Interpolation takes the short way across longitude 180.
std::optional<PositionAtTime> position_at_time(const NmeaSeries& series, double t);

// Each magnetometer reading less the median of the readings within window_s / 2 of it (both
// ends included), in the order of `mag`.
std::vector<double> running_median_difference(const NmeaSeries& series, double window_s);

// The track as [lon, lat] points, cut where two fixes are more than 120 s apart; pieces of one
// point are dropped.
using TrackSegment = std::vector<std::array<double, 2>>;
std::vector<TrackSegment> split_track_segments(std::span<const FixPoint> fixes);

// The haversine sum over consecutive fixes, gaps included; 0 with fewer than two.
double track_length_m(std::span<const FixPoint> fixes);

// The record written as nmea_summary.json: counts, checksum results, rejected lines, the time
// span, the track length, value ranges and what such a feed can carry. Object members are in
// byte order of their names.
nlohmann::json build_nmea_summary(const std::filesystem::path& input_path,
                                  const FeedDecoder& decoder, const NmeaSeries& series);

} // namespace kestrune
