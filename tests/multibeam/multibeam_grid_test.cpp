/*
 * Checks the way from multibeam soundings to pictures: pings are screened by median depth,
 * soundings are binned into a grid, and the grid is drawn as shaded colour or grey backscatter.
 * Gridding tests encode synthetic pings as KMALL bytes and read them back, so the reader takes
 * part too. Picture tests fill a grid by hand to control each cell. An empty cell is not a number
 * in the grid and must stay distinguishable from the darkest filled cell in the picture.
 */
#include "fixtures/kmall_builder.hpp"
#include "model/saturating_cast.hpp"
#include "multibeam/multibeam_grid.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using fixtures::KmallPingSpec;
using Bytes = std::vector<std::uint8_t>;

KmallPingSpec ping_at(double latitude, float depth, std::size_t soundings = 21) {
    KmallPingSpec p;
    p.latitude = latitude;
    p.soundings = fixtures::kmall_swath(soundings, depth);
    return p;
}

// Joins one datagram per ping into a byte stream in list order. The result is dereferenced without
// a check, so the pings passed in must encode to something the reader accepts.
MultibeamSurvey survey_of(std::initializer_list<KmallPingSpec> pings) {
    Bytes file;
    for (const KmallPingSpec& p : pings) {
        const Bytes d = fixtures::kmall_mrz_datagram(p);
        file.insert(file.end(), d.begin(), d.end());
    }
    return *read_kmall_datagrams(file);
}

// Ping 5 is dropped because its 30 m median stands out among neighbours at 10 m, ping 2 because it
// has no median at all.
TEST(MultibeamGrid, PingScreening) {
    std::vector<std::optional<float>> medians(11, 10.0F);
    medians[5] = 30.0F;
    medians[2] = std::nullopt;
    const auto keep = multibeam_ping_keep_flags(medians);
    EXPECT_FALSE(keep[5]);
    EXPECT_FALSE(keep[2]);
    EXPECT_TRUE(keep[0]);
    // With only three medians in the window the ping is kept.
    EXPECT_EQ(multibeam_ping_keep_flags({10.0F, 30.0F, 10.0F}),
              (std::vector<bool>{true, true, true}));
    KmallPingSpec even = ping_at(59.0, 10.0F, 2);
    even.soundings[1].z_m = 20.0F;
    EXPECT_EQ(ping_median_depths(survey_of({even}))[0], 20.0F) << "upper of the two middle values";
}

// The smallest case: a single sounding has no extent, yet the grid still gets a usable cell size
// and two cells each way. The ground cell is the grid cell times the cosine of the latitude, here
// about 1.414 * 0.515 = 0.728 m.
TEST(MultibeamGrid, OneSoundingGivesATwoByTwoGrid) {
    KmallPingSpec one = ping_at(59.0, 10.0F, 1);
    const MultibeamGrid grid = grid_multibeam_soundings(survey_of({one}), 1024);
    EXPECT_DOUBLE_EQ(grid.cell, std::sqrt(2.0));
    EXPECT_EQ(grid.cols, 2U);
    EXPECT_EQ(grid.rows, 2U);
    EXPECT_EQ(grid.depth[0], 10.0F);
    // Three empty cells with one value each in their neighbourhood stay empty.
    EXPECT_TRUE(std::isnan(grid.depth[3]));
    EXPECT_NEAR(grid.ground_cell_m, std::sqrt(2.0) * std::cos(59.0 * M_PI / 180.0), 1e-9);
}

TEST(MultibeamGrid, SurveyGridsAndRendersBackscatter) {
    std::vector<KmallPingSpec> pings;
    // Depth grows by 0.01 m a ping, from 10.00 to 10.39 m, which gives the 10.0 to 10.4 bounds
    // checked on the filled cells below.
    for (int i = 0; i < 40; ++i) {
        pings.push_back(ping_at(59.0 + i * 5e-6, 10.0F + 0.01F * static_cast<float>(i), 41));
    }
    Bytes file;
    for (const auto& p : pings) {
        const Bytes d = fixtures::kmall_mrz_datagram(p);
        file.insert(file.end(), d.begin(), d.end());
    }
    const MultibeamSurvey survey = *read_kmall_datagrams(file);
    const MultibeamGrid grid = grid_multibeam_soundings(survey, 64);
    ASSERT_EQ(grid.depth.size(), grid.cols * grid.rows);
    // The longer side may pass the requested 64 by up to two cells.
    EXPECT_LE(std::max(grid.cols, grid.rows), 66U);
    std::size_t filled = 0;
    for (const float v : grid.depth) {
        if (!std::isnan(v)) {
            ++filled;
            EXPECT_GE(v, 10.0F);
            EXPECT_LE(v, 10.4F);
        }
    }
    EXPECT_GT(filled, grid.depth.size() / 2);
    const GrayPicture grey = render_backscatter_grid(grid);
    ASSERT_EQ(grey.pixels.size(), grid.backscatter.size());
    // Grey 0 is reserved for empty cells, so the test demands it in both directions: empty gives
    // 0, and filled never does.
    for (std::size_t k = 0; k < grey.pixels.size(); ++k) {
        EXPECT_EQ(grey.pixels[k] == 0, std::isnan(grid.backscatter[k]));
    }
}

TEST(MultibeamGrid, BackscatterBelowMinus99) {
    MultibeamGrid grid;
    grid.cols = 3;
    grid.rows = 1;
    grid.backscatter = {-100.0F, -100.0F, std::nanf("")};
    EXPECT_EQ(render_backscatter_grid(grid).pixels, (std::vector<std::uint8_t>{0, 0, 0}));
    // The same -100 dB that alone gives a blank picture is drawn as 1, the darkest filled level,
    // once other cells hold values above the floor.
    grid.backscatter = {-100.0F, -20.0F, -10.0F};
    const auto mixed = render_backscatter_grid(grid).pixels;
    EXPECT_EQ(mixed[0], 1);
    EXPECT_EQ(mixed[2], 255);
}

MultibeamGrid flat_grid(std::uint64_t cols, std::uint64_t rows, float depth) {
    MultibeamGrid grid;
    grid.cols = cols;
    grid.rows = rows;
    grid.depth.assign(cols * rows, depth);
    grid.backscatter.assign(cols * rows, -20.0F);
    grid.ground_cell_m = 1.0;
    return grid;
}

TEST(MultibeamPictures, ViridisShadingAndRange) {
    // A flat area: shade 0.7071 * 0.75 + 0.45; with 99 cells the fallback range applies.
    MultibeamGrid grid = flat_grid(11, 9, 10.0F);
    // The hole sits in the top row, away from the interior cell sampled below, so the slope there
    // is still flat.
    grid.depth[5] = std::nanf("");
    const RgbaPicture flat = render_viridis_grid(grid, 10.0F, 20.0F);
    ASSERT_EQ(flat.pixels.size(), 11U * 9U * 4U);
    EXPECT_EQ(flat.pixels[5 * 4 + 3], 0) << "empty cells stay transparent";
    const Rgb shallow = palette_color("viridis", 1.0F);
    const float shade = 0.7071F * 0.75F + 0.45F;
    // Row 4, column 4 is cell 48, so its four bytes start at 192. Its depth equals the shallow end
    // of the 10 to 20 m fallback range, hence palette position 1.0, and the shade is about 0.98.
    const std::uint8_t* px = &flat.pixels[(4 * 11 + 4) * 4];
    EXPECT_EQ(px[0], saturating_cast<std::uint8_t>(std::clamp(shallow.red * shade, 1.0F, 255.0F)));
    EXPECT_EQ(px[3], 255);

    // With 100 cells the range comes from the cells (1st to 99th percentile): one outlier deep
    // cell no longer stretches the colours.
    MultibeamGrid ramp = flat_grid(10, 10, 0.0F);
    for (std::size_t k = 0; k < 100; ++k) {
        ramp.depth[k] = 10.0F + static_cast<float>(k) * 0.1F;
    }
    // The other cells run from 10.0 to 19.8 m. The range passed in, 0 to 1000 m, is deliberately
    // far wider than that.
    ramp.depth[99] = 500.0F;
    const RgbaPicture picture = render_viridis_grid(ramp, 0.0F, 1000.0F);
    const std::uint8_t* deepest_ordinary = &picture.pixels[98 * 4];
    const std::uint8_t* outlier = &picture.pixels[99 * 4];
    EXPECT_EQ(deepest_ordinary[3], 255);
    EXPECT_EQ(outlier[3], 255);
    for (std::size_t k = 0; k < 100; ++k) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_GE(picture.pixels[k * 4 + static_cast<std::size_t>(c)], 1)
                << "filled cells never hold 0";
        }
    }
}

} // namespace
} // namespace kestrune
