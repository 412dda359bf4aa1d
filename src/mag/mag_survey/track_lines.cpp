/*
 * Works out speed and heading for the survey samples and cuts the samples into survey lines.
 * compute_track_motion writes speed_mps and heading_deg into the samples and cut_survey_lines
 * reads them, so the motion has to be computed first. x_m and y_m must also be set before the cut,
 * since line lengths are measured on them. Candidate pieces come either from line names or from
 * the motion; the cut drops the short ones and numbers the rest. Sample times are expected in
 * ascending order, because the time windows are found by binary search.
 */
#include "mag/mag_survey/track_lines.hpp"

#include "mag/mag_survey/kernels.hpp"
#include "mag/product_rows.hpp"
#include "model/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace kestrune {
namespace {

constexpr double kMaxRateStepS = 5.0;
// Floor of the divisor in the sample rate, which caps the rate at 1 / 0.001 = 1000 Hz.
constexpr double kMinRateMedianS = 0.001;
// With less time than this between the window ends, a small position error becomes a large speed:
// 0.3 m over 0.1 s reads as 3 m/s.
constexpr double kMinMotionSpanS = 0.5;
constexpr double kMinHeadingMoveM = 1.0;

// Samples [first, past), at least one of them; an empty name makes cut_survey_lines build one from
// the line number.
struct LinePiece {
    std::size_t first = 0;
    std::size_t past = 0;
    std::string name;
};

std::vector<double> sample_times(std::span<const MagSample> samples) {
    std::vector<double> times;
    times.reserve(samples.size());
    for (const MagSample& s : samples) {
        times.push_back(s.unix_s);
    }
    return times;
}

// [lo, hi] of the samples of a segment within `before` and `after` seconds of sample i.
std::pair<std::size_t, std::size_t> window_bounds(std::span<const double> times, std::size_t i,
                                                  double reach) {
    // For times 0, 1, 2, 3, 4 with i = 2 and a reach of 1, lo is 1, past is 4 and hi is 3. `past`
    // is exclusive, so one is taken off for the inclusive hi, guarded against wrapping at zero.
    const auto lo = static_cast<std::size_t>(
        std::lower_bound(times.begin(), times.end(), times[i] - reach) - times.begin());
    const auto past = static_cast<std::size_t>(
        std::upper_bound(times.begin(), times.end(), times[i] + reach) - times.begin());
    const std::size_t hi = past == 0 ? lo : std::max(past - 1, lo);
    return {lo, std::min(hi, times.size() - 1)};
}

// A sample without a name ends the piece even when the same name returns later: names A, A, none,
// A give [0, 2) and [3, 4).
std::vector<LinePiece> pieces_from_names(std::span<const MagReading> readings,
                                         std::span<const MagSample> samples, double gap_s) {
    std::vector<LinePiece> pieces;
    const std::string* current = nullptr;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::optional<std::string>& name = readings[samples[i].reading_index].line_name;
        // `current` is null at the first sample, so the test stops before samples[i - 1] is read.
        const bool continues = current && name && *name == *current &&
                               samples[i].unix_s - samples[i - 1].unix_s <= gap_s;
        if (continues) {
            pieces.back().past = i + 1;
            continue;
        }
        current = nullptr;
        if (name) {
            pieces.push_back(LinePiece{i, i + 1, *name});
            current = &*name;
        }
    }
    return pieces;
}

// Compares the headings one full window before and after each sample. At the ends of a time
// segment the window is cut short, so no heading from across a gap is used.
std::vector<bool> on_line_flags(std::span<const MagSample> samples, const MagOptions& options) {
    std::vector<bool> on_line(samples.size(), false);
    for (const auto& [a, b] : split_at_time_gaps(samples, options.line_gap_s)) {
        const std::vector<double> times = sample_times(samples.subspan(a, b - a));
        for (std::size_t i = 0; i < times.size(); ++i) {
            const auto [lo, hi] = window_bounds(times, i, options.heading_window_s);
            const double h_lo = samples[a + lo].heading_deg;
            const double h_hi = samples[a + hi].heading_deg;
            const double change = std::isfinite(h_lo) && std::isfinite(h_hi)
                                      ? heading_difference_deg(h_lo, h_hi)
                                      : kSurveyNaN;
            const MagSample& s = samples[a + i];
            // An undefined change does not take a sample off the line, but its own heading must be
            // finite, and a NaN speed fails the comparison.
            on_line[a + i] = std::isfinite(s.heading_deg) && s.speed_mps >= options.min_speed_mps &&
                             (std::isnan(change) || change < options.turn_deg);
        }
    }
    return on_line;
}

std::vector<LinePiece> pieces_from_motion(std::span<const MagSample> samples,
                                          const MagOptions& options) {
    const std::vector<bool> on_line = on_line_flags(samples, options);
    std::vector<LinePiece> pieces;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (!on_line[i]) {
            ++i;
            continue;
        }
        double reference = samples[i].heading_deg;
        std::size_t first = i;
        std::size_t next = i + 1;
        while (next < samples.size() && on_line[next] &&
               samples[next].unix_s - samples[next - 1].unix_s <= options.line_gap_s) {
            // A slow curve can pass the turn test at every sample, so the heading is also held
            // against that of the piece's first sample. With turn_deg at 30, the first sample more
            // than 60 degrees away starts the next piece and becomes its reference.
            if (heading_difference_deg(samples[next].heading_deg, reference) >
                2.0 * options.turn_deg) {
                pieces.push_back(LinePiece{first, next, {}});
                first = next;
                reference = samples[next].heading_deg;
            }
            ++next;
        }
        pieces.push_back(LinePiece{first, next, {}});
        i = next;
    }
    return pieces;
}

} // namespace

std::vector<SampleRange> split_at_time_gaps(std::span<const MagSample> samples, double gap_s) {
    std::vector<SampleRange> ranges;
    if (samples.empty()) {
        return ranges;
    }
    std::size_t start = 0;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        // The negated test is what catches NaN, since any comparison with NaN is false. Times 0,
        // 1, 10, 11 with a gap of 5 give [0, 2) and [2, 4).
        if (!(samples[k].unix_s - samples[k - 1].unix_s <= gap_s)) {
            ranges.emplace_back(start, k);
            start = k;
        }
    }
    ranges.emplace_back(start, samples.size());
    return ranges;
}

double survey_sample_rate_hz(std::span<const MagSample> samples) {
    std::vector<double> steps;
    std::vector<double> positive;
    for (std::size_t k = 1; k < samples.size(); ++k) {
        const double dt = samples[k].unix_s - samples[k - 1].unix_s;
        // Repeated, backward and NaN steps all fail this test and do not enter the median.
        if (dt > 0.0) {
            positive.push_back(dt);
            if (dt < kMaxRateStepS) {
                steps.push_back(dt);
            }
        }
    }
    // Without a step under 5 s the rate falls back to all positive steps.
    const double median = median_of(steps.empty() ? positive : steps);
    if (std::isnan(median)) {
        return kSurveyNaN;
    }
    return 1.0 / std::max(median, kMinRateMedianS);
}

void compute_track_motion(std::span<MagSample> samples, const MagOptions& options) {
    // Smoothing and windows stay inside one time segment, so positions on either side of a gap are
    // not averaged together.
    for (const auto& [a, b] : split_at_time_gaps(samples, options.line_gap_s)) {
        const std::span<MagSample> segment = samples.subspan(a, b - a);
        const std::vector<double> times = sample_times(segment);
        const EastNorthMetres xy = mag_sample_xy(segment);
        const std::vector<double> sx = time_window_mean(times, xy.east_m, options.smooth_track_s);
        const std::vector<double> sy = time_window_mean(times, xy.north_m, options.smooth_track_s);
        for (std::size_t i = 0; i < segment.size(); ++i) {
            const auto [lo, hi] = window_bounds(times, i, options.heading_window_s / 2.0);
            const double dx = sx[hi] - sx[lo];
            const double dy = sy[hi] - sy[lo];
            const double dist = std::hypot(dx, dy);
            const double dt = times[hi] - times[lo];
            // The sample keeps the speed and heading it came with.
            if (!(dt > kMinMotionSpanS)) {
                continue;
            }
            segment[i].speed_mps = dist / dt;
            if (dist > kMinHeadingMoveM) {
                // East goes first in atan2, so 0 is north and angles grow clockwise: 5 m east and
                // 0 m north in 2 s give 90 degrees and 2.5 m/s.
                segment[i].heading_deg = normalise_degrees(radians_to_degrees(std::atan2(dx, dy)));
            }
        }
    }
}

// Gives 0 when first equals last, and NaN once a position in the range is NaN.
double path_length_m(std::span<const MagSample> samples, std::size_t first, std::size_t last) {
    double length = 0.0;
    for (std::size_t k = first + 1; k <= last; ++k) {
        length +=
            std::hypot(samples[k].x_m - samples[k - 1].x_m, samples[k].y_m - samples[k - 1].y_m);
    }
    return length;
}

void cut_survey_lines(std::span<const MagReading> readings, const MagOptions& options,
                      MagSurvey& survey) {
    std::vector<MagSample>& samples = survey.samples;
    // One named reading switches the whole survey to names; samples without a name then belong to
    // no line.
    survey.names_from_file = std::any_of(readings.begin(), readings.end(), [](const MagReading& r) {
        return r.line_name.has_value();
    });
    const std::vector<LinePiece> pieces =
        survey.names_from_file ? pieces_from_names(readings, samples, options.line_gap_s)
                               : pieces_from_motion(samples, options);
    for (const LinePiece& piece : pieces) {
        const std::size_t last = piece.past - 1;
        const double length = path_length_m(samples, piece.first, last);
        // Negated so that a NaN length is dropped too. Skipping before the number is given keeps
        // the line numbers free of holes.
        if (!(length >= options.min_line_m)) {
            continue;
        }
        MagLine line;
        line.number = survey.lines.size() + 1;
        line.name = piece.name.empty() ? "L" + std::to_string(line.number) : piece.name;
        std::vector<double> headings;
        double speed_sum = 0.0;
        std::size_t speeds = 0;
        double along = 0.0;
        for (std::size_t k = piece.first; k <= last; ++k) {
            if (k > piece.first) {
                along += std::hypot(samples[k].x_m - samples[k - 1].x_m,
                                    samples[k].y_m - samples[k - 1].y_m);
            }
            samples[k].line = line.number;
            // Distance restarts at 0 on each line and reaches length_m at its last sample.
            samples[k].along_m = along;
            headings.push_back(samples[k].heading_deg);
            // Only finite speeds count, so the divisor can be smaller than sample_count.
            if (std::isfinite(samples[k].speed_mps)) {
                speed_sum += samples[k].speed_mps;
                ++speeds;
            }
        }
        line.first_sample = piece.first;
        line.last_sample = last;
        line.start_time = samples[piece.first].unix_s;
        line.end_time = samples[last].unix_s;
        line.length_m = length;
        line.mean_heading_deg = circular_mean_deg(headings);
        line.direction_octant = direction_octant(line.mean_heading_deg);
        line.sample_count = last - piece.first + 1;
        line.mean_speed_mps = speeds == 0 ? kSurveyNaN : speed_sum / static_cast<double>(speeds);
        survey.lines.push_back(std::move(line));
    }
}

} // namespace kestrune
