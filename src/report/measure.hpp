#pragma once

#include "model/sonar_log.hpp"
#include "readers/input_formats.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// Per-ping quantities of the report's Measure tab: the sensor height above the bottom with its
// uncertainty, and the motion along the track. Pure functions; empty input gives empty output.
namespace kestrune {

// The height source of the recording's format, as the report names it: "first_return",
// "altimeter" or "depth_sounder".
std::string_view default_height_source(SonarFormat format);
std::string_view height_source_text(HeightSource source);

struct HeightUncertainty {
    bool stable = false;
    double sigma = 0.0; // metres; NaN when undefined
};

// Uncertainty of heights[index] from the heights of the 31-ping window around it; heights of 0
// or less are no height.
HeightUncertainty height_uncertainty(std::span<const double> heights, std::size_t index,
                                     std::string_view source);

// One per ping of the input, in input order.
struct PingTrack {
    std::vector<double> t; // seconds from the reference time
    std::vector<double> lat;
    std::vector<double> lon;
    std::vector<double> s;     // metres along the track from the earliest ping
    std::vector<double> speed; // metres per second
    std::vector<double> u;     // relative uncertainty of s
    std::vector<double> crs;   // degrees clockwise from north, NaN when unknown
    bool has_positions = false;
    // The speed (and so s and u) is the recording's own speed over ground, where it stands for
    // the track as it does for the survey's figures; otherwise it comes from the fixes.
    bool recorded_speed = false;
};

struct FixTableEntry {
    double t = 0.0; // seconds
    double lat = 0.0;
    double lon = 0.0;
};

struct SpeedSample {
    double t = 0.0; // seconds
    double speed = 0.0;
};

struct LatLonPair {
    double lat = 0.0;
    double lon = 0.0;
};

PingTrack measure_ping_track(std::span<const SonarPing* const> pings, std::uint64_t reference_ms);

// Position on the fix table (strictly increasing times) at time t, held at the ends.
LatLonPair interpolate_fix_position(std::span<const FixTableEntry> fixes, double t);

std::vector<SpeedSample> fix_speed_samples(std::span<const FixTableEntry> fixes);

} // namespace kestrune
