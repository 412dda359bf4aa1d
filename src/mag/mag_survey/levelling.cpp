/*
 * Splits the measured field into a slow background and a residual and writes both back into the
 * samples. Survey lines and off-line runs pass through the same segment routine, which takes an
 * inclusive index range and works on its own copies of time and field. That routine only reads the
 * fitted surface, so the surfaces must be fitted before a segment is levelled against them.
 * Off-line stretches continue the numbering of the lines, so the lines must be in place first.
 */
#include "mag/mag_survey/levelling.hpp"

#include "mag/mag_survey/kernels.hpp"
#include "mag/mag_survey/track_lines.hpp"
#include "mag/product_rows.hpp"
#include "model/invariant.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace kestrune {

void fit_survey_surfaces(MagSurvey& survey) {
    std::vector<MagSample>& samples = survey.samples;
    const EastNorthMetres xy = mag_sample_xy(samples);
    std::vector<double> field;
    field.reserve(samples.size());
    for (const MagSample& s : samples) {
        field.push_back(s.field_nt);
    }
    const auto order = static_cast<std::uint32_t>(effective_surface_order(survey.options));
    const std::vector<double> a = fit_poly_surface(xy.east_m, xy.north_m, field, order);
    // This fit stays at order 2 whatever order is configured, so `field_minus_quadratic_nt` does
    // not change with the surface option.
    const std::vector<double> b = fit_poly_surface(xy.east_m, xy.north_m, field, 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].surface_nt = a[i];
        samples[i].field_minus_quadratic_nt = samples[i].field_nt - b[i];
    }
}

void level_segment(MagSurvey& survey, std::size_t first, std::size_t last, double slow_window_s,
                   Background background, double offset_nt) {
    std::vector<MagSample>& samples = survey.samples;
    check_invariant(first <= last && last < samples.size(), "segment outside the sample list");
    const std::size_t n = last - first + 1;
    std::vector<double> t(n);
    std::vector<double> f(n);
    for (std::size_t k = 0; k < n; ++k) {
        t[k] = samples[first + k].unix_s;
        f[k] = samples[first + k].field_nt - offset_nt;
    }
    std::vector<double> slow(n);
    if (background == Background::surface) {
        for (std::size_t k = 0; k < n; ++k) {
            slow[k] = samples[first + k].surface_nt;
        }
    } else {
        // The median ignores peaks shorter than half its window, and the mean over a quarter of
        // that window smooths the steps a running median leaves. A 60 s window thus means a 60 s
        // median followed by a 15 s mean.
        slow = time_window_mean(t, time_window_median(t, f, slow_window_s), slow_window_s / 4.0);
    }
    std::vector<double> residual(n);
    for (std::size_t k = 0; k < n; ++k) {
        residual[k] = f[k] - slow[k];
    }
    const std::vector<double> analytic = analytic_signal_amplitude(t, residual);
    const double half = slow_window_s / 2.0;
    for (std::size_t k = 0; k < n; ++k) {
        MagSample& s = samples[first + k];
        const bool median_mode = background == Background::running_median;
        // The median came from the lowered field, so adding the offset back makes slow part plus
        // residual equal the measured field. The surface never had the offset taken out; there the
        // sum is the field less the offset.
        s.slow_part_nt = median_mode ? slow[k] + offset_nt : slow[k];
        s.residual_nt = residual[k];
        s.analytic_signal_nt = analytic[k];
        // Within half a window of an end the window is cut short and the median leans to one side.
        // With a 60 s window the first and last 30 s are flagged, and a segment shorter than 60 s
        // is flagged throughout.
        s.near_line_end = median_mode && (t[k] - t[0] < half || t[n - 1] - t[k] < half);
    }
}

void compute_line_residuals(MagSurvey& survey, double slow_window_s, Background background,
                            const std::optional<std::array<double, 8>>& offsets) {
    for (const MagLine& line : survey.lines) {
        const double g = offsets ? (*offsets)[line.direction_octant % 8] : 0.0;
        level_segment(survey, line.first_sample, line.last_sample, slow_window_s, background, g);
    }
}

void build_offline_stretches(MagSurvey& survey) {
    std::vector<MagSample>& samples = survey.samples;
    std::uint64_t number = 0;
    for (const MagLine& line : survey.lines) {
        for (std::size_t k = line.first_sample; k <= line.last_sample; ++k) {
            checked_at(samples, k).stretch = line.number;
        }
        number = std::max(number, line.number);
    }
    const std::uint64_t line_count = survey.lines.size();
    const MagOptions& options = survey.options;
    std::size_t i = 0;
    while (i < samples.size()) {
        if (samples[i].line) {
            ++i;
            continue;
        }
        const std::size_t first = i;
        std::size_t past = i + 1;
        // A run ends at the next line sample or at a time gap longer than `line_gap_s`, so
        // distances are not summed across a break in recording.
        while (past < samples.size() && !samples[past].line &&
               samples[past].unix_s - samples[past - 1].unix_s <= options.line_gap_s) {
            ++past;
        }
        i = past;
        // A short run uses up no number, and `i` already points past it.
        if (past - first < kMinStretchSamples) {
            continue;
        }
        ++number;
        const std::size_t last = past - 1;
        double along = 0.0;
        std::vector<double> headings;
        for (std::size_t k = first; k <= last; ++k) {
            if (k > first) {
                along += std::hypot(samples[k].x_m - samples[k - 1].x_m,
                                    samples[k].y_m - samples[k - 1].y_m);
            }
            samples[k].stretch = number;
            samples[k].along_m = along;
            headings.push_back(samples[k].heading_deg);
        }
        level_segment(survey, first, last, options.slow_window_s, options.background, 0.0);
        MagLine stretch;
        // With lines numbered 1 to 5, the first stretch gets number 6 and the name T1.
        stretch.name = "T" + std::to_string(number - line_count);
        stretch.number = number;
        stretch.first_sample = first;
        stretch.last_sample = last;
        stretch.start_time = samples[first].unix_s;
        stretch.end_time = samples[last].unix_s;
        stretch.length_m = along;
        stretch.mean_heading_deg = circular_mean_deg(headings);
        stretch.direction_octant = direction_octant(stretch.mean_heading_deg);
        stretch.sample_count = past - first;
        survey.stretches.push_back(std::move(stretch));
    }
}

} // namespace kestrune
