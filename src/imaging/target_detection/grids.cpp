/*
 * Turns a grid of echo strengths into connected bright regions, with helpers that supply the
 * scales in metres. normalise_grid rewrites the grid in place, local_contrast then builds a new
 * grid from it, and find_blobs collects regions from whatever grid and threshold it is given.
 * local_contrast builds summed tables once through grid_integrals and reads them for each window
 * through window_positive_mean. Cells holding 0 stay 0 through normalising and contrast, so
 * medians, means and the noise estimate can leave them out by testing for a positive value.
 */
#include "imaging/target_detection/grids.hpp"

#include "model/geodesy.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/sonar_log.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {
namespace {

constexpr std::size_t kRowBlock = 64;
constexpr std::size_t kColumnSampleRows = 400;
constexpr std::size_t kMinimumLineCells = 8;
// Keeps a line with a tiny median from being blown up by the division in normalise_grid.
constexpr float kSmallestDivisor = 0.001F;
constexpr std::size_t kNoiseSampleCells = 200000;

// Orders the values only as far as needed to place the middle one: four values give index 2, the
// third smallest. An empty span would read past its end, so callers check the size first.
template <class T> T upper_median_of(std::span<T> values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The divisor of a line whose positive cells are `positives`, or 1 when too few hold data.
float line_divisor(std::vector<float>& positives) {
    if (positives.size() < kMinimumLineCells) {
        return 1.0F;
    }
    return std::max(upper_median_of(std::span<float>(positives)), kSmallestDivisor);
}

} // namespace

float upper_median_in_place(std::span<float> values) {
    return upper_median_of(values);
}
double upper_median_in_place(std::span<double> values) {
    return upper_median_of(values);
}

// The first ping speaks for the whole channel. Callers divide by the result, so a missing, zero or
// NaN spacing must not get through.
double detection_spacing(std::span<const SonarPing* const> pings) {
    if (!pings.empty() && pings.front()->sample_spacing_m &&
        *pings.front()->sample_spacing_m > 0.0F) {
        return *pings.front()->sample_spacing_m;
    }
    return 0.01;
}

double metres_per_ping(std::span<const double> distances) {
    if (distances.empty()) {
        return 0.01;
    }
    // 500 pings over 100 m give 0.2 m. A track that never moves, or has no fixes, has length 0,
    // and the lower limit keeps later divisions finite.
    return std::max(distances.back() / static_cast<double>(distances.size()), 0.01);
}

std::uint64_t window_half_rows(double metres, double metres_per_ping, std::uint64_t low,
                               std::uint64_t high) {
    // 6 m at 0.5 m per ping is 12 rows; at 0.01 m per ping it would be 600, which a limit of 400
    // cuts down. The clamp needs low <= high.
    return std::clamp(saturating_cast<std::uint64_t>(std::floor(metres / metres_per_ping)), low,
                      high);
}

float sample_mean(const SonarPing& ping, std::uint64_t from, std::uint64_t to) {
    // Summing in a 64-bit integer leaves rounding to the final division.
    std::uint64_t sum = 0;
    for (std::uint64_t k = from; k < to; ++k) {
        sum += ping.samples[k];
    }
    return static_cast<float>(sum) / static_cast<float>(to - from);
}

GridIntegrals grid_integrals(const EchoGrid& grid) {
    GridIntegrals out;
    out.rows = grid.rows;
    out.columns = grid.columns;
    // The extra row and column of zeros let a window touching the top or left edge read a corner
    // like any other, with no special case.
    const std::size_t stride = grid.columns + 1;
    out.counts.assign((grid.rows + 1) * stride, 0);
    out.sums.assign((grid.rows + 1) * stride, 0.0);
    for (std::size_t r = 0; r < grid.rows; ++r) {
        std::uint32_t row_count = 0;
        double row_sum = 0.0;
        const std::size_t above = r * stride;
        const std::size_t here = (r + 1) * stride;
        for (std::size_t c = 0; c < grid.columns; ++c) {
            const float v = grid.at(r, c);
            if (v > 0.0F) {
                ++row_count;
                row_sum += v;
            }
            // The running total of this row plus the corner above covers everything above and to
            // the left. For rows (1, 2) and (3, 4) the last corner is 3 from above plus 7 from
            // this row, giving 10.
            out.counts[here + c + 1] = out.counts[above + c + 1] + row_count;
            out.sums[here + c + 1] = out.sums[above + c + 1] + row_sum;
        }
    }
    return out;
}

std::vector<double> cumulative_track_distance(std::span<const SonarPing* const> pings) {
    std::vector<double> distances;
    distances.reserve(pings.size());
    double sum = 0.0;
    const SonarPing* previous = nullptr;
    for (const SonarPing* ping : pings) {
        // A gap without fixes is bridged by one straight step from the last fix. Steps add zero or
        // more, so the distances come out ascending, which the binary search in
        // side_scan_group_target needs.
        if (ping_has_fix(*ping)) {
            if (previous != nullptr) {
                const double dy = (ping->latitude - previous->latitude) * kMetresPerDegree;
                // A degree of longitude shrinks with the cosine of latitude: at 60 degrees it
                // counts for half as many metres.
                const double dx = (ping->longitude - previous->longitude) * kMetresPerDegree *
                                  std::cos(degrees_to_radians(previous->latitude));
                sum += std::sqrt(dx * dx + dy * dy);
            }
            previous = ping;
        }
        distances.push_back(sum);
    }
    return distances;
}

void normalise_grid(EchoGrid& grid) {
    if (grid.rows == 0 || grid.columns == 0) {
        return;
    }
    // Columns do not interact, so all column medians come from the grid as given and one
    // row-major pass divides them out.
    const std::size_t stride = std::max<std::size_t>(grid.rows / kColumnSampleRows, 1);
    std::vector<float> divisors(grid.columns, 1.0F);
    std::vector<float> positives;
    for (std::size_t c = 0; c < grid.columns; ++c) {
        positives.clear();
        for (std::size_t r = 0; r < grid.rows; r += stride) {
            const float v = grid.at(r, c);
            if (v > 0.0F) {
                positives.push_back(v);
            }
        }
        divisors[c] = line_divisor(positives);
    }
    // The divisors are complete before this pass begins and are only read in it. Each block writes
    // its own rows and has its own scratch vector, so blocks share nothing that changes.
    parallel_for_blocks(grid.rows, kRowBlock, [&](std::size_t begin, std::size_t end) {
        std::vector<float> row_positives;
        row_positives.reserve(grid.columns);
        for (std::size_t r = begin; r < end; ++r) {
            std::span<float> row = grid.row(r);
            for (std::size_t c = 0; c < row.size(); ++c) {
                row[c] /= divisors[c];
            }
            // Collected after the column division, so the row median describes the levelled values
            // and not the raw ones.
            row_positives.clear();
            for (const float v : row) {
                if (v > 0.0F) {
                    row_positives.push_back(v);
                }
            }
            const float divisor = line_divisor(row_positives);
            for (float& v : row) {
                v /= divisor;
            }
        }
    });
}

float window_positive_mean(const GridIntegrals& integrals, std::size_t row, std::size_t column,
                           std::size_t half_rows, std::size_t half_columns) {
    // The comparison comes before the subtraction because unsigned values would wrap below zero.
    // r1 and c1 are exclusive: row 2 with half_rows 8 in a tall grid covers rows 0 to 10.
    const std::size_t r0 = row > half_rows ? row - half_rows : 0;
    const std::size_t r1 = std::min(row + half_rows + 1, integrals.rows);
    const std::size_t c0 = column > half_columns ? column - half_columns : 0;
    const std::size_t c1 = std::min(column + half_columns + 1, integrals.columns);
    const std::size_t stride = integrals.columns + 1;
    const auto at = [&](std::size_t r, std::size_t c) { return r * stride + c; };
    // Modular arithmetic makes the unsigned inclusion-exclusion exact.
    const std::uint32_t n = integrals.counts[at(r1, c1)] - integrals.counts[at(r0, c1)] -
                            integrals.counts[at(r1, c0)] + integrals.counts[at(r0, c0)];
    if (n == 0) {
        return 0.0F;
    }
    // Doubles keep small the rounding left over when large running totals are subtracted from each
    // other.
    const double s = integrals.sums[at(r1, c1)] - integrals.sums[at(r0, c1)] -
                     integrals.sums[at(r1, c0)] + integrals.sums[at(r0, c0)];
    return static_cast<float>(s / static_cast<double>(n));
}

EchoGrid local_contrast(const EchoGrid& grid, std::size_t half_rows, std::size_t half_columns) {
    EchoGrid contrast(grid.rows, grid.columns);
    // With the tables built, a window costs eight lookups at most whatever its size, so wide
    // backgrounds are no slower than the 3 x 3 mean.
    const GridIntegrals integrals = grid_integrals(grid);
    parallel_for_blocks(grid.rows, kRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t r = begin; r < end; ++r) {
            for (std::size_t c = 0; c < grid.columns; ++c) {
                // Written as a negation so that NaN is skipped too. The contrast grid starts
                // zero-filled, so a skipped cell reads as no data.
                if (!(grid.at(r, c) > 0.0F)) {
                    continue;
                }
                const float background =
                    window_positive_mean(integrals, r, c, half_rows, half_columns);
                if (background > 0.0F) {
                    // The wide window includes the cell itself, so a large echo also raises its
                    // own background. A 3 x 3 mean of 2.4 over a background of 1.2 gives 2.
                    contrast.at(r, c) = window_positive_mean(integrals, r, c, 1, 1) / background;
                }
            }
        }
    });
    return contrast;
}

float contrast_noise_sigma(const EchoGrid& contrast) {
    const std::size_t n = contrast.cells.size();
    // A million cells give a step of 5 and 200,000 reads.
    const std::size_t step = std::max<std::size_t>(n / kNoiseSampleCells, 1);
    std::vector<float> deviations;
    deviations.reserve(n / step + 1);
    for (std::size_t i = 0; i < n; i += step) {
        const float c = contrast.cells[i];
        if (c > 0.0F) {
            // Measured from 1, the background level, and not from the sample's own median. No-data
            // cells would each add a false deviation of 1, so they are left out.
            deviations.push_back(std::fabs(c - 1.0F));
        }
    }
    if (deviations.empty()) {
        return 0.25F;
    }
    // The factor 1.4826 turns a median absolute deviation into a standard deviation for normally
    // distributed values: 0.1 becomes about 0.148. The lower limit stops a very even grid from
    // giving a spread near zero.
    return std::max(1.4826F * upper_median_of(std::span<float>(deviations)), 0.03F);
}

// Flood fill with an explicit stack, so a large region cannot exhaust the call stack. Seeds are
// tried in row-major order, which fixes the order of the result.
std::vector<EchoBlob> find_blobs(const EchoGrid& grid, float threshold, std::uint64_t min_cells,
                                 std::uint64_t max_cells) {
    std::vector<EchoBlob> blobs;
    std::vector<std::uint8_t> visited(grid.cells.size(), 0);
    std::vector<std::size_t> stack;
    const auto above = [&](std::size_t index) { return grid.cells[index] > threshold; };
    for (std::size_t seed = 0; seed < grid.cells.size(); ++seed) {
        if (visited[seed] != 0 || !above(seed)) {
            continue;
        }
        visited[seed] = 1;
        stack.push_back(seed);
        EchoBlob blob;
        // Bounds start at the seed because the default zeros would hold the minimum at row and
        // column 0.
        blob.first_row = blob.last_row = seed / grid.columns;
        blob.first_column = blob.last_column = seed % grid.columns;
        while (!stack.empty()) {
            const std::size_t index = stack.back();
            stack.pop_back();
            const std::size_t r = index / grid.columns;
            const std::size_t c = index % grid.columns;
            const float value = grid.cells[index];
            ++blob.cells;
            blob.sum += value;
            blob.peak = std::max(blob.peak, value);
            blob.first_row = std::min<std::uint64_t>(blob.first_row, r);
            blob.last_row = std::max<std::uint64_t>(blob.last_row, r);
            blob.first_column = std::min<std::uint64_t>(blob.first_column, c);
            blob.last_column = std::max<std::uint64_t>(blob.last_column, c);
            const std::size_t r_from = r > 0 ? r - 1 : 0;
            // The grid has at least the current cell, so rows - 1 cannot wrap. The 3 x 3
            // neighbourhood includes that cell, which is already marked.
            const std::size_t r_to = std::min(r + 1, grid.rows - 1);
            const std::size_t c_from = c > 0 ? c - 1 : 0;
            const std::size_t c_to = std::min(c + 1, grid.columns - 1);
            for (std::size_t nr = r_from; nr <= r_to; ++nr) {
                for (std::size_t nc = c_from; nc <= c_to; ++nc) {
                    const std::size_t next = nr * grid.columns + nc;
                    if (visited[next] == 0 && above(next)) {
                        // Marked when pushed, not when popped; otherwise several neighbours could
                        // push the same cell and it would be counted more than once.
                        visited[next] = 1;
                        stack.push_back(next);
                    }
                }
            }
        }
        if (blob.cells >= min_cells && blob.cells <= max_cells) {
            blobs.push_back(blob);
        }
    }
    return blobs;
}

} // namespace kestrune
