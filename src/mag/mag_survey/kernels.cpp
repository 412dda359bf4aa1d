/*
 * Numerical routines for time-ordered readings: medians and percentiles, sliding means and
 * medians, short position gaps, a least-squares polynomial surface and the envelope of a signal.
 * They share no state and pass results on as new vectors, apart from the gap filling, which writes
 * into the caller's positions. The sliding windows and the envelope walk or binary-search the
 * times, so these must ascend. Sliding means run on prefix sums, and the envelope is computed on a
 * regular grid and then read back at the original times.
 */
#include "mag/mag_survey/kernels.hpp"

#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Pivots smaller than this count as zero in the surface fit; its elimination and back substitution
// must use the same limit.
constexpr double kTinyPivot = 1e-300;
// Longest time between two known positions that is still filled by interpolation.
constexpr double kMaxPositionGapS = 5.0;
constexpr double kAnalyticMinStepS = 0.02;
// Longest gap between readings that the envelope's grid interpolates across.
constexpr double kAnalyticMaxBridgeS = 2.0;
// Bounds the work per grid point of the envelope, however long the record is.
constexpr std::size_t kMaxHilbertTaps = 48;

// Entry i is the sum of the first i values, so the sum over [lo, hi) is sums[hi] - sums[lo]. For
// 2, 3, 5 the result is 0, 2, 5, 10, and the last two values sum to 10 - 2 = 8. A single NaN makes
// every later entry NaN, so values should be finite.
std::vector<double> prefix_sums(std::span<const double> values) {
    std::vector<double> sums;
    sums.reserve(values.size() + 1);
    sums.push_back(0.0);
    for (const double v : values) {
        sums.push_back(sums.back() + v);
    }
    return sums;
}

// Needs at least one value: with none, n / 2 - 1 would wrap around.
double middle_of_sorted(std::span<const double> sorted) {
    const std::size_t n = sorted.size();
    if (n % 2 == 1) {
        return sorted[n / 2];
    }
    return (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5;
}

// Index of a time on a grid from t0 with this step, halves away from zero, saturating.
std::uint64_t grid_index(double t, double t0, double step) {
    return saturating_cast<std::uint64_t>(std::round((t - t0) / step));
}

} // namespace

std::vector<double> finite_values(std::span<const double> values) {
    std::vector<double> kept;
    kept.reserve(values.size());
    std::copy_if(values.begin(), values.end(), std::back_inserter(kept),
                 [](double v) { return std::isfinite(v); });
    return kept;
}

// Drops NaN, which would break the ordering std::sort relies on, but keeps infinities, unlike
// finite_values. An even count averages the two middle values: 3, NaN, 1, 2, 10 gives 2.5.
double median_of(std::span<const double> values) {
    std::vector<double> sorted;
    sorted.reserve(values.size());
    std::copy_if(values.begin(), values.end(), std::back_inserter(sorted),
                 [](double v) { return !std::isnan(v); });
    if (sorted.empty()) {
        return kNaN;
    }
    std::sort(sorted.begin(), sorted.end());
    return middle_of_sorted(sorted);
}

double percentile_of(std::span<const double> values, double p) {
    std::vector<double> sorted = finite_values(values);
    if (sorted.empty()) {
        return kNaN;
    }
    std::sort(sorted.begin(), sorted.end());
    const double position = std::round(p * static_cast<double>(sorted.size() - 1));
    const std::size_t index =
        std::min<std::size_t>(saturating_cast<std::size_t>(position), sorted.size() - 1);
    return sorted[index];
}

// The window is centred on reading i and closed at both ends. hi can reach times.size(), so
// prefix_sums needs times.size() + 1 entries.
double moving_window_mean(std::size_t i, std::span<const double> times, double window_s,
                          std::span<const double> prefix_sums) {
    const double half = window_s * 0.5;
    const double t = times[i];
    const auto lo_it = std::lower_bound(times.begin(), times.end(), t - half);
    const auto hi_it = std::upper_bound(times.begin(), times.end(), t + half);
    const auto lo = static_cast<std::size_t>(lo_it - times.begin());
    // At least one reading is counted, which keeps the divisor from being zero.
    const std::size_t hi = std::max(static_cast<std::size_t>(hi_it - times.begin()), lo + 1);
    return (prefix_sums[hi] - prefix_sums[lo]) / static_cast<double>(hi - lo);
}

// Covers the half-open range [begin, end), but the windows themselves may reach readings outside
// it.
std::vector<double> moving_means(std::size_t begin, std::size_t end, std::span<const double> times,
                                 double window_s, std::span<const double> prefix_sums) {
    std::vector<double> means;
    if (end <= begin) {
        return means;
    }
    means.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        means.push_back(moving_window_mean(i, times, window_s, prefix_sums));
    }
    return means;
}

std::vector<double> time_window_mean(std::span<const double> times, std::span<const double> values,
                                     double window_s) {
    const std::vector<double> sums = prefix_sums(values);
    return moving_means(0, std::min(times.size(), values.size()), times, window_s, sums);
}

// Keeps the finite values of the current window sorted while two cursors move forward only. Times
// 0, 1, 2, 3 with values 5, 9, 1, 4 and a 2 s window give 7, 5, 4, 2.5: the third window has
// admitted 4 and evicted 5, leaving 1, 4, 9.
std::vector<double> time_window_median(std::span<const double> times,
                                       std::span<const double> values, double window_s) {
    const std::size_t n = std::min(times.size(), values.size());
    const double half = window_s * 0.5;
    std::vector<double> window;
    std::vector<double> medians;
    medians.reserve(n);
    std::size_t admit = 0;
    std::size_t evict = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (; admit < n && times[admit] <= times[i] + half; ++admit) {
            if (std::isfinite(values[admit])) {
                window.insert(std::lower_bound(window.begin(), window.end(), values[admit]),
                              values[admit]);
            }
        }
        // With ascending times this cursor stays behind the admitting one, so a finite value
        // reached here is already in the window.
        for (; evict < n && times[evict] < times[i] - half; ++evict) {
            if (!std::isfinite(values[evict])) {
                continue;
            }
            // Among equal values it does not matter which copy goes, since the window holds values
            // and not their indices.
            const auto at = std::lower_bound(window.begin(), window.end(), values[evict]);
            if (at != window.end()) {
                window.erase(at);
            }
        }
        // An empty window means there was nothing finite nearby, and the reading's own value
        // passes through. A NaN reading with finite neighbours gets their median instead.
        medians.push_back(window.empty() ? values[i] : middle_of_sorted(window));
    }
    return medians;
}

// The indices come out ascending, which the binary search in fill_position_gaps depends on.
std::vector<std::size_t>
indices_with_position(std::span<const std::optional<MagLatLon>> positions) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (positions[i]) {
            indices.push_back(i);
        }
    }
    return indices;
}

// Interpolates linearly between the nearest known positions on either side and leaves the rest
// empty. The known indices are collected before anything is filled, so a filled position never
// serves as an end point and the gap limit applies to the original positions.
void fill_position_gaps(std::span<const double> times,
                        std::span<std::optional<MagLatLon>> positions) {
    const std::size_t n = std::min(times.size(), positions.size());
    const std::vector<std::size_t> known = indices_with_position(positions.first(n));
    if (known.size() < 2) {
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (positions[i]) {
            continue;
        }
        const auto next_it = std::upper_bound(known.begin(), known.end(), i);
        // Readings before the first or after the last known position have only one neighbour and
        // are not extrapolated.
        if (next_it == known.begin() || next_it == known.end()) {
            continue;
        }
        const std::size_t next = *next_it;
        const std::size_t prev = *(next_it - 1);
        const double gap = times[next] - times[prev];
        // Written as a negation so that a NaN gap is skipped too.
        if (!(gap <= kMaxPositionGapS)) {
            continue;
        }
        // With positions at 10 s and 14 s, a reading at 11 s gets f = 0.25, a quarter of the way
        // from a to b. The floor avoids 0 / 0 when both times are equal; f is then 0 and a is
        // used.
        const double f = (times[i] - times[prev]) / std::max(gap, 1e-9);
        const MagLatLon& a = *positions[prev];
        const MagLatLon& b = *positions[next];
        positions[i] =
            MagLatLon{a.first + f * (b.first - a.first), a.second + f * (b.second - a.second)};
    }
}

// Lists the powers (i, j) with i + j <= order. Order 2 gives (0,0), (0,1), (0,2), (1,0), (1,1),
// (2,0); coefficients are matched to terms by this position.
std::vector<PolyExponents> poly_exponent_pairs(std::uint32_t order) {
    std::vector<PolyExponents> pairs;
    for (std::uint32_t i = 0; i <= order; ++i) {
        for (std::uint32_t j = 0; j <= order - i; ++j) {
            pairs.emplace_back(i, j);
        }
    }
    return pairs;
}

// Repeats the centring and scaling of the fit, since the coefficients are valid only in those
// coordinates, and adds back the mean that was taken off z.
double eval_poly_surface(std::size_t i, std::span<const double> x, std::span<const double> y,
                         const PolySurfaceFit& fit) {
    const double u = (x[i] - fit.x_mean) / fit.scale;
    const double v = (y[i] - fit.y_mean) / fit.scale;
    const std::size_t terms = std::min(fit.terms.size(), fit.coefficients.size());
    double sum = 0.0;
    for (std::size_t k = 0; k < terms; ++k) {
        const double phi = std::pow(u, static_cast<double>(fit.terms[k].first)) *
                           std::pow(v, static_cast<double>(fit.terms[k].second));
        sum += fit.coefficients[k] * phi;
    }
    return fit.z_mean + sum;
}

std::vector<double> poly_surface_values(std::size_t begin, std::size_t end,
                                        std::span<const double> x, std::span<const double> y,
                                        const PolySurfaceFit& fit) {
    std::vector<double> values;
    if (end <= begin) {
        return values;
    }
    values.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        values.push_back(eval_poly_surface(i, x, y, fit));
    }
    return values;
}

// Solves the normal equations and returns the surface's values at the first n input points, not
// the coefficients. The steps are centring and scaling, summing the products, Gaussian elimination
// and back substitution. Unequal inputs are cut to the shortest.
std::vector<double> fit_poly_surface(std::span<const double> x, std::span<const double> y,
                                     std::span<const double> z, std::uint32_t order) {
    const std::size_t n = std::min({x.size(), y.size(), z.size()});
    if (n == 0) {
        return {};
    }
    PolySurfaceFit fit;
    double sx = 0.0;
    double sy = 0.0;
    double sz = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sx += x[i];
        sy += y[i];
        sz += z[i];
    }
    const auto count = static_cast<double>(n);
    fit.x_mean = sx / count;
    fit.y_mean = sy / count;
    fit.z_mean = sz / count;
    // Needs its own pass because the means must be known first. Dividing by the largest offset
    // keeps u and v within -1 to 1, so high powers stay comparable in size. One scale serves both
    // axes, which preserves the layout's proportions.
    for (std::size_t i = 0; i < n; ++i) {
        // std::max passes NaN over when it is the second argument.
        fit.scale = std::max(fit.scale, std::abs(x[i] - fit.x_mean));
        fit.scale = std::max(fit.scale, std::abs(y[i] - fit.y_mean));
    }
    fit.terms = poly_exponent_pairs(order);
    const std::size_t k = fit.terms.size();

    // a collects the products of the basis terms and r their products with the centred z; the
    // coefficients solve a * c = r.
    std::vector<std::vector<double>> a(k, std::vector<double>(k, 0.0));
    std::vector<double> r(k, 0.0);
    std::vector<double> basis(k);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = (x[i] - fit.x_mean) / fit.scale;
        const double v = (y[i] - fit.y_mean) / fit.scale;
        for (std::size_t c = 0; c < k; ++c) {
            basis[c] = std::pow(u, static_cast<double>(fit.terms[c].first)) *
                       std::pow(v, static_cast<double>(fit.terms[c].second));
        }
        const double dz = z[i] - fit.z_mean;
        for (std::size_t c = 0; c < k; ++c) {
            for (std::size_t l = 0; l < k; ++l) {
                a[c][l] += basis[c] * basis[l];
            }
            r[c] += dz * basis[c];
        }
    }
    // A billionth of the mean diagonal entry is added to each diagonal entry, so the amount
    // follows the size of the sums: a trace of 600 with six terms adds 1e-7. This keeps layouts
    // such as points on one straight line, where terms depend on each other, from making the
    // system singular.
    double trace = 0.0;
    for (std::size_t c = 0; c < k; ++c) {
        trace += a[c][c];
    }
    for (std::size_t c = 0; c < k; ++c) {
        a[c][c] += trace * 1e-9 / static_cast<double>(k);
    }

    // Row pivoting: the row with the largest entry in this column moves up, which limits rounding
    // errors. r must be swapped along with a to keep the equations intact.
    for (std::size_t col = 0; col < k; ++col) {
        std::size_t pivot = col;
        for (std::size_t row = col + 1; row < k; ++row) {
            if (std::abs(a[row][col]) >= std::abs(a[pivot][col])) {
                pivot = row;
            }
        }
        std::swap(a[col], a[pivot]);
        std::swap(r[col], r[pivot]);
        const double p = a[col][col];
        // The negated test also catches a NaN pivot. Back substitution skips such a row too,
        // leaving its coefficient at 0.
        if (!(std::abs(p) >= kTinyPivot)) {
            continue;
        }
        for (std::size_t row = col + 1; row < k; ++row) {
            const double factor = a[row][col] / p;
            for (std::size_t l = col; l < k; ++l) {
                a[row][l] -= factor * a[col][l];
            }
            r[row] -= factor * r[col];
        }
    }
    fit.coefficients.assign(k, 0.0);
    // Runs from the last row to the first, as each row needs the coefficients after it. The
    // decrement inside the condition lets the unsigned index stop after row 0.
    for (std::size_t row = k; row-- > 0;) {
        if (!(std::abs(a[row][row]) >= kTinyPivot)) {
            continue;
        }
        double sum = 0.0;
        for (std::size_t m = row + 1; m < k; ++m) {
            sum += a[row][m] * fit.coefficients[m];
        }
        fit.coefficients[row] = (r[row] - sum) / a[row][row];
    }
    return poly_surface_values(0, n, x, y, fit);
}

// Returns taps 1 to half_length of a Hilbert transformer under a Hann window, with tap k at index
// k - 1. The filter is antisymmetric, so the other half is implied by the subtraction in
// analytic_signal_amplitude. Even taps are zero; a half length of 3 gives about 0.543, 0, 0.031.
std::vector<double> hilbert_kernel(std::size_t half_length) {
    std::vector<double> h;
    h.reserve(half_length);
    // The extra 1 puts the window's zero just past the last tap, so that tap still contributes.
    const double m1 = static_cast<double>(half_length) + 1.0;
    for (std::size_t k = 1; k <= half_length; ++k) {
        if (k % 2 == 0) {
            h.push_back(0.0);
            continue;
        }
        const auto kd = static_cast<double>(k);
        h.push_back((2.0 / (std::numbers::pi * kd)) * (1.0 + std::cos(std::numbers::pi * kd / m1)) *
                    0.5);
    }
    return h;
}

// Repeated and backward times are left out, so they cannot pull the median step down to zero.
std::vector<double> positive_time_steps(std::span<const double> times) {
    std::vector<double> steps;
    for (std::size_t k = 0; k + 1 < times.size(); ++k) {
        const double d = times[k + 1] - times[k];
        if (d > 0.0) {
            steps.push_back(d);
        }
    }
    return steps;
}

// Each reading takes the nearest grid point, and the last one if it lies beyond the end. The grid
// must not be empty, or the last index would wrap around.
std::vector<double> grid_to_readings(std::span<const double> times, double t0, double step,
                                     std::span<const double> grid) {
    std::vector<double> values;
    values.reserve(times.size());
    const std::uint64_t last = grid.size() - 1;
    for (const double t : times) {
        values.push_back(grid[std::min(grid_index(t, t0, step), last)]);
    }
    return values;
}

// Envelope of the signal: the root of the squared value plus its squared Hilbert transform, which
// does not depend on where in a swing a reading falls. The filter needs even spacing, hence the
// detour over a grid. Fewer than 8 readings give plain absolute values.
std::vector<double> analytic_signal_amplitude(std::span<const double> times,
                                              std::span<const double> values) {
    const std::size_t n = std::min(times.size(), values.size());
    if (n < 8) {
        std::vector<double> magnitudes;
        magnitudes.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            magnitudes.push_back(std::abs(values[i]));
        }
        return magnitudes;
    }
    const std::vector<double> steps = positive_time_steps(times.first(n));
    // The median step is hardly affected by a few long gaps, which would stretch a mean. The floor
    // limits the grid to about 50 points per second.
    double dt = steps.empty() ? kAnalyticMinStepS : std::max(median_of(steps), kAnalyticMinStepS);
    const double t0 = times[0];
    const double span = times[n - 1] - t0;
    std::size_t grid_n = saturating_cast<std::size_t>(std::floor(span / dt)) + 1;
    // A record too long for the grid gets a wider step, so the capped grid still reaches from the
    // first reading to the last.
    if (grid_n > kMaxAnalyticGridPoints) {
        grid_n = kMaxAnalyticGridPoints;
        dt = span / static_cast<double>(grid_n - 1);
    }

    std::vector<double> grid(grid_n, 0.0);
    // The cursor stays at the reading left of the current grid point, so the search resumes there
    // and the whole fill passes over the readings once.
    std::size_t cursor = 0;
    for (std::size_t m = 0; m < grid_n; ++m) {
        const double g = t0 + static_cast<double>(m) * dt;
        std::size_t u = cursor + 1;
        while (u < n && !(times[u] >= g)) {
            ++u;
        }
        if (u < n) {
            const double gap = times[u] - times[u - 1];
            // Short gaps are interpolated. In longer ones only grid points within one step of the
            // reading before the gap take its value; the others stay 0 instead of inventing a
            // slope.
            if (gap <= kAnalyticMaxBridgeS) {
                grid[m] = values[u - 1] +
                          (values[u] - values[u - 1]) * (g - times[u - 1]) / std::max(gap, 1e-9);
            } else if (std::abs(times[u - 1] - g) < dt) {
                grid[m] = values[u - 1];
            }
            cursor = u - 1;
        } else {
            // No reading lies at or after this grid point, so the last value is held for less than
            // one step.
            if (std::abs(times[n - 1] - g) < dt) {
                grid[m] = values[n - 1];
            }
            cursor = n - 1;
        }
    }

    // Using at most half the grid keeps the filter from being longer than a short record.
    const std::vector<double> h = hilbert_kernel(std::min(grid_n / 2, kMaxHilbertTaps));
    std::vector<double> envelope(grid_n);
    for (std::size_t i = 0; i < grid_n; ++i) {
        double q = 0.0;
        for (std::size_t k = 1; k <= h.size(); ++k) {
            if (h[k - 1] == 0.0) {
                continue;
            }
            // Points beyond either end count as 0; the tests also keep the unsigned index from
            // wrapping.
            const double ahead = i + k < grid_n ? grid[i + k] : 0.0;
            const double behind = i >= k ? grid[i - k] : 0.0;
            // Equal values on both sides cancel, so a constant level adds nothing away from the
            // ends. The sign of q is irrelevant because hypot squares it.
            q += h[k - 1] * (ahead - behind);
        }
        envelope[i] = std::hypot(grid[i], q);
    }
    // dt has to be the step the grid was built with, including any widening by the cap, or
    // readings would pick the wrong points.
    return grid_to_readings(times.first(n), t0, dt, envelope);
}

} // namespace kestrune
