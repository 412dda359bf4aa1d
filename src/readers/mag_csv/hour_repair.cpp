/*
 * Puts back the hours of a log whose times hold only minutes and seconds. A start hour comes from
 * the banner if it fits the data, otherwise 0, and one walk over the readings in file order gives
 * each its hour. The same walk serves as a trial run when the banner is judged. Hours are worked
 * out before any time is changed, because the walk recognises a new hour by the minutes falling
 * back; order checks and marker times follow once the readings are final.
 */
#include "readers/mag_csv/hour_repair.hpp"

#include "model/saturating_cast.hpp"
#include "model/saturating_math.hpp"
#include "nav/nmea_values.hpp"
#include "readers/mag_csv/log_dates.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kSecondsPerHour = 3600.0;
// A smaller fall is taken as jitter between rows: 10:00 followed by 09:40 stays in the same hour.
constexpr double kRolloverFallBackS = 30.0;
constexpr double kNeighbourHourS = 1800.0;
constexpr std::uint32_t kLastHourOfDay = 23;

double time_of_day(double t) {
    // fmod keeps the sign of its argument, so a time before day 0 is lifted into the day: -1 s
    // becomes 86399.
    double r = std::fmod(t, kSecondsPerDay);
    if (r < 0.0) {
        r += kSecondsPerDay;
    }
    return r;
}

std::int64_t day_of(double t) {
    // Floor rather than truncation puts -1 s on day -1, in step with time_of_day.
    return saturating_cast<std::int64_t>(std::floor(t / kSecondsPerDay));
}

// The walk of count_hour_rollovers; `hours` may be null when only the count is wanted.
std::uint32_t walk_hours(std::uint32_t start_hour, std::span<const MagReading> readings,
                         std::vector<std::uint32_t>* hours) {
    std::uint32_t hour = start_hour;
    std::uint32_t rollovers = 0;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        if (i > 0) {
            const MagReading& previous = readings[i - 1];
            const MagReading& current = readings[i];
            if (day_of(current.time) != day_of(previous.time)) {
                // The date already carries the change of day, so the hour restarts and no rollover
                // is counted.
                hour = 0;
            } else if (time_of_day(current.time) <
                       time_of_day(previous.time) - kRolloverFallBackS) {
                // From 59:58 to 00:02 the time falls by 3596 s and the hour advances. If both rows
                // have identifiers and the later one is not greater, the row is merely out of
                // place and the hour stays. When either identifier is missing, the fall alone
                // decides.
                const bool ids_fall_back = current.reading_id && previous.reading_id &&
                                           *current.reading_id <= *previous.reading_id;
                if (!ids_fall_back) {
                    hour = saturating_add(hour, 1U);
                    rollovers = saturating_add(rollovers, 1U);
                }
            }
        }
        if (hours != nullptr) {
            hours->push_back(hour);
        }
    }
    return rollovers;
}

// The banner's hour when the banner names the first reading's day, its minutes:seconds are
// not later than the first reading's and the hours it implies stay within the day.
std::optional<std::uint32_t>
banner_start_hour(const MagLog& log, const std::optional<std::string>& banner, bool day_first) {
    if (log.readings.empty() || !banner) {
        return std::nullopt;
    }
    const std::string_view text = trim_white_space(*banner);
    const std::size_t space = text.find(' ');
    const std::string_view date_part = text.substr(0, space);
    const std::string_view time_part =
        space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    const std::optional<std::int64_t> day = parse_log_date(date_part, day_first);
    const std::optional<double> banner_time = parse_log_clock_time(time_part);
    if (!day || !banner_time) {
        return std::nullopt;
    }
    const double first_time = log.readings.front().time;
    if (*day != day_of(first_time)) {
        return std::nullopt;
    }
    const auto hour = saturating_cast<std::uint32_t>(std::floor(*banner_time / kSecondsPerHour));
    // Compares the banner's minutes and seconds with the first reading's. A banner of 09:58:20 is
    // hour 9 with 3500 s left over: a first reading at 59:00 (3540 s) fits, one at 02:10 (130 s)
    // does not, as the hour would have turned in between.
    if (*banner_time - static_cast<double>(hour) * kSecondsPerHour > time_of_day(first_time)) {
        return std::nullopt;
    }
    const std::uint32_t rollovers = walk_hours(hour, log.readings, nullptr);
    // Start hour 22 with one rollover reaches 23 and is kept; with two it would reach 24, so the
    // banner is refused. The sum is taken in 64 bits so that it cannot wrap.
    if (static_cast<std::uint64_t>(rollovers) + hour > kLastHourOfDay) {
        return std::nullopt;
    }
    return hour;
}

// A time logged more than half an hour away from the reading's minutes:seconds belongs to the
// neighbouring hour.
void shift_companion_time(std::optional<double>& value, double reading_minutes_seconds,
                          std::uint32_t hour) {
    if (!value) {
        return;
    }
    // Must be given the reading's minutes and seconds from before its hour was added. With the
    // reading at 59:58 and this time at 00:05, d is -3593 s, so this time belongs to the next
    // hour; the reverse case goes one hour back, which from hour 0 lands on the previous day.
    const double d = time_of_day(*value) - reading_minutes_seconds;
    double shift_hours = static_cast<double>(hour);
    if (d < -kNeighbourHourS) {
        shift_hours += 1.0;
    } else if (d > kNeighbourHourS) {
        shift_hours -= 1.0;
    }
    *value += shift_hours * kSecondsPerHour;
}

} // namespace

bool is_hourless_time_sample(std::span<const std::string> cells) {
    // The emptiness test is needed because all_of holds for an empty list. 07:31.2 has one colon
    // and passes; one cell such as 09:07:31 makes the whole sample fail.
    return !cells.empty() && std::ranges::all_of(cells, [](const std::string& cell) {
        return std::ranges::count(cell, ':') == 1;
    });
}

HourRollovers count_hour_rollovers(std::uint32_t start_hour, std::span<const MagReading> readings) {
    HourRollovers result;
    result.hours.reserve(readings.size());
    result.rollovers = walk_hours(start_hour, readings, &result.hours);
    return result;
}

void repair_hourless_times(MagLog& log, const std::optional<std::string>& banner, bool day_first) {
    const std::optional<std::uint32_t> banner_hour = banner_start_hour(log, banner, day_first);
    const std::uint32_t start_hour = banner_hour.value_or(0);
    // Counted over the unchanged times, before the loop below adds hours to them; the result has
    // one entry per reading, so both share an index.
    const HourRollovers counted = count_hour_rollovers(start_hour, log.readings);

    for (std::size_t i = 0; i < log.readings.size(); ++i) {
        MagReading& reading = log.readings[i];
        const std::uint32_t hour = counted.hours[i];
        // Taken before the reading's own time moves, since the three companion times are compared
        // with it.
        const double minutes_seconds = time_of_day(reading.time);
        reading.time += static_cast<double>(hour) * kSecondsPerHour;
        shift_companion_time(reading.system_time, minutes_seconds, hour);
        shift_companion_time(reading.mag_time, minutes_seconds, hour);
        shift_companion_time(reading.gps_time, minutes_seconds, hour);
    }

    std::optional<double> latest;
    for (const MagReading& reading : log.readings) {
        // Compared with the latest time so far, not with the row before: 10, 50, 20, 30 counts two
        // rows. A time that is not a number is neither counted nor allowed to become the latest.
        if (latest && reading.time < *latest) {
            ++log.qc.out_of_order_rows;
        }
        if (!std::isnan(reading.time)) {
            latest = latest ? std::max(*latest, reading.time) : reading.time;
        }
    }
    for (MagMarker& marker : log.markers) {
        // A marker whose index lies past the last reading has no reading to follow and keeps its
        // time.
        if (marker.reading_index < log.readings.size()) {
            marker.time = log.readings[marker.reading_index].time;
        }
    }

    MagTimeRepair repair;
    repair.note = kTimeRepairNote;
    // Tells a start hour of 0 taken from the banner from the fallback 0. The banner text is stored
    // below even when it was refused.
    repair.anchor = banner_hour ? "banner" : "zero";
    repair.caveat = kTimeRepairCaveat;
    repair.banner = banner;
    repair.rows = log.readings.size();
    repair.start_hour = start_hour;
    repair.hour_rollovers = counted.rollovers;
    log.time_repair = std::move(repair);
}

} // namespace kestrune
