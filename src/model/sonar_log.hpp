#pragma once

#include "model/garmin_header.hpp"
#include "model/sample_list.hpp"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Floor 1, the model: records, errors, numbers, text, time, geodesy and the diagnostics sink.
// The common recording model every sonar reader returns.
namespace kestrune {

// One ping of one channel.
struct SonarPing {
    std::string encoding;              // how the samples were stored (reader's label)
    SampleList samples;                // nearest range first unless the reader says otherwise
    std::optional<float> water_temp_c; // degrees Celsius
    std::optional<float> heading_deg;  // 0..360
    std::optional<float> pitch_deg;
    std::optional<float> roll_deg;
    std::optional<std::uint32_t> gain_index;
    std::optional<float> gain_db;
    std::optional<float> range_m;          // slant range covered by the samples
    std::optional<float> sample_spacing_m; // metres per sample
    std::uint64_t record_offset = 0;
    std::uint64_t time_ms = 0;
    double latitude = 0.0; // 0, 0 = no fix
    double longitude = 0.0;
    std::uint64_t sample_count = 0;
    std::uint64_t sample_offset = 0;
    std::uint64_t sample_bytes = 0;
    std::uint32_t sequence = 0;
    float depth_m = 0.0F; // 0 = unknown
    float depth_ft = 0.0F;
    float altitude_m = 0.0F; // 0 = unknown
    float aux_value = 0.0F;
    std::uint32_t channel_id = 0;
    std::optional<std::uint8_t> beam_side; // 2 port wing, 3 starboard wing
    // Speed over ground as the recording gives it, metres per second; absent when the format
    // records none or the value is no speed (see recorded_speed_ms).
    std::optional<float> speed_ms;

    friend bool operator==(const SonarPing&, const SonarPing&) = default;
};

// A ping has a position fix when both coordinates are finite and not both exactly 0 (a ping
// on the equator or on the prime meridian alone still has one).
inline bool ping_has_fix(const SonarPing& ping) {
    return std::isfinite(ping.latitude) && std::isfinite(ping.longitude) &&
           !(ping.latitude == 0.0 && ping.longitude == 0.0);
}

inline constexpr float kFeetPerMetre = 3.28084F;
inline constexpr std::uint8_t kBeamSidePort = 2;
inline constexpr std::uint8_t kBeamSideStarboard = 3;

inline constexpr double kMetresPerSecondPerKnot = 1852.0 / 3600.0;
// No boat that records sonar goes this fast: a larger recorded speed is a damaged value.
inline constexpr float kMaxSpeedOverGroundMs = 50.0F;

// A recorded speed over ground in metres per second: none when the value is not finite,
// negative or above kMaxSpeedOverGroundMs.
inline std::optional<float> recorded_speed_ms(double metres_per_second) {
    if (!(metres_per_second >= 0.0 &&
          metres_per_second <= static_cast<double>(kMaxSpeedOverGroundMs))) {
        return std::nullopt;
    }
    return static_cast<float>(metres_per_second);
}
// The same for a speed recorded in knots.
inline std::optional<float> recorded_speed_from_knots(double knots) {
    return recorded_speed_ms(knots * kMetresPerSecondPerKnot);
}

struct ChannelInfo {
    std::string name;
    std::optional<std::string> key; // port_sidescan, starboard_sidescan, chirp_downscan, ...
    std::optional<std::string> generation;
    std::uint32_t channel_id = 0;
    std::uint8_t kind = 1;

    friend bool operator==(const ChannelInfo&, const ChannelInfo&) = default;
};

inline constexpr std::uint8_t kNotGarmin = 255;

// The sonar formats the readers know; each has one row in the format table, which gives its
// display name and what follows from the format (readers/input_formats.hpp).
enum class SonarFormat : std::uint8_t {
    GarminRsd = 0,
    LowranceSl2 = 1,
    LowranceSl3 = 2,
    Humminbird = 3,
    Xtf = 4,
    Jsf = 5,
    Dvs = 6,
    StarFish = 7,
    Imagenex = 8,
    Cerulean = 9,
    Unknown = 10,
};

struct SonarLog {
    std::optional<GarminFileHeader> garmin_header;
    // The format the file's content showed, set by the format dispatcher; Unknown for a log made
    // another way. What follows from it is in the format's row (readers/input_formats.hpp).
    SonarFormat format = SonarFormat::Unknown;
    std::vector<ChannelInfo> channels;
    std::vector<std::string> unknown_channels;
    std::vector<std::string> notes;
    std::vector<SonarPing> pings; // file order
    std::optional<std::string> error;
    std::optional<std::uint32_t> firmware_version;
    std::uint64_t records_parsed = 0;
    std::uint64_t resync_count = 0;
    std::uint64_t skipped_bytes = 0;
    std::map<std::uint32_t, std::uint64_t> pings_per_channel;
    std::map<std::uint32_t, std::map<std::uint32_t, std::uint64_t>> field_value_counts;
    std::map<std::uint32_t, std::vector<std::uint32_t>> field_values;
    std::uint64_t checksum_mismatches = 0;
    std::uint8_t generation = kNotGarmin; // 0 gen1, 1 uhd, 2 uhd2, 3 unknown, 255 not Garmin
    // Why the recording's positions are no latitude and longitude, when the reader knows: "its
    // navigation is in projected metres (NavUnits 0)".
    std::optional<std::string> positions_not_geographic;

    // The Garmin hardware generation code, none for other formats.
    std::optional<std::uint8_t> hardware_generation() const {
        if (generation == kNotGarmin) {
            return std::nullopt;
        }
        return generation;
    }

    friend bool operator==(const SonarLog&, const SonarLog&) = default;
};

// What a quick look at the file found. The Garmin probe fills every member; other formats
// only `summary` and `file_size`.
struct ProbeReport {
    std::optional<std::uint64_t> magic_offset;
    std::optional<std::uint64_t> estimated_records;
    std::vector<std::uint32_t> body_field_ids;
    std::vector<std::uint32_t> channel_hints;
    std::string summary;
    std::optional<std::string> magic_text;
    std::optional<std::string> first_channel_name;
    std::optional<std::uint32_t> first_channel_id;
    std::uint64_t file_size = 0;
    std::uint8_t header_crc_ok = 0;
    std::uint8_t body_crc_ok = 0;

    friend bool operator==(const ProbeReport&, const ProbeReport&) = default;
};

struct OpenedSonarLog {
    ProbeReport probe;
    SonarLog log;
    SonarFormat format = SonarFormat::Unknown;
};

// The number of a ping's samples that lie within its recorded range.
std::uint64_t usable_sample_count(const SonarPing& ping);

// The empty log of an unrecognised file: "Unrecognised file format: <file name>".
// A copy of the log whose pings are copied side by side on the worker pool: a large
// recording's samples take one thread tens of milliseconds to copy.
SonarLog copied_sonar_log(const SonarLog& log);

SonarLog unknown_format_log(const std::filesystem::path& path);
// The empty log with the given failure text.
SonarLog empty_log_with_error(std::string error);

// True when a latitude/longitude pair is a usable position for a reader to store: both finite
// and inside +-90 / +-180. Readers store 0, 0 for anything else.
bool is_valid_position(double latitude, double longitude);

// Why no ping of the recording can be placed on the earth (none has a fix): the reader's reason
// when it gave one, else "no ping carries a latitude and longitude". None when some ping can.
std::optional<std::string> missing_positions_reason(const SonarLog& log);

// The pings of each channel, ascending channel id, file order within a channel.
using PingsByChannel = std::map<std::uint32_t, std::vector<const SonarPing*>>;
PingsByChannel group_channels_by_id(const SonarLog& log);

} // namespace kestrune
