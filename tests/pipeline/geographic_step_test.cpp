/*
 * Pins down the choices made before and after a geographic mosaic is built: cell size from the
 * extent of the fixes, nadir and stitch modes from options and reports, and the conversion of grid
 * cells to a picture. The last test covers the triangle resize of RGBA pictures. Inputs are small
 * and built by hand, so each expected value can be worked out on paper.
 */
#include "pipeline/outputs/geographic_step.hpp"
#include "raster/resample.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

// Each pair is latitude, then longitude, in degrees; the pings keep the order given.
std::vector<SonarPing> pings_at(std::vector<std::pair<double, double>> positions) {
    std::vector<SonarPing> pings;
    for (const auto& [lat, lon] : positions) {
        SonarPing ping;
        ping.latitude = lat;
        ping.longitude = lon;
        pings.push_back(ping);
    }
    return pings;
}

TEST(GeographicCellSize, ExtentAgainstTheCap) {
    EXPECT_EQ(geographic_cell_size(pings_at({{0.0, 10.0}, {0.0, 11.0}}), std::nullopt), 0.2);
    EXPECT_EQ(geographic_cell_size({}, std::nullopt), 0.2);
    // 5000 m north-south: 25000 cells of 0.2 m exceed 8192.
    const double span = 5000.0 / 111320.0;
    // The NaN fix must not disturb the extent: 5000 m over 8192 cells gives about 0.61 m. A cap of
    // 2000 gives 2.5 m, while 50000 would give 0.1 m and is held at the 0.2 m base.
    const auto wide = pings_at({{10.0, 5.0}, {10.0 + span, 5.0}, {std::nan(""), 5.0}});
    EXPECT_NEAR(geographic_cell_size(wide, std::nullopt), 5000.0 / 8192.0, 1e-9);
    EXPECT_NEAR(geographic_cell_size(wide, 2000), 2.5, 1e-9);
    EXPECT_EQ(geographic_cell_size(wide, 50000), 0.2);
}

// The engine leaves out fixes it cannot place (at a pole, not finite); the cell size must not
// count them either, or one damaged fix shrinks a small survey's mosaic to a few pixels.
TEST(GeographicCellSize, FixesTheEngineCannotPlaceDoNotCount) {
    // 50 m is 250 cells of 0.2 m, far below the cap, so a larger result can only come from the bad
    // fix.
    const double span = 50.0 / 111320.0;
    const std::pair<double, double> bad_fixes[] = {
        {90.0, 32.3},
        {-90.0, 32.3},
        {60.1, std::numeric_limits<double>::infinity()},
        {-std::numeric_limits<double>::infinity(), 32.3},
    };
    for (const auto& bad : bad_fixes) {
        SCOPED_TRACE(testing::Message() << bad.first << ", " << bad.second);
        const auto pings = pings_at({{60.1, 32.3}, bad, {60.1 + span, 32.3}});
        EXPECT_EQ(geographic_cell_size(pings, std::nullopt), 0.2);
    }
    // Only a pole fix: nothing to place, the base cell.
    EXPECT_EQ(geographic_cell_size(pings_at({{90.0, 32.3}}), std::nullopt), 0.2);
}

// The option text is matched with its case, so "Fill" falls back to stitch. An applied removal
// overrides even "fill".
TEST(GeographicNadirMode, OptionTextUnlessTheWaterColumnWasApplied) {
    WaterColumnReport kept;
    WaterColumnReport removed;
    removed.applied = WaterColumn::remove;
    EXPECT_EQ(geographic_nadir_mode("fill", kept), NadirMode::fill);
    EXPECT_EQ(geographic_nadir_mode("raw", kept), NadirMode::raw);
    EXPECT_EQ(geographic_nadir_mode("Fill", kept), NadirMode::stitch);
    EXPECT_EQ(geographic_nadir_mode("stitch", kept), NadirMode::stitch);
    EXPECT_EQ(geographic_nadir_mode("fill", removed), NadirMode::stitch);
}

// A requested id that matches a candidate wins, and an unknown one falls back to the recommended
// candidate. Without a usable proposal the pair decides: both values present give butterfly,
// otherwise single_wing.
TEST(GeographicStitchMode, RequestedRecommendedOrFromThePair) {
    StitchLayoutProposal proposal;
    proposal.recommended_id = "b";
    for (const auto& [id, mode] : {std::pair{"a", "single_wing"}, std::pair{"b", "butterfly"}}) {
        StitchLayoutCandidate candidate;
        candidate.id = id;
        candidate.mode = mode;
        proposal.candidates.push_back(candidate);
    }
    EXPECT_EQ(geographic_stitch_mode(proposal, "a", {}), "single_wing");
    EXPECT_EQ(geographic_stitch_mode(proposal, "zzz", {}), "butterfly");
    EXPECT_EQ(geographic_stitch_mode(proposal, std::nullopt, {}), "butterfly");
    EXPECT_EQ(geographic_stitch_mode(std::nullopt, std::nullopt, {4, 5}), "butterfly");
    EXPECT_EQ(geographic_stitch_mode(std::nullopt, std::nullopt, {4, std::nullopt}), "single_wing");
    proposal.recommended_id = "none";
    EXPECT_EQ(geographic_stitch_mode(proposal, std::nullopt, {}), "single_wing");
}

TEST(GridGreyPicture, NorthUpCoveredCellsOnly) {
    MosaicGrid grid;
    grid.width = 2;
    grid.height = 2;
    // Each cell is a weight followed by a weighted sum: {2, 1} has mean 0.5. The last cell's mean
    // of 0.001 would round to grey 0, hence the floor of 1.
    grid.cells = {{2.0F, 1.0F}, {0.0F, 5.0F}, {1.0F, 0.0F}, {1.0F, 0.001F}};
    std::vector<std::uint8_t> levels;
    const RgbaPicture picture = grid_grey_picture(grid, &levels);
    // South row (cells 0, 1) is the bottom picture row.
    const auto at = [&](std::size_t x, std::size_t y) { return &picture.pixels[(y * 2 + x) * 4]; };
    EXPECT_EQ(at(0, 1)[0], 128); // round(255 * 0.5)
    EXPECT_EQ(at(0, 1)[3], 255);
    EXPECT_EQ(at(1, 1)[3], 0); // weight 0
    EXPECT_EQ(at(0, 0)[3], 0); // mean 0
    EXPECT_EQ(at(1, 0)[0], 1); // tiny means still count as 1
    // Levels hold covered cells only, in grid order from the south: cell 0 gives 128, then cell 3
    // gives 1.
    EXPECT_EQ(levels, (std::vector<std::uint8_t>{128, 1}));
}

TEST(ResizeRgbaTriangle, SizesAndFlatAreasKept) {
    // Alpha is 90 too, so filter weights that do not sum to one would show in any channel.
    RgbaPicture flat{40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 90)};
    const RgbaPicture half = resize_rgba_triangle(flat, 20, 10);
    ASSERT_EQ(half.pixels.size(), 20U * 10U * 4U);
    EXPECT_TRUE(
        std::all_of(half.pixels.begin(), half.pixels.end(), [](auto v) { return v == 90; }));

    // Two transparent pixels, then two opaque ones. Bytes 3 and 7 of the result are the alphas of
    // its two pixels; the filter may reach across the edge, so only the side of 128 is checked.
    RgbaPicture edge{4, 1, {0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 255, 200, 200, 200, 255}};
    const RgbaPicture two = resize_rgba_triangle(edge, 2, 1);
    EXPECT_LT(two.pixels[3], 128); // mostly the transparent half
    EXPECT_GT(two.pixels[7], 128);
}

} // namespace
} // namespace kestrune
