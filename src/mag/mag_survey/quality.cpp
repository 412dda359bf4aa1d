/*
 * Narrows the readings to a list of indices in three passes: missing field, flags and range first,
 * then distance from the overall median, then spikes against a moving time window. Each pass sees
 * only the survivors of the one before, so gross errors do not skew the later medians, and a
 * reading is counted under one drop reason at most. The readings stay untouched; only the index
 * list shrinks.
 */
#include "mag/mag_survey/quality.hpp"

#include "mag/mag_survey/kernels.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

// A window with fewer samples is not judged, so the sample at its centre is kept.
constexpr std::size_t kMinSpikeWindow = 5;

// The gradient condition is left out because first_pass tests it under an option of its own.
bool instrument_flagged(const MagReading& reading) {
    return reading.weak_signal || reading.poor_reading || reading.instrument_mistuned ||
           reading.leak || reading.error.has_value();
}

// max() that ignores a NaN operand.
double max_ignoring_nan(double a, double b) {
    // std::max returns its first argument when a comparison involves NaN, so without these checks
    // the result would depend on argument order.
    if (std::isnan(a)) {
        return b;
    }
    if (std::isnan(b)) {
        return a;
    }
    return std::max(a, b);
}

std::vector<std::size_t> first_pass(std::span<const MagReading> readings, const MagOptions& options,
                                    MagQuality& quality) {
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const MagReading& r = readings[i];
        // The first test that matches takes the count: a flagged reading that is also out of range
        // adds to dropped_flagged alone. Later passes dereference the field unchecked and rely on
        // this test.
        if (!r.field) {
            ++quality.rows_without_field;
        } else if ((options.drop_flagged && instrument_flagged(r)) ||
                   (options.drop_gradient && r.gradient_condition)) {
            ++quality.dropped_flagged;
        } else if (!(*r.field >= options.plausible_min_nt &&
                     *r.field <= options.plausible_max_nt)) {
            // A NaN field lies in no range.
            ++quality.dropped_out_of_range;
        } else {
            kept.push_back(i);
        }
    }
    return kept;
}

void drop_level_outliers(std::span<const MagReading> readings, const MagOptions& options,
                         std::vector<std::size_t>& kept, MagQuality& quality) {
    // The negated comparison makes a NaN limit switch the pass off, just as zero or a negative
    // limit does.
    if (!(options.max_dev_from_median_nt > 0.0) || kept.empty()) {
        return;
    }
    std::vector<double> fields;
    fields.reserve(kept.size());
    for (const std::size_t i : kept) {
        fields.push_back(*readings[i].field);
    }
    const double m = median_of(fields);
    std::erase_if(kept, [&](std::size_t i) {
        const bool keep = std::abs(*readings[i].field - m) <= options.max_dev_from_median_nt;
        quality.dropped_level_outlier += keep ? 0 : 1;
        return !keep;
    });
}

// Marks a reading when it lies further from its window's median than spike_k times the window's
// spread. For fields 50000, 50001, 50002, 50001 and 50090 the median is 50001 and the spread
// 1.4826; with a spike_k of 5 and a smaller floor the limit is about 7.4, so the last value, 89
// away, is a spike.
void drop_spikes(std::span<const MagReading> readings, const MagOptions& options,
                 std::vector<std::size_t>& kept, MagQuality& quality) {
    if (!options.spike_removal || kept.empty()) {
        return;
    }
    const std::size_t n = kept.size();
    std::vector<double> t(n);
    std::vector<double> f(n);
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = readings[kept[i]].time;
        f[i] = *readings[kept[i]].field;
    }
    const double half = options.spike_window_s / 2.0;
    std::vector<bool> spike(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        // Both binary searches need the kept readings in ascending time. The window includes
        // samples exactly half a width away on either side.
        const auto lo =
            static_cast<std::size_t>(std::lower_bound(t.begin(), t.end(), t[i] - half) - t.begin());
        const auto hi =
            static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), t[i] + half) - t.begin());
        // The order of the tests matters: hi - lo is unsigned and would wrap to a huge count if hi
        // were below lo.
        if (hi <= lo || hi - lo < kMinSpikeWindow) {
            continue;
        }
        const std::span<const double> window(f.data() + lo, hi - lo);
        const double m = median_of(window);
        // A positive floor keeps a very quiet window, whose spread can be 0, from turning tiny
        // changes into spikes.
        const double limit =
            options.spike_k * max_ignoring_nan(robust_spread(window), options.spike_floor_nt);
        // Only marked here and removed after the loop, so each window is judged on the same values
        // whatever was found before.
        spike[i] = std::abs(f[i] - m) > limit;
    }
    std::vector<std::size_t> survivors;
    survivors.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (spike[i]) {
            ++quality.dropped_spike;
        } else {
            survivors.push_back(kept[i]);
        }
    }
    kept = std::move(survivors);
    quality.spike_rule = spike_rule_text(options);
}

} // namespace

// The factor scales the median absolute deviation to match the standard deviation of normally
// distributed data. For 1, 2 and 4 the median is 2, the deviations are 1, 0 and 2, and the result
// is 1.4826.
double robust_spread(std::span<const double> values) {
    if (values.size() < 3) {
        return kSurveyNaN;
    }
    const double m = median_of(values);
    std::vector<double> deviations;
    deviations.reserve(values.size());
    for (const double v : values) {
        deviations.push_back(std::abs(v - m));
    }
    return 1.4826 * median_of(deviations);
}

// A reading with several flags adds to several counters, so their sum can exceed the number of
// flagged readings.
Counts count_reading_flags(std::span<const MagReading> readings) {
    Counts counts;
    for (const MagReading& r : readings) {
        counts.weak += r.weak_signal ? 1 : 0;
        counts.poor += r.poor_reading ? 1 : 0;
        counts.mistuned += r.instrument_mistuned ? 1 : 0;
        counts.gradient += r.gradient_condition ? 1 : 0;
        counts.leak += r.leak ? 1 : 0;
        counts.error += r.error ? 1 : 0;
    }
    return counts;
}

std::vector<std::size_t> select_quality_readings(std::span<const MagReading> readings,
                                                 const MagOptions& options, MagQuality& quality) {
    std::vector<std::size_t> kept = first_pass(readings, options, quality);
    drop_level_outliers(readings, options, kept, quality);
    drop_spikes(readings, options, kept, quality);
    return kept;
}

} // namespace kestrune
