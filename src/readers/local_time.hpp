#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

// Local clock times of a zone of the IANA database (the system tzdata) and their UTC instants.
namespace kestrune {

using TimeZone = date::time_zone;

// The zone of the system time-zone database with this name; none when there is no such zone.
const TimeZone* find_time_zone(std::string_view name);

// The UTC instant (Unix milliseconds) of a local calendar date and time of day in `zone`.
// None when the date does not exist or the seconds exceed 86399. A repeated local time gives
// the earlier instant; a skipped one is read with the offset in force one hour before it.
std::optional<std::int64_t> local_to_utc_ms(const TimeZone& zone, std::int32_t year,
                                            std::int32_t month, std::int32_t day,
                                            std::uint32_t seconds_of_day);

// "UTC", "UTC+2", "UTC-3:30", "UTC+0:30": the zone's total offset at a UTC instant.
std::string utc_offset_label(const TimeZone& zone, std::int64_t utc_ms);

} // namespace kestrune
