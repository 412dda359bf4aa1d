/*
 * Checks curvelet_denoise_image through the picture it returns, the strength it reports and the
 * lines it writes to the diagnostics. The picture's size decides the path: very small ones come
 * back unchanged, somewhat larger ones get a fallback filter after the transform refuses them, and
 * the rest get the speckle filter. Small generated pictures feed these paths, and a helper runs
 * the call under a DiagnosticCapture so that picture, strength and log can be compared together.
 */
#include "imaging/denoise.hpp"
#include "imaging/internal_fdct.hpp"
#include "model/diagnostics.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

GrayPicture filled(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    return GrayPicture{width, height,
                       std::vector<std::uint8_t>(std::size_t{width} * height, value)};
}

// Every row the same.
GrayPicture rows_of(std::vector<std::uint8_t> row, std::uint32_t height) {
    GrayPicture picture{static_cast<std::uint32_t>(row.size()), height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        picture.pixels.insert(picture.pixels.end(), row.begin(), row.end());
    }
    return picture;
}

GrayPicture textured(std::uint32_t width, std::uint32_t height) {
    GrayPicture picture = filled(width, height, 0);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        // The multiplier scatters neighbouring indexes over 60 to 179, the same on each run: pixel
        // 0 is 60 and pixel 1 is 60 + 324027 % 120 = 87. The size test relies on this spread, as a
        // flat picture could pass a filter unchanged.
        picture.pixels[i] = static_cast<std::uint8_t>(60 + ((i * 2654435761U) >> 13) % 120);
    }
    return picture;
}

struct Denoised {
    DenoisedImage image;
    std::string log;
};

Denoised denoise(const GrayPicture& picture, float threshold, std::string_view label) {
    // The capture has to exist before the call, and its text is read before it goes out of scope.
    const DiagnosticCapture notes;
    DenoisedImage image = curvelet_denoise_image(picture, threshold, label);
    return {std::move(image), notes.text()};
}

TEST(CurveletDenoiseImage, SpeckleFilterFallbackOrNothingBySize) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        float threshold;
        float strength;
        const char* outcome_line;
    };
    // The smaller side picks the outcome: 15 leaves the picture alone with strength 0, 16 and 31
    // take the fallback, and 32 or more gets the speckle filter. The fallback reports 0.05 even
    // for a threshold of 0.3, while the speckle filter reports the threshold itself, or 0.05 when
    // that is 0.
    const Case cases[] = {
        {15, 400, 0.05F, 0.0F, "too small, skipping"},
        {400, 15, 0.05F, 0.0F, "too small, skipping"},
        {16, 16, 0.05F, 0.05F, "fdct failed (image too small (16x16)), sigma fallback"},
        {31, 200, 0.3F, 0.05F, "fdct failed (image too small (31x200)), sigma fallback"},
        {64, 64, 0.12F, 0.12F, "kt-lee 64x64 threshold=0.1200 suggested=0.1200 ("},
        {32, 300, 0.0F, 0.05F, "kt-lee 32x300 threshold=0.0000 suggested=0.0500 ("},
        {300, 256, 0.05F, 0.05F, "kt-lee 300x256 threshold=0.0500 suggested=0.0500 ("},
    };
    for (const Case& c : cases) {
        const GrayPicture picture = textured(c.width, c.height);
        const Denoised out = denoise(picture, c.threshold, "lbl");
        const std::string size = fmt::format("{}x{}", c.width, c.height);
        EXPECT_EQ(out.image.strength, c.strength) << size;
        EXPECT_EQ(out.image.picture.width, c.width) << size;
        EXPECT_EQ(out.image.picture.height, c.height) << size;
        EXPECT_THAT(out.log, StartsWith(fmt::format("[curvelet] lbl: start {} threshold={}\n", size,
                                                    fmt::format("{:.4f}", c.threshold))))
            << size;
        // The start line, then exactly one line that says what was done.
        EXPECT_THAT(out.log, MatchesRegex(fmt::format("\\[curvelet\\] lbl: start {}[^\n]*\n"
                                                      "\\[curvelet\\] lbl: [^\n]*\n",
                                                      size)))
            << size;
        // The speckle filter's line is matched only up to the bracket, because the elapsed
        // milliseconds after it vary.
        EXPECT_THAT(out.log, HasSubstr(std::string("[curvelet] lbl: ") + c.outcome_line)) << size;
        if (c.strength == 0.0F) {
            EXPECT_EQ(out.image.picture, picture) << size;
        } else {
            EXPECT_NE(out.image.picture, picture) << size;
        }
    }
}

TEST(CurveletDenoiseImage, SpeckleFilterResultAndTiming) {
    const GrayPicture picture = textured(48, 40);
    const Denoised out = denoise(picture, 0.05F, "waterfall_ch4");
    EXPECT_EQ(out.image.picture, despeckle_image(picture, 0.05F)->picture);
    EXPECT_THAT(out.log,
                MatchesRegex("\\[curvelet\\] waterfall_ch4: start 48x40 threshold=0\\.0500\n"
                             "\\[curvelet\\] waterfall_ch4: kt-lee 48x40 threshold=0\\.0500 "
                             "suggested=0\\.0500 \\([0-9]+ms\\)\n"));
}

TEST(CurveletDenoiseImage, RowFallbackArithmetic) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> row;
        float threshold;
        std::vector<std::uint8_t> expected;
    };
    std::vector<std::uint8_t> bump(16, 100);
    bump[5] = 110;
    // Threshold 0 reads as 0.02: radius 1 and noise level 5; the bump's windows blend.
    std::vector<std::uint8_t> blended = bump;
    blended[4] = 103;
    blended[5] = 102;
    blended[6] = 103;
    // 0.05: radius 2 and noise level 12; the bump's windows are flat and take their mean.
    std::vector<std::uint8_t> flattened(16, 100);
    // The five-wide windows centred on columns 3 to 7 are the ones that hold the bump, and their
    // mean is (4 * 100 + 110) / 5 = 102.
    std::fill(flattened.begin() + 3, flattened.begin() + 8, 102);
    // The step between columns 7 and 8 has to survive: the window 20, 20, 220 around column 7 has
    // a mean near 87, yet the pixel must stay 20.
    std::vector<std::uint8_t> edge(16, 20);
    std::fill(edge.begin() + 8, edge.end(), 220);
    // With radius 1, the three windows that hold the single 1 have a mean of 1/3, and even the
    // pixel that was 1 comes out as 0.
    std::vector<std::uint8_t> dark(16, 0);
    dark[8] = 1;
    const Case cases[] = {
        {"blend", bump, 0.0F, blended},
        {"flat windows", bump, 0.05F, flattened},
        {"constant row", std::vector<std::uint8_t>(16, 57), 0.3F,
         std::vector<std::uint8_t>(16, 57)},
        {"strong edge", edge, 0.0F, edge},
        {"means below 1 become 0", dark, 0.0F, std::vector<std::uint8_t>(16, 0)},
    };
    for (const Case& c : cases) {
        // 16 columns by 20 rows fall in the fallback's size range, so the row filter is reached
        // through the public call.
        const Denoised out = denoise(rows_of(c.row, 20), c.threshold, "");
        EXPECT_EQ(out.image.strength, 0.05F) << c.what;
        EXPECT_EQ(out.image.picture, rows_of(c.expected, 20)) << c.what;
    }
}

} // namespace
} // namespace kestrune
