#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Resampling of a recording whose pings carry different ranges to one sample spacing and
// sample count per channel, so that sample i of every row of a channel lies at the same slant
// range. Each channel keeps its own scale: a side scan of a few metres beside a sounder of a
// few hundred keeps its detail.
namespace kestrune {

// The common scale of one channel.
struct ChannelRangeScale {
    double spacing_m = 0.0;         // metres per sample
    std::uint64_t sample_count = 0; // samples of every resampled row
    float longest_m = 0.0F;         // the longest range that set the scale
    std::uint64_t outliers = 0;     // pings whose range was left out of the scale
};

struct RangeNormalised {
    SonarLog log;                                      // the normalised copy
    std::map<std::uint32_t, ChannelRangeScale> scales; // per channel with a resampled ping
};

// A range more than this many times its channel's median is damage, not a range change: it
// does not set the channel's scale (nor does a range well above what 2 % of the channel's pings
// hold), and its ping is drawn across the whole row.
inline constexpr float kOutlierRangeFactor = 10.0F;

// The distinct recorded ranges of a recording, in whole centimetres, ascending.
struct DistinctRanges {
    std::vector<std::int64_t> ranges_cm;
};

// A copy of the recording with every ping that has a recorded range (> 0, finite, at least two
// samples) resampled to its channel's common spacing and count. None when no ping has such a
// range; the recording itself is never changed. Notes one "[mosaic] range-normalised" line per
// channel.
std::optional<RangeNormalised> normalise_ranges(const SonarLog& log);

// The ranges of the pings that normalise_ranges resamples, in file order, rounded to whole
// centimetres (halves away from zero, saturating).
std::vector<std::int64_t> collect_ping_ranges_cm(std::span<const SonarPing> pings);

// The sorted, de-duplicated centimetre ranges of the resampled pings.
DistinctRanges distinct_ping_ranges(std::span<const SonarPing> pings);

// "[mosaic] range-normalised ch2: 2 distinct ranges (20.00..40.00 m), 0.0200 m/px", with
// ", 3 outlier ranges up to 147.00 m drawn at 40.00 m" when some ranges were left out.
std::string range_normalisation_line(std::uint32_t channel_id, const DistinctRanges& ranges,
                                     const ChannelRangeScale& scale, float largest_outlier_m);

// n_out values taken from row by linear interpolation, step source samples apart; rounded half
// away from zero and limited to 0..65535.
std::vector<std::uint16_t> resample_row_linear(std::span<const std::uint16_t> row,
                                               std::size_t n_out, double step);

} // namespace kestrune
