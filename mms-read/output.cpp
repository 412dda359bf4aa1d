/*
 * Renders an extracted survey as a text log: header lines, a line of quoted column names, then one
 * comma-separated row per reading. The markers are first matched to readings by time, and each
 * reading is then formatted, with its marker if it has one, into a single reused row buffer that
 * is appended to the output. Absent values become "*" and unset flags a blank, so each row keeps
 * the same number of fields. Markers that find no row are reported in a note and do not stop the
 * writing.
 */
#include "mms-read/output.hpp"

#include "mms-read/bob/orderings.hpp"
#include "model/number_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace kestrune::mms {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The order must match the order in which write_log_row appends its fields; nothing checks this at
// compile time, so change both together.
constexpr std::array<std::string_view, 30> kColumnNames = {"Reading_Date",
                                                           "Reading_Time",
                                                           "Field",
                                                           "Signal_Strength",
                                                           "Measurement_Time",
                                                           "Gradient_Condition",
                                                           "Weak_Signal",
                                                           "Poor_Reading",
                                                           "Instrument_Mistuned",
                                                           "Leak",
                                                           "Depth",
                                                           "Reading_ID",
                                                           "System_Date",
                                                           "System_Time",
                                                           "Mag_Date",
                                                           "Mag_Time",
                                                           "GPS_Date",
                                                           "GPS_Time",
                                                           "Line_Name",
                                                           "Marker_Label",
                                                           "Marker_Date",
                                                           "Marker_Time",
                                                           "Error",
                                                           "Target_Name",
                                                           "GPS_Latitude",
                                                           "GPS_Longitude",
                                                           "Layback_Latitude",
                                                           "Layback_Longitude",
                                                           "Latitude",
                                                           "Longitude"};

// Fixed English names keep the dates independent of the locale. The index is the month minus one.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string rule_line() {
    return "/" + std::string(75, '-');
}

struct Clock {
    std::uint64_t hours;
    std::uint64_t minutes;
    std::uint64_t seconds;
    std::uint64_t milliseconds;
};

// One tick is 100 nanoseconds, so an hour has 36,000,000,000 of them. For 450,305,000,000 ticks
// the hours are 12, the minutes 750 % 60 = 30, the seconds 45030 % 60 = 30 and the milliseconds
// 5,000,000 / 10,000 = 500, that is 12:30:30.500. Hours are not wrapped at 24, so the ticks must
// lie within one day. Milliseconds are cut off, not rounded, so a time just before midnight cannot
// turn into 24:00.
Clock clock_of(std::uint64_t ticks) {
    return {ticks / 36'000'000'000ULL, ticks / 600'000'000ULL % 60, ticks / kTicksPerSecond % 60,
            ticks % kTicksPerSecond / 10'000};
}

void append_date(std::string& row, const DayTicks& time) {
    const CivilDate date = civil_from_day_number(time.day);
    fmt::format_to(std::back_inserter(row), "{:02}-{}-{:04}", date.day, kMonths[date.month - 1],
                   date.year);
}

void append_time(std::string& row, const DayTicks& time) {
    const Clock c = clock_of(time.ticks);
    fmt::format_to(std::back_inserter(row), "{:02}:{:02}:{:02}.{:03}", c.hours, c.minutes,
                   c.seconds, c.milliseconds);
}

// Appends the date and time fields of an optional time ("*,*" when absent).
void append_date_time(std::string& row, const std::optional<DayTicks>& time) {
    if (!time) {
        row += "*,*";
        return;
    }
    append_date(row, *time);
    row += ',';
    append_time(row, *time);
}

void append_fixed(std::string& row, const std::optional<double>& value, int decimals) {
    row += value ? fixed_text(*value, decimals) : "*";
}

// Pads to at least three characters and never shortens: 7 becomes 007, 1234 stays 1234, and -5
// becomes -05 because the sign counts towards the width.
void append_padded(std::string& row, const std::optional<std::int64_t>& value) {
    if (value) {
        fmt::format_to(std::back_inserter(row), "{:03}", *value);
    } else {
        row += '*';
    }
}

// An absent flag looks the same as a false one, unlike the numbers, where absence shows as "*".
char flag_char(const std::optional<bool>& flag, char letter) {
    return flag.value_or(false) ? letter : ' ';
}

// Prefers the ship's point and falls back to the fish's; the result is still empty when neither is
// set.
std::optional<GeoPoint> usable_point(const SurveyReading& reading) {
    if (!reading.position) {
        return std::nullopt;
    }
    return reading.position->ship ? reading.position->ship : reading.position->fish;
}

} // namespace

// Puts a space for each control character, so that a line break inside a name or label cannot
// split a header line or a row.
std::string without_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c <= 0x1F || c == 0x7F) {
            out += ' ';
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<std::uint8_t>(text[i + 1]) >= 0x80 &&
                   static_cast<std::uint8_t>(text[i + 1]) <= 0x9F) {
            out += ' ';
            // The two bytes of a C1 control become one space, so the second byte is skipped. Other
            // characters that start with C2, from C2 A0 up, are copied unchanged.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Doubles each inner quote, the usual CSV escape: say "hi" becomes "say ""hi""". The outer quotes
// let a label contain commas without adding fields.
std::string double_quotes(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

std::string integer_text(std::int64_t value) {
    return int_text(value);
}

std::string quoted_column_names() {
    std::string out;
    for (const std::string_view name : kColumnNames) {
        if (!out.empty()) {
            out += ',';
        }
        out += '"';
        out += name;
        out += '"';
    }
    return out;
}

std::string log_header_time(const MagSurveyExtract& extract) {
    std::optional<DayTicks> time = extract.start_date;
    // Without a start date, the first reading in stored order supplies the time, even if a later
    // entry has an earlier one.
    if (!time && !extract.readings.empty()) {
        time = extract.readings.front().reading_time;
    }
    if (!time) {
        return "unknown";
    }
    const CivilDate date = civil_from_day_number(time->day);
    const Clock c = clock_of(time->ticks);
    return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", date.month, date.day, date.year,
                       c.hours, c.minutes, c.seconds);
}

// The first reading that has a point decides the zone for the whole log; later readings are not
// compared with it.
std::optional<std::string> utm_zone_label(const std::vector<SurveyReading>& readings) {
    for (const SurveyReading& reading : readings) {
        const auto point = usable_point(reading);
        if (!point) {
            continue;
        }
        // Must come before the conversion to int, which is undefined for NaN. Such a point ends
        // the search without a label instead of moving on to the next reading.
        if (!std::isfinite(point->latitude) || !std::isfinite(point->longitude)) {
            return std::nullopt;
        }
        // Zones are 6 degrees wide and count from 180 degrees west. Longitude -63.5 gives 116.5 /
        // 6 = 19.4, floor 19, zone 20. Longitude 180 gives 61, which the clamp brings back to 60.
        const double zone = std::floor((point->longitude + 180.0) / 6.0) + 1.0;
        const int clamped = static_cast<int>(std::clamp(zone, 1.0, 60.0));
        return fmt::format("{}{}", clamped, point->latitude < 0.0 ? 'S' : 'N');
    }
    return std::nullopt;
}

// Returns, for each reading in stored order, the index of its marker or nothing. A reading takes
// one marker at most, and markers are served in list order, so an earlier marker in the list keeps
// its row when a later one wants it too.
std::vector<std::optional<std::size_t>>
attach_markers_to_readings(const std::vector<SurveyReading>& readings,
                           const std::vector<SurveyMarker>& markers, std::size_t& unplaced) {
    std::vector<std::optional<std::size_t>> attached(readings.size());
    unplaced = 0;
    if (readings.empty()) {
        unplaced = markers.size();
        return attached;
    }
    // Maps a rank in time order to a position in readings. The search below runs on ranks, while
    // attached is indexed by position, hence the order[rank] in each access.
    const std::vector<std::size_t> order = reading_positions_by_time(readings);
    for (std::size_t m = 0; m < markers.size(); ++m) {
        const DayTicks time = markers[m].marker_time;
        const auto after = std::upper_bound(
            order.begin(), order.end(), time,
            [&](const DayTicks& t, std::size_t i) { return t < readings[i].reading_time; });
        // The number of readings at or before the marker's time.
        const auto b = static_cast<std::size_t>(after - order.begin());
        // Candidates as ranks in time order.
        std::size_t first = 0;
        std::size_t last = 0;
        if (b > 0) {
            first = b - 1;
            // An exact match or a marker after the last reading has one candidate; otherwise the
            // readings on both sides qualify. With readings at 10, 20 and 30, a marker at 20 gives
            // ranks 1 to 1, one at 24 gives 1 to 2, and one at 35 gives 2 to 2. A marker at 5 has
            // b = 0 and keeps rank 0 alone.
            last = readings[order[first]].reading_time == time || b == order.size() ? first : b;
        }
        bool placed = false;
        // Does not stop at the first free candidate: a marker between two readings is attached to
        // each of the two that is free, so its label can appear in two rows.
        for (std::size_t rank = first; rank <= last; ++rank) {
            if (!attached[order[rank]]) {
                attached[order[rank]] = m;
                placed = true;
            }
        }
        // Both candidates taken: the next free reading in time order, else the previous one,
        // so that no marker (a layback change, say) is silently lost.
        for (std::size_t rank = last + 1; !placed && rank < order.size(); ++rank) {
            if (!attached[order[rank]]) {
                attached[order[rank]] = m;
                placed = true;
            }
        }
        // Counts down with rank - 1 as the index, because an unsigned rank could not go below zero
        // to end the loop.
        for (std::size_t rank = first; !placed && rank > 0; --rank) {
            if (!attached[order[rank - 1]]) {
                attached[order[rank - 1]] = m;
                placed = true;
            }
        }
        // Happens only when each reading already has a marker, since the three loops together
        // cover all ranks.
        if (!placed) {
            ++unplaced;
        }
    }
    return attached;
}

// Rebuilds the row from scratch and leaves the line end to the caller. The marker may be null.
void write_log_row(const SurveyReading& reading, const SurveyMarker* marker, std::string& row) {
    row.clear();
    append_date(row, reading.reading_time);
    row += ',';
    append_time(row, reading.reading_time);
    row += ',';
    append_fixed(row, reading.field, 3);
    row += ',';
    append_padded(row, reading.signal_strength);
    row += ',';
    append_padded(row, reading.measurement_time_span);
    row += ',';
    row += flag_char(reading.gradient_condition, 'G');
    row += ',';
    row += flag_char(reading.weak, 'W');
    row += ',';
    row += flag_char(reading.poor, 'P');
    row += ',';
    row += flag_char(reading.mistuned, 'M');
    row += ',';
    row += reading.leak_sensor ? integer_text(*reading.leak_sensor) : "*";
    row += ',';
    append_fixed(row, reading.depth, 1);
    row += ',';
    row += integer_text(reading.reading_id);
    row += ',';
    append_date_time(row, reading.system_time);
    row += ',';
    append_date_time(row, reading.mag_reading_time);
    row += ',';
    append_date_time(row, reading.gps_time);
    // The star between the commas fills Line_Name, for which a reading supplies no value here.
    row += ",*,";
    if (marker != nullptr) {
        row += double_quotes(without_control_characters(marker->label));
        row += ',';
        append_date_time(row, marker->marker_time);
    } else {
        // Three stars stand for the label, date and time, so the columns after them do not shift.
        row += "*,*,*";
    }
    row += ',';
    // Fills the Error column: any nonzero flag shows as X, while zero and absent both leave a
    // blank. The star after it is Target_Name.
    row += reading.flag.value_or(0) != 0 ? 'X' : ' ';
    row += ",*,";
    std::optional<GeoPoint> ship;
    std::optional<GeoPoint> fish;
    if (reading.position) {
        ship = reading.position->ship;
        fish = reading.position->fish;
    }
    auto append_point = [&](const std::optional<GeoPoint>& point) {
        append_fixed(row, point ? std::optional<double>(point->latitude) : std::nullopt, 8);
        row += ',';
        append_fixed(row, point ? std::optional<double>(point->longitude) : std::nullopt, 8);
    };
    // The ship's point fills the GPS columns. The fish's point is written twice, once as the
    // layback position and once as the final Latitude and Longitude.
    append_point(ship);
    row += ',';
    append_point(fish);
    row += ',';
    append_point(fish);
}

// Appends to the output without clearing it, so text already there stays in front of the log.
MagLogWriteResult write_mag_log_text(const MagSurveyExtract& extract, std::string_view file_name,
                                     std::string& out) {
    auto line = [&](std::string_view text) {
        out += text;
        out += kLineEnd;
    };
    line(rule_line());
    line("/Marine Magnetics Corp. Magnetometer Data Log [" + log_header_time(extract) + "]");
    line("/Survey -- [" + without_control_characters(extract.survey_name) + "]");
    line("/Filename -- [" + without_control_characters(file_name) + "]");
    line("/Datum -- [WGS-84]");
    // The zone line is left out when no zone can be found, so the header has seven or eight lines,
    // counting the column names.
    if (const auto zone = utm_zone_label(extract.readings)) {
        line("/UTM Zone -- [" + *zone + "]");
    }
    line(rule_line());
    line(quoted_column_names());

    MagLogWriteResult result;
    std::size_t unplaced = 0;
    const auto attached = attach_markers_to_readings(extract.readings, extract.markers, unplaced);
    std::string row;
    row.reserve(512);
    for (std::size_t i = 0; i < extract.readings.size(); ++i) {
        // Points into the extract's own marker list, which stays unchanged during the loop. Rows
        // keep the stored order of the readings, not their time order.
        const SurveyMarker* marker = attached[i] ? &extract.markers[*attached[i]] : nullptr;
        write_log_row(extract.readings[i], marker, row);
        row += kLineEnd;
        out += row;
    }
    if (unplaced != 0) {
        result.notes.push_back(fmt::format(
            "{} markers found no reading row without a marker and are not written", unplaced));
    }
    return result;
}

} // namespace kestrune::mms
