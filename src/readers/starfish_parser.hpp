#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The StarFish side-scan log (.logdoc): settings block, record stream with resynchronisation,
// port and starboard pings with their clock, navigation and bottom depth.
namespace kestrune {

struct StarFishSetting {
    std::string key;        // the key path without its leading backslashes
    std::string value_name; // for example "Distance"
    std::variant<std::string, std::uint32_t> value;

    friend bool operator==(const StarFishSetting&, const StarFishSetting&) = default;
};

struct StarFishSettings {
    std::vector<StarFishSetting> entries; // file order
    std::uint64_t end_offset = 0;         // where parsing stopped
};

// One accepted record of the stream.
struct StarFishRecord {
    std::uint64_t record_offset = 0; // first sync byte
    std::int64_t pc_time_ms = 0;     // the recording computer's clock, its local time
    std::uint64_t payload_offset = 0;
    std::uint64_t payload_length = 0;
    std::uint8_t record_type = 0;

    friend bool operator==(const StarFishRecord&, const StarFishRecord&) = default;
};

struct StarFishRejection {
    bool bad_check_byte = false; // every field passed but the check byte
};

using StarFishHeaderTest = std::variant<StarFishRecord, StarFishRejection>;

// One kept channel block of a ping record.
struct StarFishChannelBlock {
    std::uint64_t sample_offset = 0; // within the payload
    std::uint32_t block_index = 0;   // 0 port, 1 starboard
    float range_m = 0.0F;            // after the settings fallback
    std::uint64_t sample_count = 0;
};

// A time series in corrected milliseconds, in file order.
using StarFishSeries = std::vector<std::pair<std::int64_t, double>>;

struct StarFishNavigation {
    std::int64_t correction_ms = 0; // PC time + correction = UTC
    std::optional<std::string> clock_note;
    StarFishSeries latitude;
    StarFishSeries longitude;
    StarFishSeries heading;
};

inline constexpr std::string_view kStarFishMagic = "StarfishScanlineLog";

// The log's own name at the start of the file: "StarfishScanlineLog".
bool sniff_starfish(const FileHead& head);
SonarLog read_starfish_file(const std::filesystem::path& path);
SonarLog read_starfish(ByteSpan bytes);
SonarLog starfish_error_log(std::string error);

StarFishSettings parse_starfish_settings(ByteSpan bytes, std::uint64_t start);
std::optional<std::uint32_t> starfish_setting_u32(std::span<const StarFishSetting> settings,
                                                  std::string_view key,
                                                  std::string_view value_name);
std::optional<double> starfish_setting_f64(std::span<const StarFishSetting> settings,
                                           std::string_view key, std::string_view value_name);

StarFishHeaderTest parse_starfish_record_header(ByteSpan bytes, std::uint64_t offset);

// The median of the 32 bytes at positions 24 to 55 of a ping's samples (at least 56 bytes).
std::uint8_t starfish_noise_level(std::span<const std::uint8_t> samples);

// The clock correction, its note and the position and heading series from the text, heading
// and UTM records.
StarFishNavigation starfish_navigation(ByteSpan bytes, std::span<const StarFishRecord> records,
                                       std::span<const StarFishSetting> settings);

// A ddmm.mmm / dddmm.mmm coordinate of a StarFish NMEA text record with its hemisphere letter,
// in signed degrees (degree_digits 2 or 3).
std::optional<double> parse_starfish_coordinate(std::string_view text, std::string_view hemisphere,
                                                std::size_t degree_digits);

// The value of a series at time t: the nearest end within 10 s outside it, the nearer entry
// across gaps over 30 s, else linear (or the shorter way round for angles).
std::optional<double> interpolate_starfish_series(const StarFishSeries& series, std::int64_t t,
                                                  bool angular);

// Channel 0 is the port wing, any other the starboard wing.
std::vector<ChannelInfo> starfish_channel_catalog(std::span<const std::uint32_t> ids);

} // namespace kestrune
