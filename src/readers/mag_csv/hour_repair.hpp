#pragma once

#include "readers/mag_csv/records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Logs re-saved by a spreadsheet can lose the hours of their time column (07:31.2). Such a log
// is read as minutes:seconds and its hours are rebuilt afterwards from the sequence of readings:
// the hour advances each time the minutes:seconds fall back, starting from the banner's hour
// when the banner agrees with the data.
namespace kestrune {

inline constexpr std::size_t kHourlessSampleCells = 50;

inline constexpr std::string_view kTimeRepairNote =
    "time column had no hours (Excel re-save); hours reconstructed from sequence";
inline constexpr std::string_view kTimeRepairCaveat =
    "a gap of an hour or more between readings cannot be detected, so the duration is a lower "
    "bound if the logger paused that long";

// The first non-empty time cells of a log (at most 50) show a time column without hours: at
// least one cell, and every cell holds exactly one ':'.
bool is_hourless_time_sample(std::span<const std::string> cells);

struct HourRollovers {
    std::vector<std::uint32_t> hours; // one per reading
    std::uint32_t rollovers = 0;
};

// The hour of each reading (in file order) from the start hour: a fall-back of the time of
// day by more than 30 s starts the next hour, unless the reading identifiers show rows out of
// order; a new day starts at hour 0.
HourRollovers count_hour_rollovers(std::uint32_t start_hour, std::span<const MagReading> readings);

// Rebuilds the hours of a log read as minutes:seconds (readings still in file order): times
// and date-time fields gain their hours, out-of-order rows are counted, markers take their
// readings' new times, and `time_repair` is stored.
void repair_hourless_times(MagLog& log, const std::optional<std::string>& banner, bool day_first);

} // namespace kestrune
