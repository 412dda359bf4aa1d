#pragma once

#include "model/json_writer.hpp"
#include "model/sonar_log.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The structure of a survey track recovered from its position fixes: straight passes joined by
// turns, long passes cut into pieces of about a given length.
namespace kestrune {

// One position fix of the track.
struct TrackFix {
    std::uint64_t time_ms = 0;
    double longitude = 0.0;
    double latitude = 0.0;
    double distance_m = 0.0; // cumulative along the track from the first fix

    friend bool operator==(const TrackFix&, const TrackFix&) = default;
};

// A pass or a turn of the track. Consumers find its pings by time.
struct TrackSegment {
    std::uint64_t index = 0; // 1-based position in the list, passes and turns together
    std::string kind;        // "pass" or "turn"
    std::string name;        // "Pass 3", "Pass 2b", "Turn 1"
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    double length_m = 0.0;
    double heading_deg = 0.0;      // first fix to last fix, [0, 360)
    std::array<double, 2> start{}; // [longitude, latitude] of the first fix
    std::array<double, 2> end{};   // [longitude, latitude] of the last fix

    friend bool operator==(const TrackSegment&, const TrackSegment&) = default;
};

// Compass bearing from a to b in [0, 360), on an equirectangular approximation.
double track_bearing_deg(double lon_a, double lat_a, double lon_b, double lat_b);

// The fixes of the pings, sorted by time; of equal times only the first in file order stays.
std::vector<TrackFix> track_fixes(std::span<const SonarPing> pings);

// Whether the track turns at fix i: the bearing over the stretch behind it (from 2L back to
// L/2 back) and the one ahead of it (L/2 to 2L ahead) differ by more than 35 degrees. A fix
// whose stretches are shorter than L/2 is straight.
bool classify_turn_fix(std::span<const TrackFix> fixes, std::size_t i, double look_m);

// classify_turn_fix for the fixes [begin, end).
std::vector<bool> turn_flags(std::span<const TrackFix> fixes, double look_m, std::size_t begin,
                             std::size_t end);

// A tenth of the track's length, limited to 600 .. 3000 m.
double default_segment_length(const SonarLog& log);

// The passes and turns of the track in order; a segment length of 0 or less (or not a number)
// cuts no pass. Empty for fewer than 20 fixes or a track shorter than 5 m.
std::vector<TrackSegment> split_passes(const SonarLog& log, double segment_length_m);

// The segment as a JSON object: index, kind, name, startMs, endMs, lengthM, headingDeg, start,
// end.
void serialize_track_segment(JsonWriter& writer, const TrackSegment& segment);

} // namespace kestrune
