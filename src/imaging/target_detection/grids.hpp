#pragma once

#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// The numerical chain every detection channel goes through: a grid of one row per ping,
// normalised to its medians, compared cell by cell with its surroundings, and the connected
// bright regions of that contrast collected. A cell of 0 holds no data everywhere here.
namespace kestrune {

struct EchoGrid {
    EchoGrid() = default;
    EchoGrid(std::size_t row_count, std::size_t column_count)
        : rows(row_count), columns(column_count), cells(row_count * column_count, 0.0F) {}

    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<float> cells; // row-major

    float& at(std::size_t row, std::size_t column) { return cells[row * columns + column]; }
    float at(std::size_t row, std::size_t column) const { return cells[row * columns + column]; }
    std::span<float> row(std::size_t r) { return {cells.data() + r * columns, columns}; }
    std::span<const float> row(std::size_t r) const {
        return {cells.data() + r * columns, columns};
    }
};

// One connected region of cells above a threshold; bounds inclusive.
struct EchoBlob {
    std::uint64_t first_row = 0;
    std::uint64_t last_row = 0;
    std::uint64_t first_column = 0;
    std::uint64_t last_column = 0;
    std::uint64_t cells = 0;
    double sum = 0.0;
    float peak = 0.0F;

    friend bool operator==(const EchoBlob&, const EchoBlob&) = default;
};

// Counts and sums of the positive cells above and left of each of the (rows + 1) x
// (columns + 1) corners.
struct GridIntegrals {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<std::uint32_t> counts;
    std::vector<double> sums;
};

GridIntegrals grid_integrals(const EchoGrid& grid);

// Metres along the track at each ping: the running sum of the steps between fixes; a ping
// without a fix repeats the distance before it.
std::vector<double> cumulative_track_distance(std::span<const SonarPing* const> pings);

// Divides every column, then every row, by the upper median of its positive cells (columns
// sampled at most about 400 rows deep); lines with 7 or fewer such cells stay as they are.
void normalise_grid(EchoGrid& grid);

// Mean of the positive cells within half_rows and half_columns of a cell; 0 when none.
float window_positive_mean(const GridIntegrals& integrals, std::size_t row, std::size_t column,
                           std::size_t half_rows, std::size_t half_columns);

// Each positive cell's 3 x 3 mean over the mean of its wider window: 1 is background, bright
// echoes above, shadows below; cells without data give 0.
EchoGrid local_contrast(const EchoGrid& grid, std::size_t half_rows, std::size_t half_columns);

// A robust spread of the contrast around 1 (1.4826 x the median absolute deviation, at least
// 0.03) from at most about 200,000 sampled cells; 0.25 when no cell holds data.
float contrast_noise_sigma(const EchoGrid& contrast);

// The 8-connected regions of cells above the threshold, in the order of their first cell;
// regions outside [min_cells, max_cells] are dropped but their cells stay taken.
std::vector<EchoBlob> find_blobs(const EchoGrid& grid, float threshold, std::uint64_t min_cells,
                                 std::uint64_t max_cells);

// Metres per sample of a channel: its first ping's spacing when positive, else 0.01 m.
double detection_spacing(std::span<const SonarPing* const> pings);
// The whole track length over the number of pings, at least 0.01 m.
double metres_per_ping(std::span<const double> distances);
// Half height of a background window covering `metres` of track either side, within
// [low, high] rows.
std::uint64_t window_half_rows(double metres, double metres_per_ping, std::uint64_t low,
                               std::uint64_t high);
// Mean of the raw samples [from, to) as a 32-bit float; the range must not be empty.
float sample_mean(const SonarPing& ping, std::uint64_t from, std::uint64_t to);

// Element floor(n / 2) of the ascending order of the values (reordered in place); the values
// must be finite and not empty.
float upper_median_in_place(std::span<float> values);
double upper_median_in_place(std::span<double> values);

} // namespace kestrune
