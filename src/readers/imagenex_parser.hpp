#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Imagenex SportScan .81S files: a plain sequence of ping records with the PC clock, the GPS
// position as text and one or two sides of 7-bit echoes.
namespace kestrune {

// What the record test learns about a record that starts at a given offset.
struct Imagenex81sRecord {
    std::uint64_t length = 0;     // distance to the next record
    std::uint64_t echo_count = 0; // echo bytes, both sides
    char version = 'H';           // 'G' (version 6) or 'H' (version 7)
    std::uint8_t side_mask = 0;   // 1 starboard, 2 port, 3 both (interleaved)
    std::uint8_t range_m = 0;     // slant range of each side's echoes

    friend bool operator==(const Imagenex81sRecord&, const Imagenex81sRecord&) = default;
};

// The record at `offset` of `file`, or none when no valid record starts there.
std::optional<Imagenex81sRecord> check_81s_record(ByteSpan file, std::uint64_t offset);

struct Imagenex81sDate {
    std::int32_t year = 0;
    std::int32_t month = 0; // 1..12
    std::int32_t day = 0;   // 1..31, not checked against the month's length

    friend bool operator==(const Imagenex81sDate&, const Imagenex81sDate&) = default;
};

// The 12-byte date field ("07-JUN-2021", NUL-padded).
std::optional<Imagenex81sDate> parse_81s_date(ByteSpan field);
// A record at the start of the file: "81S", a record size of 113 to 8192 and a known version
// (big-endian), then a valid date.
bool sniff_81s(const FileHead& head);
// "Imagenex Port" for the port id, "Imagenex Starboard" for any other, ascending.
std::vector<ChannelInfo> imagenex_channel_catalog(std::span<const std::uint32_t> ids);
// The 9-byte time field ("14:05:09"): seconds since midnight.
std::optional<std::int32_t> parse_81s_time(ByteSpan field);
// A 12-byte latitude or longitude field ("41.26.5930N"): signed decimal degrees, north and
// east positive, magnitude above 0 and at most `limit`.
std::optional<double> parse_81s_coordinate(ByteSpan field, double limit);
// True when the day or the year text of a date holds a byte outside '0'..'9'.
bool has_non_digit(std::string_view day, std::string_view year);

struct ImagenexFix {
    double latitude = 0.0;
    double longitude = 0.0;

    friend bool operator==(const ImagenexFix&, const ImagenexFix&) = default;
};

struct ImagenexClock {
    Imagenex81sDate date;
    std::int32_t seconds_of_day = 0;

    friend bool operator==(const ImagenexClock&, const ImagenexClock&) = default;
};

// The summary of one accepted record.
struct ImagenexRecordInfo {
    std::optional<ImagenexFix> fix; // both coordinate fields readable
    bool heading_valid = false;
    float heading_deg = 0.0F;
    std::uint64_t record_offset = 0;
    std::uint64_t length = 0;
    std::uint64_t echo_count = 0;
    std::uint8_t side_mask = 0;
    std::uint8_t range_m = 0;
    bool version7 = false;
    std::optional<ImagenexClock> clock; // date and time both readable
    std::uint32_t ping_period_ms = 0;
    float aux_byte = 0.0F;
    float aux_offset = 0.0F;
    bool high_frequency = false;
};

// The record summary of an accepted record at `offset`.
ImagenexRecordInfo imagenex_record_info(ByteSpan file, std::uint64_t offset,
                                        const Imagenex81sRecord& record);

// The IANA zone name at a position (latitude, longitude in degrees), or none.
using TimeZoneLookup = std::function<std::optional<std::string>(double latitude, double longitude)>;

// The lookup over the zone-boundary data built into the program.
TimeZoneLookup embedded_time_zone_lookup();

// One time per record from optional clock times (ms) and ping periods: gaps take the time
// before them, records sharing one time are spread evenly over the following second, and
// without any clock the times are the running sum of the periods.
std::vector<std::int64_t> spread_clock_times(std::span<const std::optional<std::int64_t>> times,
                                             std::span<const std::uint32_t> periods);

struct ImagenexTimesAndFixes {
    std::vector<std::int64_t> times_ms;            // one per record, never below 0
    std::vector<std::optional<ImagenexFix>> fixes; // one per record
    std::optional<std::string> zone;               // the zone the clock was read in
    std::uint64_t rejected_records = 0;            // records whose fix failed the check
    std::vector<std::string> notes;
};

// Times (local clock to UTC when a zone is found at the first position), checked and bridged
// positions, and the notes about both, for the accepted records in file order.
ImagenexTimesAndFixes imagenex_times_and_fixes(std::span<const ImagenexRecordInfo> records,
                                               const TimeZoneLookup& lookup);

// The whole reader over a file's bytes.
SonarLog read_imagenex(ByteSpan bytes, const TimeZoneLookup& lookup);
SonarLog read_imagenex(ByteSpan bytes);

// Reads the file whole, then `read_imagenex`.
SonarLog read_imagenex_file(const std::filesystem::path& path, const TimeZoneLookup& lookup);
SonarLog read_imagenex_file(const std::filesystem::path& path);

// The log of a failed read, with the error text.
SonarLog imagenex_error_log(std::string error);

} // namespace kestrune
