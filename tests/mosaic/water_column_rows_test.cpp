#include "imaging/water_column.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace kestrune {
namespace {

TEST(WaterColumnRows, RowToPing) {
    const std::vector<double> returns(3, 5.0);
    const WaterColumnRows picture{3, 10, returns, 0.1};
    const struct {
        std::uint64_t row;
        std::uint64_t ping;
    } cases[] = {{0, 0}, {3, 0}, {4, 1}, {7, 2}, {9, 2}, {10, 2}, {25, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(water_column_row_ping(picture, c.row), c.ping) << c.row;
    }
}

TEST(WaterColumnRows, RangeGainUsesTheBinOfEachColumnUpToRatio18) {
    // Entry b of the table is b itself, so each gained value names its bin.
    std::vector<float> table(kRangeGainBins);
    for (std::size_t b = 0; b < table.size(); ++b) {
        table[b] = static_cast<float>(b);
    }
    const std::vector<double> returns = {1.0, 0.01};
    const WaterColumnRows picture{2, 2, returns, 0.1};

    std::vector<float> row(25, 1.0F);
    apply_row_range_gain(picture, table, row, 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
        const double ratio = (static_cast<double>(i) + 0.5) * 0.1;
        const float expected =
            ratio < 1.8 ? static_cast<float>(std::trunc(ratio / 2.3 * 240.0)) : 1.0F;
        EXPECT_EQ(row[i], expected) << i;
    }
    EXPECT_EQ(row[17], 182.0F); // ratio 1.75
    EXPECT_EQ(row[18], 1.0F);   // ratio 1.85: done

    // Ratio 5 already in the first column: the row is left as it is.
    std::vector<float> near(8, 0.7F);
    apply_row_range_gain(picture, table, near, 1);
    EXPECT_EQ(near, std::vector<float>(8, 0.7F));

    // A short table leaves the columns beyond it unchanged.
    const std::vector<float> short_table(10, 2.0F);
    std::vector<float> partly(20, 1.0F);
    apply_row_range_gain(picture, short_table, partly, 0);
    EXPECT_EQ(partly[0], 2.0F);
    EXPECT_EQ(partly[1], 1.0F); // ratio 0.15: bin 15
    EXPECT_EQ(partly[19], 1.0F);
}

TEST(WaterColumnRows, NadirBlendBySlantOverGround) {
    // Column spacing 1 m, first return 10 m: ratios 20.0, 6.74, 4.12, 3.03, 2.44, ...
    const std::vector<double> returns = {10.0, 1.0};
    const std::vector<float> fills = {0.9F, 0.9F};
    const WaterColumnRows picture{2, 2, returns, 1.0};

    std::vector<float> row(10, 0.1F);
    blend_nadir_row(picture, fills, row, 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
        const double x = static_cast<double>(i) + 0.5;
        const double ratio = std::sqrt(x * x + 100.0) / x;
        const double t = std::clamp((ratio - 3.0) / 3.0, 0.0, 1.0);
        const double w = ratio > 3.0 ? t * t * (3.0 - 2.0 * t) : 0.0;
        EXPECT_NEAR(row[i], w * 0.9 + (1.0 - w) * 0.1, 1e-6) << i;
    }
    EXPECT_EQ(row[0], 0.9F); // ratio 6 or more: the fill value exactly
    EXPECT_EQ(row[1], 0.9F);
    EXPECT_GT(row[2], 0.1F);
    EXPECT_LT(row[2], 0.9F);
    EXPECT_EQ(row[4], 0.1F);

    // Ratio 4.5 exactly halves the weight.
    const double d45 = std::sqrt(4.5 * 4.5 - 1.0) * 0.5;
    const std::vector<double> half_returns = {d45};
    const std::vector<float> half_fill = {1.0F};
    std::vector<float> one(1, 0.0F);
    blend_nadir_row({1, 1, half_returns, 1.0}, half_fill, one, 0);
    EXPECT_NEAR(one[0], 0.5F, 1e-6);

    // Ratio 3 or less in the first column: nothing changes.
    std::vector<float> shallow(5, 0.3F);
    blend_nadir_row(picture, fills, shallow, 1);
    EXPECT_EQ(shallow, std::vector<float>(5, 0.3F));
}

TEST(WaterColumnRows, UnplaceableFirstReturnLeavesTheRow) {
    const std::vector<float> table(kRangeGainBins, 3.0F);
    const std::vector<float> fills = {1.0F};
    for (const double d : {0.0, -2.0, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity()}) {
        const std::vector<double> returns = {d};
        const WaterColumnRows picture{1, 1, returns, 0.1};
        std::vector<float> row(6, 0.4F);
        apply_row_range_gain(picture, table, row, 0);
        blend_nadir_row(picture, fills, row, 0);
        EXPECT_EQ(row, std::vector<float>(6, 0.4F)) << d;
    }
}

} // namespace
} // namespace kestrune
