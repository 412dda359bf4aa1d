#pragma once

#include "mms-read/bob/extract.hpp"

#include <cstdint>
#include <span>
#include <vector>

// The orderings of the extracted rows. Every one is a stable ascending sort; an absent time
// sorts first.
namespace kestrune::mms {

// The key of an integer column: an integer as it is, a boolean as 0 or 1, otherwise none.
std::optional<std::int64_t> integer_key(const ColumnValue& value);
// The key of a date-time column (the offset of a date-time with offset takes no part).
std::optional<DayTicks> time_key(const ColumnValue& value);

void order_sensor_group(std::vector<MagSensorSample>& group);
// Sorts by reading time and keeps the first of fixes with equal times; answers how many went.
std::size_t order_gps_fixes(std::vector<GpsFix>& fixes);
void order_readings(std::vector<SurveyReading>& readings);
void order_markers(std::vector<SurveyMarker>& markers);
void order_layback_changes(std::vector<LaybackChange>& changes);
void order_status_entries(std::vector<MagStatusEntry>& entries);
// The positions 0..n-1 of the readings by reading time, then position.
std::vector<std::size_t> reading_positions_by_time(const std::vector<SurveyReading>& readings);

// Of the depth rows at `positions` (non-empty, table order), the one with the smallest SlotId;
// the earliest of equals.
std::size_t lowest_slot_row(const TableScan& depth_table, std::span<const std::size_t> positions);

} // namespace kestrune::mms
