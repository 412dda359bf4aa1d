#pragma once

#include "nav/nmea_live/live_channel.hpp"
#include "nav/nmea_live/live_config.hpp"
#include "nav/nmea_live/live_state.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// The status record of a live session that the page polls, and how one source's row of it is
// built.
namespace kestrune {

// A latest value with its age in seconds when the status was built.
template <class Value> struct LiveReading {
    Value value{};
    double age_s = 0.0;
    friend bool operator==(const LiveReading&, const LiveReading&) = default;
};

struct LiveSourceStatus {
    std::string label; // as given in the request
    std::string description;
    bool connected = false;
    std::uint64_t lines = 0;
    double lines_per_s = 0.0;
    std::optional<double> last_line_age_s;
    std::uint64_t checksum_failures = 0;
    std::uint64_t bytes = 0;
    std::uint64_t reconnects = 0;
    std::uint64_t dropped_chunks = 0;
    std::string last_error; // empty when none
    std::uint64_t kernel_dropped_datagrams = 0;
    std::uint64_t other_lines_dropped = 0;
    std::uint64_t ceiling_lines_dropped = 0;
    friend bool operator==(const LiveSourceStatus&, const LiveSourceStatus&) = default;
};

struct LiveStatus {
    bool running = false;
    double elapsed_s = 0.0;
    std::vector<LiveSourceStatus> sources;
    std::optional<LiveReading<LiveFix>> fix;
    std::optional<LiveReading<double>> heading_true_deg;
    std::optional<LiveReading<double>> heading_magnetic_deg;
    std::optional<LiveReading<double>> speed_kn;
    std::optional<LiveReading<double>> course_deg;
    std::optional<LiveReading<double>> depth_m;
    std::optional<LiveReading<double>> temp_c;
    std::optional<LiveReading<double>> mag_nt;
    bool mag_auto_detected = false;
    double track_length_m = 0.0;
    std::vector<std::array<double, 2>> track; // [lon, lat]
    std::filesystem::path session_file;
    std::uint64_t session_bytes = 0;
    std::uint64_t session_records = 0;
    std::uint64_t write_errors = 0;
    std::uint64_t overflow_lines = 0;
    nlohmann::json decoder;       // the decoder summary, null before its first publication
    std::string last_error;       // why the session stopped by itself; empty when it did not
    std::uint64_t lines_lost = 0; // received lines that are not in the session file
    std::optional<std::uint64_t> disk_free_bytes; // on the disk of the session file
    std::uint64_t disk_floor_bytes = 0;           // the session stops below this
    friend bool operator==(const LiveStatus&, const LiveStatus&) = default;
};

// What the status needs of one source of a session.
struct LiveSourceEntry {
    std::string label; // as given
    SourceKind kind;
    std::shared_ptr<SourceHealth> health;
};

// "serial COM3 @ 4800", "UDP port 10110 on every interface", "UDP port 10110 on 127.0.0.1",
// "TCP host:2000".
std::string describe_source(const SourceKind& kind);

// One source's row: its health figures and the line figures of its trimmed label. The state
// is locked by the caller; the health lock is taken inside it.
LiveSourceStatus build_source_status(const LiveSourceEntry& entry, const LiveState& state,
                                     LiveInstant now);

// The values of the state with their ages; the caller adds running, elapsed time, sources
// and the session file figures.
LiveStatus live_state_status(const LiveState& state, LiveInstant now);

LiveStatus copy_live_status(const LiveStatus& status);

} // namespace kestrune
