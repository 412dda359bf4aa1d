#pragma once

#include "model/sonar_log.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The headline figures of a recording that both the survey report and the survey viewer show.
// They are computed here once, so the two pages cannot disagree.
namespace kestrune {

// One side of the survey: a side-scan wing, or the channel standing in for them.
struct SurveySide {
    std::string name;                    // "port", "starboard" or "channel <id>"
    std::vector<const SonarPing*> pings; // file order
    std::uint32_t channel = 0;
    // The depth at each ping where it is taken from other channels (borrowed_depths_m); empty
    // when the pings' own depths stand.
    std::vector<float> borrowed_depths_m;
};

// Port then starboard when the log has pings of them, else the busiest channel (ties to the
// highest id); none without per-channel counts. The first side is the reference side.
std::vector<SurveySide> survey_sides(const SonarLog& log, std::optional<std::uint32_t> port,
                                     std::optional<std::uint32_t> starboard);

// A depth below 0.1 m, or one that is not finite, is no recorded depth.
inline bool records_depth(const SonarPing& ping) {
    return std::isfinite(ping.depth_m) && ping.depth_m > 0.1F;
}

// A depth recorded on another channel stands for a ping's when it was taken this close in time.
inline constexpr std::uint64_t kDepthMatchMs = 2000;

// Not every channel records the depth: the side-scan frames of a Lowrance log carry 0 beside the
// Primary channel that records it. For pings none of which records a depth, the depth another
// channel of the log recorded nearest in time to each (0 where none lies within kDepthMatchMs);
// empty when some of the pings record one themselves, or no ping of the log does.
std::vector<float> borrowed_depths_m(const SonarLog& log, std::span<const SonarPing* const> pings);

// The depth at ping i of a side: the borrowed one where the side has them, else the ping's own.
float side_depth_m(const SurveySide& side, std::size_t i);

struct TimedSpeed {
    double t = 0.0; // seconds
    double speed = 0.0;
};

// Speeds between valid fixes at least `min_interval_s` apart; a repeated position is no new fix
// and speeds of 30 m/s or more are dropped. Each sample is timed at the end of its interval.
std::vector<TimedSpeed> track_speed_samples(std::span<const SonarPing* const> pings,
                                            double min_interval_s = 1.0);

// GPS positions wander by metres from fix to fix: over a second that reads as knots of speed.
// The survey's speeds are measured over this long an interval, or over the whole track when it
// is shorter.
inline constexpr double kSpeedWindowS = 20.0;

// What the survey's speed figures are taken from.
enum class SpeedBasis : std::uint8_t {
    None,      // no speed at all
    Recorded,  // the speed over ground the recording carries
    Positions, // positions kSpeedWindowS apart (or the whole track)
};
// "recorded", "positions" or "none": the basis as the report record names it.
const char* speed_basis_key(SpeedBasis basis);

struct SurveySpeeds {
    std::vector<TimedSpeed> samples;
    double window_s = 0.0; // positions: the interval they are measured over; 0 otherwise
    SpeedBasis basis = SpeedBasis::None;
};

// The speeds from positions at least kSpeedWindowS apart, or end to end on a shorter track.
SurveySpeeds position_speed_samples(std::span<const SonarPing* const> pings);

// The recorded speeds over ground of the pings that have a fix, one a ping, timed at the ping;
// a value that is no speed (recorded_speed_ms) is left out. Where no ping has a fix (navigation
// the program cannot place) the speed of every ping counts: the recorder still measured it.
std::vector<TimedSpeed> recorded_speed_samples(std::span<const SonarPing* const> pings);

// A recording's own speed stands for its track when at least this share of the pings with a
// fix carry one and not every one of them is 0 (a recorder without a speed leaves zeros).
inline constexpr double kRecordedSpeedShare = 0.5;

// The recorded speeds where they stand for the track, otherwise the speeds from positions.
SurveySpeeds survey_speed_samples(std::span<const SonarPing* const> pings);

// The mean over time of the speeds, each interval between two samples weighted by its length
// (the trapezoid rule, in time order): pings come faster on a short range than on a long one,
// and a mean per sample would weigh a stretch by how often it was pinged. A pause longer than
// kSpeedWindowS between two samples counts for nothing. The plain mean when no interval
// counts; 0 without samples.
double time_weighted_mean_speed(std::span<const TimedSpeed> samples);

// Element round((n - 1) q) of a sorted list; the list must not be empty.
double order_statistic(std::span<const double> sorted, double q);

struct SurveyFigures {
    std::uint64_t pings_total = 0; // every ping of the recording, all channels
    std::uint64_t channels = 0;    // channels with pings
    std::string format;            // the name users know the format by
    double duration_s = 0.0;       // the reference side's timestamp span
    bool has_clock_time = false;
    double distance_m = 0.0; // along the fixes, position jumps of 100 m or more left out
    double swath_m = 0.0;    // side-scan wings only; 0 without
    double area_km2 = 0.0;
    // The time-weighted mean of the recorded speeds when they are the basis (track length adds
    // up GPS wander, and over a short recording that reads as more than the boat's speed),
    // else distance / duration.
    double speed_mean_ms = 0.0;
    double speed_median_ms = 0.0;
    double speed_p95_ms = 0.0;
    double speed_max_ms = 0.0;
    // What the mean (when recorded), median, 95th percentile and maximum are taken from, and
    // for positions the interval the order statistics are measured over (0 for the others).
    SpeedBasis speed_basis = SpeedBasis::None;
    double speed_window_s = 0.0;
    // The reference side's depths above 0.1 m (side_depth_m); none when it has no such depth.
    std::optional<double> depth_min_m;
    std::optional<double> depth_median_m;
    std::optional<double> depth_max_m;
    // Why no ping can be placed on the earth (missing_positions_reason); the track length, area
    // and a speed from positions are then unknown rather than 0.
    std::optional<std::string> no_positions;
};

// The format is named as the recording's own format says.
SurveyFigures survey_figures(const SonarLog& log, std::span<const SurveySide> sides);

} // namespace kestrune
