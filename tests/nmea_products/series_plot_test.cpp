#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nmea_products/series_plot.hpp"
#include "raster/plot_drawing.hpp"
#include "raster/rgb_test_pictures.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace kestrune {
namespace {

using rgb_test::blank;
using rgb_test::pixel;
using rgb_test::pixels_of;
using rgb_test::Rgb;

constexpr Rgb kBackground = {250, 250, 248};
constexpr Rgb kGrid = {220, 220, 215};

// The text's box in the plot looks exactly like the text drawn alone on the background.
::testing::AssertionResult label_at(const RgbPicture& plot, std::int32_t x, std::int32_t y,
                                    std::string_view text) {
    RgbPicture alone = blank(plot.width, plot.height, kBackground);
    draw_label_text(alone, x, y, text, 0x3C3C3C);
    for (std::int32_t yy = y; yy < y + 14; ++yy) {
        for (std::int32_t xx = x; xx < x + 12 * static_cast<std::int32_t>(text.size()); ++xx) {
            if (pixel(plot, xx, yy) != pixel(alone, xx, yy)) {
                return ::testing::AssertionFailure()
                       << "'" << text << "' differs at " << xx << "," << yy;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The row of a value in the first band of an upright panel whose values span vmin to vmax.
std::int32_t value_row(double v, double vmin, double vmax) {
    const double pad = (vmax - vmin) * 0.05;
    const double lo = vmin - pad;
    return static_cast<std::int32_t>(266.0 - (v - lo) / (vmax + pad - lo) * 230.0);
}

SeriesPanel panel(std::vector<std::pair<double, double>> points, Rgb colour = {1, 2, 3},
                  bool inverted = false) {
    return SeriesPanel{std::move(points), "DEPTH", inverted, colour};
}

TEST(SeriesPlot, SizeAndBackground) {
    const SeriesPanel one[] = {panel({{0.0, 1.0}})};
    const RgbPicture small = render_series_plot(one);
    EXPECT_EQ(small.width, 1100U);
    EXPECT_EQ(small.height, 340U);
    EXPECT_EQ(pixel(small, 1099, 339), kBackground);
    const SeriesPanel two[] = {panel({{0.0, 1.0}}), panel({})};
    const RgbPicture tall = render_series_plot(two);
    EXPECT_EQ(tall.width, 1100U);
    EXPECT_EQ(tall.height, 640U);
    // The second band has its own axes.
    EXPECT_EQ(pixel(tall, 110, 300 + 100), (Rgb{60, 60, 60}));
    EXPECT_EQ(pixel(tall, 600, 300 + 266), (Rgb{60, 60, 60}));
}

TEST(SeriesPlot, LinePixelsAndJoins) {
    struct Case {
        std::vector<std::pair<double, double>> points;
        std::size_t pixels; // 0: more than two, joined
    };
    const Case cases[] = {
        {{{100.0, 5.0}}, 1},
        {{{0.0, 5.0}, {121.0, 6.0}}, 2},
        {{{0.0, 5.0}, {120.0, 6.0}}, 0},
    };
    for (const Case& c : cases) {
        const SeriesPanel panels[] = {panel(c.points)};
        const auto line = pixels_of(render_series_plot(panels), {1, 2, 3});
        if (c.pixels != 0) {
            EXPECT_EQ(line.size(), c.pixels) << c.points.size();
        } else {
            // One pixel per column from the left edge to the right edge of the plot.
            EXPECT_EQ(line.size(), 971U);
            EXPECT_TRUE(line.contains({110, 255}));
            EXPECT_TRUE(line.contains({1080, 46}));
        }
    }
}

TEST(SeriesPlot, ConstantValuesRunAcrossTheMiddle) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i <= 10; ++i) {
        points.emplace_back(60.0 * i, 12.0);
    }
    const SeriesPanel panels[] = {panel(points)};
    const RgbPicture plot = render_series_plot(panels);
    const auto line = pixels_of(plot, {1, 2, 3});
    EXPECT_EQ(line.size(), 971U);
    for (const auto& [x, y] : line) {
        ASSERT_EQ(y, 151U) << x;
    }
    // 11.5 to 12.5 with its margin: ticks every 0.5, one decimal.
    EXPECT_TRUE(label_at(plot, 6, 151 - 7, "12.0"));
    EXPECT_TRUE(label_at(plot, 6, value_row(11.5, 11.5, 12.5) - 7, "11.5"));
}

TEST(SeriesPlot, InvertedPanelsGrowDownward) {
    const std::vector<std::pair<double, double>> points = {{0.0, 0.0}, {200.0, 10.0}};
    // lo = -0.5, hi = 10.5: 0 lies near the top when inverted, near the bottom otherwise.
    const SeriesPanel inverted[] = {panel(points, {1, 2, 3}, true)};
    const auto down = pixels_of(render_series_plot(inverted), {1, 2, 3});
    EXPECT_TRUE(down.contains({110, 46}));
    EXPECT_TRUE(down.contains({1080, 255}));
    const SeriesPanel upright[] = {panel(points)};
    const auto up = pixels_of(render_series_plot(upright), {1, 2, 3});
    EXPECT_TRUE(up.contains({110, 255}));
    EXPECT_TRUE(up.contains({1080, 46}));
}

TEST(SeriesPlot, TickLabelsAndGrid) {
    // Values 0 to 0.8: step 0.2, one decimal; the lowest tick is zero (never "-0.0").
    const double start = 1709294450.0; // 12:00:50 UTC
    const SeriesPanel fractions[] = {panel({{start, 0.0}, {start + 3600.0, 0.8}})};
    const RgbPicture plot = render_series_plot(fractions);
    EXPECT_TRUE(label_at(plot, 6, 255 - 7, "0.0"));
    EXPECT_TRUE(label_at(plot, 6, 203 - 7, "0.2"));
    EXPECT_EQ(pixel(plot, 700, 151), kGrid) << "the grid line of 0.4";

    // An hour: time step 1000 s, ticks on multiples of 1000 s of Unix time.
    const std::int32_t column = 110 + static_cast<std::int32_t>(550.0 / 3600.0 * 970.0);
    EXPECT_TRUE(label_at(plot, column - 48, 272, "12:10:00"));
    EXPECT_EQ(pixel(plot, column, 36), kGrid);
    EXPECT_EQ(pixel(plot, column, 35), kBackground);
    const std::int32_t next = 110 + static_cast<std::int32_t>(1550.0 / 3600.0 * 970.0);
    EXPECT_TRUE(label_at(plot, next - 48, 272, "12:26:40"));

    // Values 0 to 200: step 50, whole numbers.
    const SeriesPanel whole[] = {panel({{0.0, 0.0}, {10.0, 200.0}})};
    const RgbPicture hundreds = render_series_plot(whole);
    EXPECT_TRUE(label_at(hundreds, 6, 98 - 7, "150"));
    EXPECT_TRUE(label_at(hundreds, 6, 255 - 7, "0"));
    EXPECT_TRUE(label_at(hundreds, 110, 6, "DEPTH")) << "the title";
}

TEST(SeriesPlot, DegenerateValuesEndWithAPicture) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values and times so large that a step cannot advance the tick: no endless axis.
    const SeriesPanel panels[] = {panel({{1e20, 1e20}, {1e20, 1e20}}),
                                  panel({{nan, nan}, {inf, -inf}, {-1e300, 1e300}})};
    const RgbPicture plot = render_series_plot(panels);
    EXPECT_EQ(plot.height, 640U);
}

TEST(SeriesPlot, WritesAnRgbPng) {
    fixtures::TemporaryFolder folder;
    const SeriesPanel panels[] = {panel({{0.0, 1.0}, {60.0, 2.0}})};
    const auto path = folder / "depth_profile.png";
    ASSERT_TRUE(draw_series_plot(panels, path));
    const auto bytes = read_file_bytes(path);
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), 33U);
    const auto be32 = [&](std::size_t at) {
        return (std::uint32_t{(*bytes)[at]} << 24) | (std::uint32_t{(*bytes)[at + 1]} << 16) |
               (std::uint32_t{(*bytes)[at + 2]} << 8) | (*bytes)[at + 3];
    };
    EXPECT_EQ((*bytes)[1], 'P');
    EXPECT_EQ(be32(16), 1100U);
    EXPECT_EQ(be32(20), 340U);
    EXPECT_EQ((*bytes)[24], 8) << "bit depth";
    EXPECT_EQ((*bytes)[25], 2) << "colour type RGB";

    EXPECT_FALSE(draw_series_plot(panels, folder / "missing" / "plot.png"));
}

} // namespace
} // namespace kestrune
