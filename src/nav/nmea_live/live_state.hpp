#pragma once

#include "nav/feed_classifier.hpp"
#include "nav/session_record.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The latest values of a live session as its consumer applies them, and the per-source line
// figures; read by the status.
namespace kestrune {

using LiveInstant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kLiveTrackFull = 4000;

struct LiveValue {
    double value = 0.0;
    LiveInstant received_at;
};

// A position fix as the status shows it.
struct LiveFix {
    double lat = 0.0;
    double lon = 0.0;
    std::string time_utc; // the UTC time, or only its time of day while no date is known
    std::optional<std::uint8_t> quality;
    std::optional<std::uint8_t> sats;
    std::optional<float> hdop;
    friend bool operator==(const LiveFix&, const LiveFix&) = default;
};

struct LiveFixState {
    LiveFix value;
    LiveInstant received_at;
};

struct TrackAnchor {
    double lat = 0.0;
    double lon = 0.0;
    double time = 0.0; // the observation's Unix seconds
};

struct SourceLineStats {
    std::uint64_t lines = 0;
    std::uint64_t checksum_failures = 0;
    // Lines neither NMEA nor magnetometer that were over the source's allowance: not written.
    std::uint64_t other_lines_dropped = 0;
    // Lines over what one source may write of all its lines: not written.
    std::uint64_t ceiling_lines_dropped = 0;
    std::optional<LiveInstant> last_line_at;
    double lines_per_s = 0.0;
    std::deque<std::pair<LiveInstant, std::uint64_t>> rate_window; // one sample per tick
};

struct LiveState {
    std::optional<LiveFixState> fix;
    std::optional<LiveValue> heading_true;
    std::optional<LiveValue> heading_magnetic;
    std::optional<LiveValue> speed_kn;
    std::optional<LiveValue> course_deg;
    std::optional<LiveValue> depth_m;
    std::optional<LiveValue> temp_c;
    std::optional<LiveValue> mag_nt;
    bool mag_auto_detected = false;
    std::optional<TrackAnchor> track_anchor;
    double track_length_m = 0.0;
    std::vector<std::array<double, 2>> track; // [lon, lat], oldest first
    double track_spacing_m = 0.5;
    std::map<std::string, SourceLineStats> line_stats; // by trimmed label
    nlohmann::json decoder_summary;                    // null until the first tick
    std::uint64_t overflow_lines = 0;
    std::string session_error; // why the session stopped by itself; empty while it records
};

struct SharedLiveState {
    std::mutex mutex;
    LiveState state;
};

// Counts one line for its source (the label is already trimmed) and a bad NMEA checksum.
void ingest_live_line(LiveState& state, const SessionLine& line, LiveInstant now);
// `date_known`: the feed has given a date, so that the fixes' times are on their day; without
// one a fix shows its time of day alone ("12:34:56.789Z").
void apply_live_observations(LiveState& state, std::span<const FeedObservation> observations,
                             LiveInstant now, bool date_known = true);
// Line rates over the last 5 s, one sample per tick.
void update_line_rates(LiveState& state, LiveInstant now);

} // namespace kestrune
