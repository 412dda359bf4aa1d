#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

// The synthetic demo survey: a Garmin UHD side-scan recording generated in memory, identical on
// every call. It stands in for a real file under the names "demo:survey" and
// "demo:survey-downscan".
namespace kestrune {

inline constexpr std::string_view kDemoSurvey = "demo:survey";
inline constexpr std::string_view kDemoSurveyDownscan = "demo:survey-downscan";

// Lawn-mower survey of `leg_count` 300 m legs; three channels with the downscan, else two.
SonarLog synthesize_demo_survey(std::uint64_t leg_count, bool with_downscan);

ChannelInfo demo_channel_info(std::uint32_t channel_id, std::string_view name,
                              std::string_view key);

// Stateless hash draw in [0, 1).
double demo_draw(std::uint64_t stream, std::uint64_t a, std::uint64_t b);
// Five-octave value noise in [0, 0.96875).
double demo_value_noise(double x, double y, std::uint64_t salt);

// One object on the sea bed.
struct DemoTarget {
    double east_m = 0;
    double north_m = 0;
    double half_length_m = 0;
    double half_width_m = 0;
    double angle_rad = 0; // long axis, counter-clockwise from east
    double height_m = 0;
};

// The wreck, then the 40 boulders.
const std::vector<DemoTarget>& demo_targets();

} // namespace kestrune
