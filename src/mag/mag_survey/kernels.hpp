#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// Numeric operations of the magnetometer survey: order statistics, running windows over time,
// position gap filling, the polynomial trend surface and the analytic signal. Times are Unix
// seconds in ascending order; none of these fails.
namespace kestrune {

// Latitude, longitude in degrees.
using MagLatLon = std::pair<double, double>;

// Exponents (of u, of v) of one term of a polynomial surface.
using PolyExponents = std::pair<std::uint32_t, std::uint32_t>;

// The values that are neither NaN nor infinite, in order.
std::vector<double> finite_values(std::span<const double> values);

// Middle value (mean of the two middle ones for an even count); NaN for no value. NaN inputs
// are left out so the sort stays well ordered.
double median_of(std::span<const double> values);

// Sorted finite value at index round(p x (n - 1)); NaN when none is finite.
double percentile_of(std::span<const double> values, double p);

// Mean of the values with times in [t_i - w/2, t_i + w/2]; `prefix_sums` has n + 1 entries.
double moving_window_mean(std::size_t i, std::span<const double> times, double window_s,
                          std::span<const double> prefix_sums);
std::vector<double> moving_means(std::size_t begin, std::size_t end, std::span<const double> times,
                                 double window_s, std::span<const double> prefix_sums);

// Running mean and running median over a centred window, both ends inclusive. The median never
// admits a non-finite value; a sample whose window holds none takes its own value.
std::vector<double> time_window_mean(std::span<const double> times, std::span<const double> values,
                                     double window_s);
std::vector<double> time_window_median(std::span<const double> times,
                                       std::span<const double> values, double window_s);

// Indices (ascending) of the entries that hold a position.
std::vector<std::size_t> indices_with_position(std::span<const std::optional<MagLatLon>> positions);

// Fills a missing position linearly in time when the known positions around it lie at most
// 5 s apart; positions filled here never anchor another gap.
void fill_position_gaps(std::span<const double> times,
                        std::span<std::optional<MagLatLon>> positions);

std::vector<PolyExponents> poly_exponent_pairs(std::uint32_t order);

// The fitted surface: centre, common scale, mean value and coefficients in term order.
struct PolySurfaceFit {
    double x_mean = 0.0;
    double y_mean = 0.0;
    double scale = 1.0;
    double z_mean = 0.0;
    std::vector<PolyExponents> terms;
    std::vector<double> coefficients;
};

double eval_poly_surface(std::size_t i, std::span<const double> x, std::span<const double> y,
                         const PolySurfaceFit& fit);
std::vector<double> poly_surface_values(std::size_t begin, std::size_t end,
                                        std::span<const double> x, std::span<const double> y,
                                        const PolySurfaceFit& fit);

// Least-squares trend surface of z over (x, y), evaluated at every point; order 1 to 3.
std::vector<double> fit_poly_surface(std::span<const double> x, std::span<const double> y,
                                     std::span<const double> z, std::uint32_t order);

// Hann-tapered discrete Hilbert transformer, h_1 .. h_M.
std::vector<double> hilbert_kernel(std::size_t half_length);

// Differences of neighbouring times that are above 0, in order.
std::vector<double> positive_time_steps(std::span<const double> times);

// The grid value nearest each time; `grid` must not be empty.
std::vector<double> grid_to_readings(std::span<const double> times, double t0, double step,
                                     std::span<const double> grid);

// The grid of the analytic signal never grows beyond this many points: a longer span widens
// the step instead, so damaged times cannot exhaust memory.
inline constexpr std::size_t kMaxAnalyticGridPoints = 20'000'000;

// Envelope of the series (the values and their Hilbert pair), one value per sample.
std::vector<double> analytic_signal_amplitude(std::span<const double> times,
                                              std::span<const double> values);

} // namespace kestrune
