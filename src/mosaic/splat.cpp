/*
 * Paints sonar samples onto the mosaic grid, one pair of neighbouring pings at a time. A plan
 * first fixes the geometry of the pair: positions, depths, ground ranges, turn and number of
 * steps. The splatting then walks along the track and across the swath, looks up the matching
 * sample in both rows, blends them and emits weighted contributions. These are added to the cells
 * in a separate step, so the splatting itself only reads the grid and a pair can be worked through
 * in separate step ranges. A cell gathers a weight and a weighted sum, whose quotient is the mean
 * intensity.
 */
#include "mosaic/splat.hpp"

#include "model/geodesy.hpp"
#include "model/saturating_cast.hpp"
#include "nav/track_heading.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrune {
namespace {

constexpr std::uint64_t kMaxAlongSteps = 3000;
constexpr std::uint64_t kMaxAcrossSteps = 6000;
// In samples; caps how many values one lookup may average.
constexpr double kMaxWindowHalfWidth = 64.0;
// A covered cell must never read as empty.
constexpr float kMinimumIntensity = 0.005882353F;

// How a side lies relative to the heading. Both wings measure their distance outwards, so the
// opposite signs make a positive wing offset move both to starboard: a point at 20 m with an
// offset of 0.5 m lands at 19.5 m on port and 20.5 m on starboard.
struct SideGeometry {
    double bearing_offset_deg;
    double across_scale;
    double offset_sign;
};

SideGeometry side_geometry(SwathSide side) {
    switch (side) {
    case SwathSide::port:
        return {-90.0, 1.0, -1.0};
    case SwathSide::starboard:
        return {90.0, 1.0, 1.0};
    case SwathSide::centre:
        break;
    }
    // The centre channel is laid along the heading at a tenth of its range, with no sideways
    // offset.
    return {0.0, 0.1, 0.0};
}

bool flat_seabed(std::optional<std::uint32_t> percent) {
    return !percent || *percent >= 100;
}

std::optional<float> row_value(const RowView& row, std::uint64_t index) {
    // The lower bound is tested first because the unsigned subtraction would wrap for an index
    // before the start.
    if (index < row.start || index - row.start >= row.values.size()) {
        return std::nullopt;
    }
    return row.values[index - row.start];
}

double heading_or_zero(const SonarPing& ping) {
    if (!ping.heading_deg || !std::isfinite(*ping.heading_deg)) {
        return 0.0;
    }
    return *ping.heading_deg;
}

// A depth that is not a number carries no information: it counts as 0.
double finite_depth(double depth) {
    return std::isfinite(depth) ? depth : 0.0;
}

// Truncation of a value known to be finite and not negative, without the long-double path of
// the general saturating conversion (this runs for every point).
std::uint64_t index_of(double v) {
    constexpr double kLimit = 18446744073709551616.0; // 2^64
    // Casting a double of 2^64 or more to this type is undefined, hence the explicit limit.
    return v >= kLimit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(v);
}

std::uint64_t step_count(double span, double cell, std::uint64_t limit) {
    // One and a half steps per cell keep neighbouring points at most two thirds of a cell apart,
    // unless the limit cuts in: a span of 10 with cell 0.5 gives 30 steps. The minimum of 1
    // protects the callers, which divide by the count.
    const std::uint64_t n = saturating_cast<std::uint64_t>(std::ceil(span * 1.5 / cell));
    return std::clamp<std::uint64_t>(n, 1, limit);
}

} // namespace

// Reads a row of n samples, of which only a slice may be held, at the fractional position p. A
// half-width h above 0.75 samples averages a window; otherwise, or when the window meets no held
// sample, it interpolates between two neighbours. With `reversed`, p counts from the far end of
// the row.
std::optional<float> sample_row_at(std::uint64_t n, const RowView& row, double p, double h,
                                   bool reversed) {
    if (!std::isfinite(p)) {
        return std::nullopt;
    }
    if (h > 0.75 && n > 0) {
        const double half = std::min(h, kMaxWindowHalfWidth);
        // Only whole positions inside the window count: p = 10.2 with h = 2 averages samples 9 to
        // 12.
        const double lo = std::max(std::ceil(p - half), 0.0);
        const double hi = std::max(std::floor(p + half), 0.0);
        std::uint64_t first = index_of(lo);
        std::uint64_t last = std::min(index_of(hi), n - 1);
        // Only the indexes the row holds: start <= index < start + length.
        const std::uint64_t length = row.values.size();
        if (row.start < n && length > 0) {
            const std::uint64_t row_last = std::min(row.start + (length - 1), n - 1);
            // Mirrors the held range into the counting direction of p. With n = 100, start 10 and
            // 60 values the row holds 10 to 69, which reversed becomes 30 to 89.
            const std::uint64_t k_min = reversed ? n - 1 - row_last : row.start;
            const std::uint64_t k_max = reversed ? n - 1 - row.start : row_last;
            first = std::max(first, k_min);
            last = std::min(last, k_max);
            if (first <= last && lo <= hi) {
                float sum = 0.0F;
                for (std::uint64_t k = first; k <= last; ++k) {
                    sum += row.values[(reversed ? n - 1 - k : k) - row.start];
                }
                return sum / static_cast<float>(last - first + 1);
            }
        }
    }
    // The test for n == 0 has to come first, since n - 1 would wrap.
    if (n == 0 || p < 0.0 || p > static_cast<double>(n - 1)) {
        return std::nullopt;
    }
    const double position = reversed ? static_cast<double>(n - 1) - p : p;
    const double floor = std::floor(position);
    const std::uint64_t i0 = index_of(floor);
    const double r = position - floor;
    const std::optional<float> c0 = row_value(row, i0);
    if (r == 0.0) {
        return c0;
    }
    if (i0 + 1 < n) {
        // When just one of the two neighbours is held, its value is used unblended, so the edge of
        // the slice does not fade out.
        if (const auto c1 = row_value(row, i0 + 1)) {
            if (!c0) {
                return c1;
            }
            return *c0 + (*c1 - *c0) * static_cast<float>(r);
        }
    }
    return c0;
}

// Ground distance of the outermost sample. On a flat seabed 1000 samples of 0.05 m are 50 m of
// slant, which at 30 m depth leaves 40 m. With 50 percent the depth counts by half and is
// subtracted directly, giving 35 m.
double slant_to_ground(std::uint64_t n, double spacing_m, double depth_m,
                       std::optional<std::uint32_t> ground_range_percent) {
    if (n == 0) {
        return 0.0;
    }
    const double slant = static_cast<double>(n) * spacing_m;
    if (!flat_seabed(ground_range_percent)) {
        const double g = static_cast<double>(*ground_range_percent) / 100.0;
        return std::max(slant - g * depth_m, 0.1);
    }
    if (slant <= depth_m) {
        // With the slant no longer than the depth the root below would be zero or not real, so
        // half the slant stands in.
        return slant * 0.5;
    }
    return std::sqrt(slant * slant - depth_m * depth_m);
}

// Needs a ping at first + 1, and pings, rows and depths that share one index. Returns nothing only
// if neither ping has usable samples; with one empty ping the range narrows to 0 towards it.
std::optional<PairPlan> plan_ping_pair(const SplatChannel& channel, const MosaicGrid& grid,
                                       std::size_t first) {
    const SonarPing& a = *channel.pings[first];
    const SonarPing& b = *channel.pings[first + 1];
    const MosaicSettings& settings = *channel.settings;
    const double s = channel.spacing_m;

    PairPlan plan;
    plan.first = first;
    plan.k = ground_factor(a.latitude);
    double x_a = web_mercator_x(a.longitude);
    double y_a = web_mercator_y(a.latitude);
    double x_b = web_mercator_x(b.longitude);
    double y_b = web_mercator_y(b.latitude);
    if (settings.pass_shifts) {
        // Each ping gets the shift for its own time. The shifts are metres on the ground, so the
        // factor k turns them into map units like the positions.
        const GroundShift shift_a = pass_shift_at(*settings.pass_shifts, a.time_ms);
        const GroundShift shift_b = pass_shift_at(*settings.pass_shifts, b.time_ms);
        x_a += shift_a.east_m * plan.k;
        y_a += shift_a.north_m * plan.k;
        x_b += shift_b.east_m * plan.k;
        y_b += shift_b.north_m * plan.k;
    }
    const double h_a = heading_or_zero(a);
    const double h_b = heading_or_zero(b);

    const double track_a = finite_depth(channel.depths[first]);
    const double track_b = finite_depth(channel.depths[first + 1]);
    if (settings.nadir_mode == NadirMode::stitch && !channel.reversed) {
        // In stitch mode the depth is at least the slant where the held samples begin: a start of
        // 200 at 0.05 m raises a depth of 8 m to 10 m.
        plan.depth_a = std::max(track_a, static_cast<double>(channel.rows[first].start) * s);
        plan.depth_b = std::max(track_b, static_cast<double>(channel.rows[first + 1].start) * s);
    } else {
        plan.depth_a = std::max(track_a, 0.0);
        plan.depth_b = std::max(track_b, 0.0);
    }

    const std::uint64_t n_a = usable_sample_count(a);
    const std::uint64_t n_b = usable_sample_count(b);
    if (n_a == 0 && n_b == 0) {
        return std::nullopt;
    }
    plan.ground_a = slant_to_ground(n_a, s, plan.depth_a, channel.ground_range_percent);
    plan.ground_b = slant_to_ground(n_b, s, plan.depth_b, channel.ground_range_percent);
    // The lower bound keeps the divisor of the Gaussian above zero for a ping without range.
    plan.sigma_a = std::max(0.3 * plan.ground_a, 0.25);
    plan.sigma_b = std::max(0.3 * plan.ground_b, 0.25);

    plan.x_a = x_a;
    plan.y_a = y_a;
    plan.dx = x_b - x_a;
    plan.dy = y_b - y_a;
    const double distance = std::sqrt(plan.dx * plan.dx + plan.dy * plan.dy);
    const double widest = std::max(plan.ground_a, plan.ground_b);
    // In a turn the outer end of the swath travels further than the ship. At 50 m range a turn of
    // 10 degrees sweeps about 8.7 m, so the longer of the two paths sets the number of steps.
    const double arc = degrees_to_radians(widest * heading_difference_deg(h_b, h_a)) * plan.k;
    plan.along_steps = step_count(std::max(distance, arc), grid.cell, kMaxAlongSteps);

    // A half turn between the two pings keeps the direction of their difference.
    const double turn = signed_heading_difference_deg(h_b, h_a);
    plan.heading_a = h_a;
    plan.heading_delta = turn == -180.0 && h_b > h_a ? 180.0 : turn;
    // Sized for the wider of the two pings; the splatting works out its own count at every along
    // step.
    plan.max_across_steps = step_count(side_geometry(channel.side).across_scale * widest * plan.k,
                                       grid.cell, kMaxAcrossSteps);
    return plan;
}

// Handles the along steps from t_begin up to but not including t_end and appends to `out`. A whole
// pair needs the steps 0 to along_steps inclusive, and ranges must not overlap or points would
// count twice.
void splat_pair_steps(const SplatChannel& channel, const MosaicGrid& grid, const PairPlan& plan,
                      std::uint64_t t_begin, std::uint64_t t_end,
                      std::vector<CellContribution>& out) {
    const MosaicSettings& settings = *channel.settings;
    const SideGeometry geometry = side_geometry(channel.side);
    const bool flat = flat_seabed(channel.ground_range_percent);
    const double g = flat ? 0.0 : static_cast<double>(*channel.ground_range_percent) / 100.0;
    const bool wing = channel.side != SwathSide::centre;
    const bool skip_nadir_gap =
        flat && settings.nadir_mode == NadirMode::stitch && wing && settings.nadir_gap_skip;
    const double nadir_gap_m = static_cast<double>(channel.nadir_gap) * channel.spacing_m;
    const double trim = settings.centre_trim;
    const double s = channel.spacing_m;
    const double k = plan.k;
    const double cell = grid.cell;
    // Half a cell expressed in samples: a cell of 0.5 with k = 1 and a spacing of 0.05 m gives 5.
    const double half_width_base = (cell / k) * 0.5 / s;

    const SonarPing& a = *channel.pings[plan.first];
    const SonarPing& b = *channel.pings[plan.first + 1];
    const RowView& row_a = channel.rows[plan.first];
    const RowView& row_b = channel.rows[plan.first + 1];
    const std::uint64_t count_a = a.samples.size();
    const std::uint64_t count_b = b.samples.size();
    const double along = static_cast<double>(plan.along_steps);

    for (std::uint64_t t = t_begin; t < t_end && t <= plan.along_steps; ++t) {
        const double f = static_cast<double>(t) / along;
        const double heading = normalise_degrees(plan.heading_delta * f + plan.heading_a);
        const double m = plan.depth_a + (plan.depth_b - plan.depth_a) * f;
        const double r_ground = plan.ground_a + (plan.ground_b - plan.ground_a) * f;
        const double sigma = plan.sigma_a + (plan.sigma_b - plan.sigma_a) * f;
        // Turns a compass bearing, clockwise from north, into an angle counterclockwise from east.
        // Heading 0 on starboard gives 90 - 90 = 0, which points east.
        const double theta = degrees_to_radians(90.0 - (heading + geometry.bearing_offset_deg));
        const double cos_k = std::cos(theta) * k;
        const double sin_k = std::sin(theta) * k;
        const double centre_x = plan.dx * f + plan.x_a;
        const double centre_y = plan.dy * f + plan.y_a;
        const std::uint64_t across =
            step_count(geometry.across_scale * r_ground * k, cell, kMaxAcrossSteps);
        const double across_d = static_cast<double>(across);

        for (std::uint64_t j = 0; j <= across; ++j) {
            const double u = static_cast<double>(j) / across_d;
            const double z = r_ground * u;
            if (skip_nadir_gap && z < nadir_gap_m) {
                continue;
            }
            // The trim is a fraction of the depth: 0.2 at 15 m drops the inner 3 m of a wing.
            if (trim > 0.0 && wing && z < trim * m) {
                continue;
            }
            // Where the point lands does not depend on the rows: test it first.
            const double offset =
                z * geometry.across_scale + geometry.offset_sign * channel.wing_offset_m;
            const double x = offset * cos_k + centre_x;
            const double y = offset * sin_k + centre_y;
            // Written as a negated "inside" test so that a NaN coordinate is dropped too.
            if (!(x >= grid.min_x && x <= grid.max_x && y >= grid.min_y && y <= grid.max_y)) {
                continue;
            }
            double slant = 0.0;
            double incidence = 1.0;
            if (flat) {
                // Goes back from ground distance to slant: z = 40 and m = 30 give 50 m, hence
                // sample position 1000 at 0.05 m spacing and an incidence of 0.8.
                slant = std::sqrt(z * z + m * m);
                incidence = z / std::max(slant, 1e-6);
            } else {
                // The inverse of the linear rule in slant_to_ground.
                slant = g * m + z;
            }
            const double p = slant / s;
            // Close to the nadir a ground step hardly changes the slant, so the averaging window
            // shrinks with the incidence.
            const double h = half_width_base * incidence;
            const std::optional<float> v_a = sample_row_at(count_a, row_a, p, h, channel.reversed);
            const std::optional<float> v_b = sample_row_at(count_b, row_b, p, h, channel.reversed);
            float v = 0.0F;
            // Two values are blended by the position between the pings; a single one counts in
            // full, so a gap in one row is filled from the other.
            if (v_a && v_b) {
                v = static_cast<float>(static_cast<double>(*v_a) * (1.0 - f) +
                                       static_cast<double>(*v_b) * f);
            } else if (v_a) {
                v = *v_a;
            } else if (v_b) {
                v = *v_b;
            } else {
                continue;
            }
            // The weight peaks at 60 percent of the ground range. With sigma at 0.3 of that range
            // the factor is about 0.14 at the centre and 0.41 at the outer end.
            const double spread = z - 0.6 * r_ground;
            const double gaussian = std::exp(-(spread * spread) / (2.0 * sigma * sigma));
            double taper = 1.0;
            // Softens both ends of the swath over 5 percent of its width. The inner end keeps at
            // least 0.05, while the outer one falls to 0 at u = 1 and is then dropped by the
            // weight test below; u = 0.98 gives 0.4.
            if (u < 0.05) {
                taper = std::max(u / 0.05, 0.05);
            } else if (u > 0.95) {
                taper = (1.0 - u) / 0.05;
            }
            v = std::max(v, kMinimumIntensity);
            const auto w = static_cast<float>(taper * gaussian);
            if (!(w > 0.0F)) {
                continue;
            }
            // Inside the bounds, so both quotients are finite and not negative.
            const std::uint64_t column = index_of((x - grid.min_x) / cell);
            const std::uint64_t row = index_of((y - grid.min_y) / cell);
            // A point exactly on the upper bound can yield an index equal to the width or height,
            // which belongs to no cell.
            if (column < grid.width && row < grid.height) {
                out.push_back({row * grid.width + column, w, v * w});
            }
        }
    }
}

// Does not check the cell index, so the contributions must come from a grid of the same size.
// Floating-point sums depend on the order of addition, so a fixed order is needed for repeatable
// results.
void add_contributions(MosaicGrid& grid, std::span<const CellContribution> contributions) {
    for (const CellContribution& c : contributions) {
        MosaicCell& cell = grid.cells[c.cell];
        cell.weight += c.weight;
        cell.sum += c.weighted_value;
    }
}

void splat_ping_pair(const SplatChannel& channel, MosaicGrid& grid, std::size_t first) {
    const std::optional<PairPlan> plan = plan_ping_pair(channel, grid, first);
    if (!plan) {
        return;
    }
    std::vector<CellContribution> contributions;
    // The end is exclusive, so the + 1 includes the step that lies on the second ping.
    splat_pair_steps(channel, grid, *plan, 0, plan->along_steps + 1, contributions);
    add_contributions(grid, contributions);
}

} // namespace kestrune
