#include "imaging/target_detection/grids.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

EchoGrid grid_of(std::size_t rows, std::size_t columns, std::vector<float> cells) {
    EchoGrid grid(rows, columns);
    grid.cells = std::move(cells);
    return grid;
}

SonarPing ping_at(double latitude, double longitude) {
    SonarPing ping;
    ping.latitude = latitude;
    ping.longitude = longitude;
    return ping;
}

TEST(CumulativeTrackDistance, SumsStepsBetweenFixesAndRepeatsOverGaps) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const std::vector<SonarPing> pings = {
        ping_at(0.0, 0.0),     // no fix: nothing to measure from yet
        ping_at(60.0, 10.0),   // first fix
        ping_at(0.0, 0.0),     // no fix: repeats
        ping_at(kNaN, 10.0),   // not finite: no fix
        ping_at(60.0, 10.001), // east of the last fix, scaled by cos(60 degrees)
        ping_at(60.001, 10.001),
    };
    std::vector<const SonarPing*> refs;
    for (const SonarPing& p : pings) {
        refs.push_back(&p);
    }
    const std::vector<double> d = cumulative_track_distance(refs);
    ASSERT_EQ(d.size(), 6U);
    EXPECT_EQ(d[0], 0.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], 0.0);
    EXPECT_EQ(d[3], 0.0);
    EXPECT_NEAR(d[4], 0.001 * 111320.0 * 0.5, 1e-6);
    EXPECT_NEAR(d[5], d[4] + 0.001 * 111320.0, 1e-6);
}

TEST(NormaliseGrid, DividesLinesWithMoreThanSevenCellsByTheirUpperMedian) {
    // One column: 8 positive cells are normalised, 7 are left alone (the single row of each
    // case has one cell only, so rows never take part).
    struct Case {
        const char* what;
        std::vector<float> column;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"eight cells: divided by the upper median 5",
         {1, 2, 3, 4, 5, 6, 7, 8},
         {0.2F, 0.4F, 0.6F, 0.8F, 1.0F, 1.2F, 1.4F, 1.6F}},
        {"seven cells: unchanged", {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}},
        {"zeros do not count and stay zero",
         {0, 2, 2, 2, 2, 2, 2, 2, 0},
         {0, 2, 2, 2, 2, 2, 2, 2, 0}},
        {"a tiny median divides by 0.001",
         {1e-5F, 1e-5F, 1e-5F, 1e-5F, 1e-5F, 1e-5F, 1e-5F, 1e-5F},
         {0.01F, 0.01F, 0.01F, 0.01F, 0.01F, 0.01F, 0.01F, 0.01F}},
    };
    for (const Case& c : cases) {
        EchoGrid grid = grid_of(c.column.size(), 1, c.column);
        normalise_grid(grid);
        ASSERT_EQ(grid.cells.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(grid.cells[i], c.expected[i]) << c.what << " row " << i;
        }
    }
}

TEST(NormaliseGrid, NormalisesRowsAfterColumns) {
    // Two rows of eight columns; every column holds two cells only, so only the rows change.
    EchoGrid grid = grid_of(2, 8, {1, 2, 3, 4, 5, 6, 7, 8, 2, 2, 2, 2, 2, 2, 2, 0});
    normalise_grid(grid);
    EXPECT_FLOAT_EQ(grid.at(0, 0), 0.2F);
    EXPECT_FLOAT_EQ(grid.at(0, 7), 1.6F);
    // Seven positive cells: the second row stays.
    EXPECT_FLOAT_EQ(grid.at(1, 0), 2.0F);
    EXPECT_FLOAT_EQ(grid.at(1, 7), 0.0F);
}

TEST(NormaliseGrid, SamplesColumnsEveryFourHundredthRowOnLongGrids) {
    // 800 rows: the column median is taken from rows 0, 2, 4, ... only. Odd rows are 100, even
    // rows 1, so the sampled median is 1 and the odd rows keep their value until the rows are
    // normalised (one cell a row: rows never change).
    std::vector<float> cells(800);
    for (std::size_t r = 0; r < cells.size(); ++r) {
        cells[r] = r % 2 == 0 ? 1.0F : 100.0F;
    }
    EchoGrid grid = grid_of(800, 1, cells);
    normalise_grid(grid);
    EXPECT_FLOAT_EQ(grid.at(0, 0), 1.0F);
    EXPECT_FLOAT_EQ(grid.at(1, 0), 100.0F);
}

TEST(LocalContrast, ComparesTheNeighbourhoodWithItsWindow) {
    // 3 x 5 grid: background 1, one bright cell of 10 in the middle, one empty cell.
    EchoGrid grid = grid_of(3, 5, {1, 1, 1, 1, 1, 1, 1, 10, 1, 1, 1, 1, 1, 1, 0});
    const GridIntegrals integrals = grid_integrals(grid);
    // The 3 x 3 window around (1, 2): nine cells summing to 18.
    EXPECT_FLOAT_EQ(window_positive_mean(integrals, 1, 2, 1, 1), 2.0F);
    // The window around the corner (2, 4) is clipped and the empty cell is not counted.
    EXPECT_FLOAT_EQ(window_positive_mean(integrals, 2, 4, 1, 1), 1.0F);

    const EchoGrid contrast = local_contrast(grid, 1, 2);
    // Neighbourhood 18 / 9 over the 3 x 5 window of (1, 2): 23 / 14.
    EXPECT_FLOAT_EQ(contrast.at(1, 2), 2.0F / (23.0F / 14.0F));
    EXPECT_FLOAT_EQ(contrast.at(2, 4), 0.0F);

    // A lone positive cell is its own background.
    const EchoGrid lone = grid_of(3, 3, {0, 0, 0, 0, 5, 0, 0, 0, 0});
    EXPECT_FLOAT_EQ(local_contrast(lone, 4, 4).at(1, 1), 1.0F);
    EXPECT_FLOAT_EQ(local_contrast(lone, 4, 4).at(0, 0), 0.0F);
}

TEST(ContrastNoiseSigma, IsARobustSpreadWithFloorAndFallback) {
    struct Case {
        const char* what;
        std::vector<float> cells;
        float expected;
    };
    const Case cases[] = {
        {"no data", {0, 0, 0, 0}, 0.25F},
        {"flat background: the floor", {1, 1, 1, 1}, 0.03F},
        // Deviations 0.1, 0.2, 0.3, 0.4 (and the zero cell skipped): element 2 is 0.3.
        {"upper median of the deviations", {1.1F, 0.8F, 0, 1.3F, 0.6F}, 1.4826F * 0.3F},
    };
    for (const Case& c : cases) {
        const EchoGrid grid = grid_of(1, c.cells.size(), c.cells);
        EXPECT_NEAR(contrast_noise_sigma(grid), c.expected, 1e-6) << c.what;
    }
}

TEST(FindBlobs, CollectsEightConnectedRegionsInSeedOrder) {
    // Threshold 1: a diagonal pair (one blob through the corner), a larger blob after it.
    // . . . . . .
    // . 5 . . 3 3
    // . . 4 . 3 9
    const EchoGrid grid = grid_of(3, 6, {0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 3, 3, 0, 0, 4, 0, 3, 9});
    const std::vector<EchoBlob> blobs = find_blobs(grid, 1.0F, 1, 100);
    ASSERT_EQ(blobs.size(), 2U);
    EXPECT_EQ(blobs[0], (EchoBlob{1, 2, 1, 2, 2, 9.0, 5.0F}));
    EXPECT_EQ(blobs[1], (EchoBlob{1, 2, 4, 5, 4, 18.0, 9.0F}));
    // Cells equal to the threshold are not above it: only the 9 is left of the second blob.
    const std::vector<EchoBlob> bright = find_blobs(grid, 3.0F, 1, 100);
    ASSERT_EQ(bright.size(), 2U);
    EXPECT_EQ(bright[1], (EchoBlob{2, 2, 5, 5, 1, 9.0, 9.0F}));
}

TEST(FindBlobs, DropsRegionsOutsideTheSizeLimitsWithoutReusingTheirCells) {
    // A 3 x 3 region of nine cells and a lone cell.
    const EchoGrid grid = grid_of(3, 5, {2, 2, 2, 0, 0, 2, 2, 2, 0, 0, 2, 2, 2, 0, 2});
    const std::vector<EchoBlob> small = find_blobs(grid, 1.0F, 1, 8);
    ASSERT_EQ(small.size(), 1U);
    EXPECT_EQ(small[0].cells, 1U);
    EXPECT_EQ(small[0].first_column, 4U);
    const std::vector<EchoBlob> large = find_blobs(grid, 1.0F, 2, 100);
    ASSERT_EQ(large.size(), 1U);
    EXPECT_EQ(large[0].cells, 9U);
    EXPECT_TRUE(find_blobs(grid_of(2, 2, {0, 0, 0, 0}), 0.0F, 1, 10).empty());
}

} // namespace
} // namespace kestrune
