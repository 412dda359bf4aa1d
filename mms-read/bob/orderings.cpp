/*
 * Turns column values into sort keys and puts extracted rows into a repeatable order. The sorts
 * are stable, so rows that tie keep the order they came in. The fix ordering also removes
 * duplicates and has to run before the fixes reach join_gps_position. Two functions answer
 * positions and move no rows: one orders readings through an index list, the other picks a row of
 * a depth table.
 */
#include "mms-read/bob/orderings.hpp"

#include <algorithm>
#include <numeric>

namespace kestrune::mms {

std::optional<std::int64_t> integer_key(const ColumnValue& value) {
    if (const auto* integer = std::get_if<IntegerValue>(&value)) {
        return integer->value;
    }
    if (const auto* boolean = std::get_if<BooleanValue>(&value)) {
        return boolean->value ? 1 : 0;
    }
    return std::nullopt;
}

std::optional<DayTicks> time_key(const ColumnValue& value) {
    if (const auto* time = std::get_if<DateTimeValue>(&value)) {
        return DayTicks{time->day, time->ticks};
    }
    // Day and ticks are taken as stored, so two values that differ only in offset get equal keys.
    if (const auto* time = std::get_if<DateTimeOffsetValue>(&value)) {
        return DayTicks{time->day, time->ticks};
    }
    return std::nullopt;
}

void order_sensor_group(std::vector<MagSensorSample>& group) {
    std::stable_sort(
        group.begin(), group.end(),
        [](const MagSensorSample& a, const MagSensorSample& b) { return a.slot_id < b.slot_id; });
}

std::size_t order_gps_fixes(std::vector<GpsFix>& fixes) {
    // The sort has to come first because std::unique compares neighbours only, and its stability
    // makes the earliest input row the survivor. Times 5, 3, 5 become 3, 5, 5 and then 3, 5, with
    // 1 reported as removed.
    std::stable_sort(fixes.begin(), fixes.end(), [](const GpsFix& a, const GpsFix& b) {
        return a.reading_time < b.reading_time;
    });
    const auto kept = std::unique(fixes.begin(), fixes.end(), [](const GpsFix& a, const GpsFix& b) {
        return a.reading_time == b.reading_time;
    });
    // Counted before erase, which changes end() and invalidates kept.
    const auto removed = static_cast<std::size_t>(fixes.end() - kept);
    fixes.erase(kept, fixes.end());
    return removed;
}

void order_readings(std::vector<SurveyReading>& readings) {
    std::stable_sort(readings.begin(), readings.end(),
                     [](const SurveyReading& a, const SurveyReading& b) {
                         if (a.reading_time != b.reading_time) {
                             return a.reading_time < b.reading_time;
                         }
                         return a.reading_id < b.reading_id;
                     });
}

void order_markers(std::vector<SurveyMarker>& markers) {
    std::stable_sort(markers.begin(), markers.end(),
                     [](const SurveyMarker& a, const SurveyMarker& b) {
                         if (a.marker_time != b.marker_time) {
                             return a.marker_time < b.marker_time;
                         }
                         return a.marker_id < b.marker_id;
                     });
}

// std::optional orders an absent value before every present one.
void order_layback_changes(std::vector<LaybackChange>& changes) {
    std::stable_sort(changes.begin(), changes.end(),
                     [](const LaybackChange& a, const LaybackChange& b) {
                         return a.change_time < b.change_time;
                     });
}

void order_status_entries(std::vector<MagStatusEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const MagStatusEntry& a, const MagStatusEntry& b) {
                         return a.status_change_time < b.status_change_time;
                     });
}

// Sorts indices and leaves the readings in place: times 30, 10, 10 give 1, 2, 0. Ties go by
// position, not by reading_id as in order_readings, and the indices hold only until the vector is
// reordered.
std::vector<std::size_t> reading_positions_by_time(const std::vector<SurveyReading>& readings) {
    std::vector<std::size_t> positions(readings.size());
    std::iota(positions.begin(), positions.end(), std::size_t{0});
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t a, std::size_t b) {
        if (readings[a].reading_time != readings[b].reading_time) {
            return readings[a].reading_time < readings[b].reading_time;
        }
        return a < b;
    });
    return positions;
}

std::size_t lowest_slot_row(const TableScan& depth_table, std::span<const std::size_t> positions) {
    // A position past the table, a missing SlotId column and a value without an integer key all
    // count as slot 0, which ranks ahead of positive slots.
    auto slot_of = [&](std::size_t position) -> std::int64_t {
        if (position >= depth_table.rows.size()) {
            return 0;
        }
        const ColumnValue* value =
            find_column_value(depth_table, depth_table.rows[position], "SlotId");
        return value == nullptr ? 0 : integer_key(*value).value_or(0);
    };
    std::size_t choice = positions.front();
    std::int64_t lowest = slot_of(choice);
    for (const std::size_t position : positions.subspan(1)) {
        const std::int64_t slot = slot_of(position);
        // Strictly less keeps the earlier row on a tie: slots 3, 1, 1 at positions 4, 7, 9 give 7,
        // a row number in the table and not an index into positions.
        if (slot < lowest) {
            lowest = slot;
            choice = position;
        }
    }
    return choice;
}

} // namespace kestrune::mms
