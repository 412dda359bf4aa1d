#include "fixtures/vireon_builder.hpp"
#include "mosaic/overlay_align.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

constexpr std::uint8_t kFill[3] = {5, 10, 20};

// Rows [first, first + count) of a textured strip picture of the given width.
RgbPicture strip_rows(std::int64_t first, std::uint32_t count, std::uint32_t width = 64) {
    RgbPicture picture{width, count, std::vector<std::uint8_t>(std::size_t{width} * count * 3)};
    for (std::uint32_t r = 0; r < count; ++r) {
        for (std::uint32_t c = 0; c < width; ++c) {
            const double t = fixtures::seabed_texture(3, first + r, c);
            std::uint8_t* pixel = &picture.pixels[(std::size_t{r} * width + c) * 3];
            pixel[0] = static_cast<std::uint8_t>(30.0 + 200.0 * t);
            pixel[1] = static_cast<std::uint8_t>(20.0 + 180.0 * t);
            pixel[2] = static_cast<std::uint8_t>(40.0 + 150.0 * t);
        }
    }
    return picture;
}

RgbPicture uniform(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
    return RgbPicture{width, height,
                      std::vector<std::uint8_t>(std::size_t{width} * height * 3, level)};
}

std::vector<std::uint8_t> row_of(const RgbPicture& picture, std::uint32_t row) {
    const auto begin = picture.pixels.begin() + std::ptrdiff_t{row} * picture.width * 3;
    return {begin, begin + std::ptrdiff_t{picture.width} * 3};
}

double mean_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum += std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
    }
    return sum / static_cast<double>(a.size());
}

// The resampling direction: two strips cut from one picture, the next one starting 5 rows
// too early, so its head row f + 5 shows the previous strip's tail row f. After the fit the
// next strip's row j must show what the previous strip's tail row j shows.
TEST(AlignStripOverlap, ResamplesTheNextStripOntoThePreviousEdge) {
    const RgbPicture previous = strip_rows(0, 100); // tail rows 52..99
    RgbPicture next = strip_rows(47, 100);
    const StripOffset offset = strip_overlap_offset(previous, next, {});
    EXPECT_NEAR(offset.correlation, 1.0, 1e-9);
    EXPECT_NEAR(offset.offset_rows, 5.0F, 0.1F);

    align_strip_overlap(previous, next, {});
    const RgbPicture truth = strip_rows(52, 100);
    // Rows 10 on are past the cross-fade.
    for (std::uint32_t j = 10; j < 94; ++j) {
        EXPECT_LT(mean_difference(row_of(next, j), row_of(truth, j)), 2.0) << j;
    }
    // The last rows have no source any more.
    std::vector<std::uint8_t> fill_row;
    for (std::uint32_t c = 0; c < next.width; ++c) {
        fill_row.insert(fill_row.end(), std::begin(kFill), std::end(kFill));
    }
    for (std::uint32_t j = 96; j < 100; ++j) {
        EXPECT_EQ(row_of(next, j), fill_row) << j;
    }
}

TEST(StripOverlapOffset, ComparedRowsAndSearchRadiusFollowTheHeights) {
    struct Case {
        std::uint32_t height;
        std::int64_t compared; // e
        std::int64_t radius;   // R
    };
    // 100 rows: e = 48, R = 24; 20 rows: 10 and 5; 12 rows: 8 (more than half) and 4.
    for (const Case c : {Case{100, 48, 24}, Case{20, 10, 5}, Case{12, 8, 4}}) {
        SCOPED_TRACE(c.height);
        const RgbPicture previous = strip_rows(0, c.height);
        // An offset of exactly R is found and used without refinement.
        const std::int64_t start = c.height - c.compared - c.radius;
        const StripOffset at_edge = strip_overlap_offset(previous, strip_rows(start, c.height), {});
        EXPECT_EQ(at_edge.offset_rows, static_cast<float>(c.radius));
        EXPECT_NEAR(at_edge.correlation, 1.0, 1e-9);
        // One row further is outside the search.
        const StripOffset beyond =
            strip_overlap_offset(previous, strip_rows(start - 1, c.height), {});
        EXPECT_LE(std::abs(beyond.offset_rows), static_cast<float>(c.radius));
        EXPECT_LT(beyond.correlation, 0.999);
    }
    // Without 8 rows on both sides there is no search: correlation 0, no offset.
    const StripOffset none = strip_overlap_offset(strip_rows(0, 6), strip_rows(0, 30), {});
    EXPECT_EQ(none.correlation, 0.0);
    EXPECT_EQ(none.offset_rows, 0.0F);
    // A flat edge has no defined correlation at all.
    const StripOffset flat = strip_overlap_offset(uniform(16, 40, 90), uniform(16, 40, 90), {});
    EXPECT_EQ(flat.correlation, -std::numeric_limits<double>::infinity());
}

TEST(AlignStripOverlap, LeavesGeometryAloneBelowTheMinimumCorrelation) {
    const RgbPicture previous = strip_rows(0, 100);
    const RgbPicture original = strip_rows(47, 100);
    RgbPicture next = original;
    StripOverlapParams params;
    params.min_correlation = 1.5;
    params.blend_rows = 0;
    align_strip_overlap(previous, next, params);
    // Only the 48 compared rows are evened out; the rest are as they were.
    for (std::uint32_t j = 48; j < 100; ++j) {
        EXPECT_EQ(row_of(next, j), row_of(original, j)) << j;
    }
}

TEST(AlignStripOverlap, DifferentWidthsOrAnEmptyPreviousChangeNothing) {
    const RgbPicture original = strip_rows(0, 40, 32);
    for (const RgbPicture& previous : {strip_rows(0, 40, 33), RgbPicture{0, 0, {}}}) {
        RgbPicture next = original;
        align_strip_overlap(previous, next, {});
        EXPECT_EQ(next, original);
    }
}

TEST(AlignStripOverlap, ShortPreviousStripStillEvensAndBlends) {
    // 6 rows: no search, brightness over min(6, 8, 30) rows, cross-fade over min(10, 8, 6, 30).
    const RgbPicture previous = uniform(16, 6, 100);
    RgbPicture next = uniform(16, 30, 200);
    align_strip_overlap(previous, next, {});
    // The gain 0.5 is held at 0.75 (200 -> 150), then each row w = (j + 0.5) / 6 of the way
    // from the previous strip's row 0 + j to it.
    const std::uint8_t expected[] = {104, 113, 121, 129, 138, 146};
    for (std::uint32_t j = 0; j < 6; ++j) {
        EXPECT_EQ(row_of(next, j), std::vector<std::uint8_t>(48, expected[j])) << j;
    }
    for (std::uint32_t j = 6; j < 30; ++j) {
        EXPECT_EQ(row_of(next, j), std::vector<std::uint8_t>(48, 200)) << j;
    }
}

TEST(AlignStripOverlap, BrightnessGainIsLimitedAndNeedsThirtyTwoBrightPairs) {
    struct Case {
        std::uint32_t width;
        std::uint8_t previous, next, result;
    };
    const Case cases[] = {
        {16, 200, 100, 135}, // gain 2.0 held at 1.35
        {16, 110, 100, 110}, // gain 1.1
        {5, 200, 100, 100},  // 5 x 6 = 30 pairs: no gain
        {16, 6, 100, 100},   // the previous rows are too dark to count
    };
    StripOverlapParams params;
    params.blend_rows = 0;
    for (const Case c : cases) {
        RgbPicture next = uniform(c.width, 20, c.next);
        align_strip_overlap(uniform(c.width, 6, c.previous), next, params);
        EXPECT_EQ(next.pixels[0], c.result) << c.width << " " << int{c.previous};
        EXPECT_EQ(next.pixels[std::size_t{5} * c.width * 3], c.result);
        EXPECT_EQ(next.pixels[std::size_t{6} * c.width * 3], c.next);
    }
}

TEST(BlankDarkRows, BlanksRowsWithMoreThanThirtyPercentNearBlack) {
    RgbPicture picture = uniform(10, 3, 120);
    for (std::uint32_t c = 0; c < 3; ++c) {
        std::fill_n(&picture.pixels[c * 3], 3, 2); // row 0: 3 near-black pixels
    }
    for (std::uint32_t c = 0; c < 4; ++c) {
        std::fill_n(&picture.pixels[(10 + c) * 3], 3, 4); // row 1: 4 of them
    }
    for (std::uint32_t c = 0; c < 10; ++c) {
        std::copy(std::begin(kFill), std::end(kFill), &picture.pixels[(20 + c) * 3]);
    }
    const RgbPicture blanked = blank_dark_rows(picture);
    EXPECT_EQ(row_of(blanked, 0), row_of(picture, 0));
    EXPECT_EQ(row_of(blanked, 1), std::vector<std::uint8_t>(30, 0));
    EXPECT_EQ(row_of(blanked, 2), row_of(picture, 2)); // the fill colour is not dark
    EXPECT_EQ(picture.pixels[30], 4);                  // the argument is untouched
    EXPECT_EQ(blank_dark_rows(RgbPicture{0, 5, {}}), (RgbPicture{0, 5, {}}));
}

} // namespace
} // namespace kestrune
