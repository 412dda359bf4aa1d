#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nmea_products/label_font.hpp"
#include "nmea_products/series_plot.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace kestrune {
namespace {

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb kBackground = {250, 250, 248};
constexpr Rgb kGrid = {220, 220, 215};

RgbPicture blank(std::uint32_t width, std::uint32_t height, Rgb fill = {0, 0, 0}) {
    RgbPicture picture{width, height, {}};
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        picture.pixels.insert(picture.pixels.end(), fill.begin(), fill.end());
    }
    return picture;
}

Rgb pixel(const RgbPicture& p, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * p.width + x) * 3;
    return {p.pixels[at], p.pixels[at + 1], p.pixels[at + 2]};
}

std::set<std::pair<std::uint32_t, std::uint32_t>> pixels_of(const RgbPicture& p, Rgb colour) {
    std::set<std::pair<std::uint32_t, std::uint32_t>> found;
    for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
            if (pixel(p, x, y) == colour) {
                found.insert({x, y});
            }
        }
    }
    return found;
}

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

TEST(LabelFont, GlyphTableChecksum) {
    // FNV-1a over the seven rows of every glyph from space to 'Z', in code order.
    std::uint32_t hash = 0x811C9DC5U;
    for (char32_t c = U' '; c <= U'Z'; ++c) {
        for (const std::uint8_t row : label_glyph(c)) {
            hash = (hash ^ row) * 0x01000193U;
        }
    }
    EXPECT_EQ(hash, 0xB5DD69E9U);
}

TEST(LabelFont, CapitalsAndTheBox) {
    const LabelGlyph box = {31, 17, 17, 17, 17, 17, 31};
    for (char32_t c = U'a'; c <= U'z'; ++c) {
        EXPECT_EQ(label_glyph(c), label_glyph(c - U'a' + U'A'));
    }
    for (const char32_t c : {U'/', U'%', U'!', U'@', U'\u00B7', U'[', U'~', U'\0', U'\U0001F600'}) {
        EXPECT_EQ(label_glyph(c), box) << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(label_glyph(U'('), (LabelGlyph{2, 4, 8, 8, 8, 4, 2}));
    EXPECT_EQ(label_glyph(U' '), (LabelGlyph{0, 0, 0, 0, 0, 0, 0}));
}

TEST(LabelFont, DrawsEachBitAsATwoByTwoBlock) {
    RgbPicture picture = blank(40, 40);
    draw_label_text(picture, 10, 20, "T", 0x030201);
    // T: the top row whole, then the middle column.
    std::set<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (std::uint32_t x = 10; x < 20; ++x) {
        expected.insert({x, 20});
        expected.insert({x, 21});
    }
    for (std::uint32_t y = 22; y < 34; ++y) {
        expected.insert({14, y});
        expected.insert({15, y});
    }
    EXPECT_EQ(pixels_of(picture, {1, 2, 3}), expected) << "red in the lowest byte";

    // The second character starts 12 pixels to the right; lower case draws as capitals.
    RgbPicture upper = blank(60, 20);
    RgbPicture lower = blank(60, 20);
    draw_label_text(upper, 0, 0, "(NT)", 0xFFFFFF);
    draw_label_text(lower, 0, 0, "(nt)", 0xFFFFFF);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(pixel(upper, 12, 0), (Rgb{255, 255, 255})) << "N starts with its left column";
    EXPECT_EQ(pixel(upper, 11, 0), (Rgb{0, 0, 0}));
}

TEST(LabelFont, ClipsAtThePictureEdges) {
    RgbPicture shifted = blank(30, 20);
    RgbPicture whole = blank(35, 20);
    draw_label_text(shifted, -5, 0, "8A", 0xFFFFFF);
    draw_label_text(whole, 0, 0, "8A", 0xFFFFFF);
    for (std::uint32_t y = 0; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 30; ++x) {
            ASSERT_EQ(pixel(shifted, x, y), pixel(whole, x + 5, y)) << x << "," << y;
        }
    }
    RgbPicture untouched = blank(10, 10);
    draw_label_text(untouched, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max(), "WWW", 0xFFFFFF);
    draw_label_text(untouched, 0, 0, "", 0xFFFFFF);
    EXPECT_EQ(untouched, blank(10, 10));

    // A middle dot, a slash and a stray byte each draw one box.
    RgbPicture boxes = blank(40, 14);
    RgbPicture expected = blank(40, 14);
    draw_label_text(boxes, 0, 0, "\xC2\xB7/\xFF", 0xFFFFFF);
    draw_label_text(expected, 0, 0, "%%%", 0xFFFFFF);
    EXPECT_EQ(boxes, expected);
}

TEST(NiceStep, RoundSteps) {
    const std::pair<double, double> cases[] = {
        {0.176, 0.2}, {44.0, 50.0}, {600.0, 1000.0}, {1.0, 1.0},
        {3.0, 5.0},   {7.0, 10.0},  {0.0, 1e-12},    {-5.0, 1e-12},
    };
    for (const auto& [raw, step] : cases) {
        EXPECT_DOUBLE_EQ(nice_step(raw), step) << raw;
    }
    EXPECT_EQ(nice_step(std::numeric_limits<double>::quiet_NaN()), 1e-12);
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
