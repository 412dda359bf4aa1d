#pragma once

#include "mag/mag_survey/survey.hpp"
#include "readers/mag_csv/records.hpp"

#include <cstddef>
#include <span>
#include <vector>

// Which readings of an export are good enough to keep: instrument flags, plausible range,
// distance from the median field and isolated spikes.
namespace kestrune {

// 1.4826 x the median absolute deviation from the median; NaN for fewer than 3 values.
double robust_spread(std::span<const double> values);

// How many readings carry each flag, whatever happens to them later.
Counts count_reading_flags(std::span<const MagReading> readings);

// The ascending indices of the kept readings; fills the drop counters and the spike rule of
// `quality` (flag counts and the position counters are not touched).
std::vector<std::size_t> select_quality_readings(std::span<const MagReading> readings,
                                                 const MagOptions& options, MagQuality& quality);

} // namespace kestrune
