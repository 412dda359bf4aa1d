#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Resampling of a recording whose pings carry different ranges to one common sample spacing
// and sample count, so that sample i of every row lies at the same slant range.
namespace kestrune {

struct RangeNormalised {
    SonarLog log;           // the normalised copy
    double spacing_m = 0.0; // the common sample spacing
};

// The distinct recorded ranges of a recording, in whole centimetres, ascending.
struct DistinctRanges {
    std::vector<std::int64_t> ranges_cm;
};

// A copy of the recording with every ping that has a recorded range (> 0, finite, at least two
// samples) resampled to the common spacing and count. None when no ping has such a range; the
// recording itself is never changed. Writes its "[mosaic] range-normalised" line to standard
// error.
std::optional<RangeNormalised> normalise_ranges(const SonarLog& log);

// The ranges of the pings that normalise_ranges resamples, in file order, rounded to whole
// centimetres (halves away from zero, saturating).
std::vector<std::int64_t> collect_ping_ranges_cm(std::span<const SonarPing> pings);

// The sorted, de-duplicated centimetre ranges of the resampled pings.
DistinctRanges distinct_ping_ranges(std::span<const SonarPing> pings);

// "[mosaic] range-normalised: 2 distinct ranges (20.00..40.00 m), 0.0200 m/px".
std::string range_normalisation_line(const DistinctRanges& ranges, double spacing_m);

// n_out values taken from row by linear interpolation, step source samples apart; rounded half
// away from zero and limited to 0..65535.
std::vector<std::uint16_t> resample_row_linear(std::span<const std::uint16_t> row,
                                               std::size_t n_out, double step);

} // namespace kestrune
