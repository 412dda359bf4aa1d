/*
 * Checks a speckle filter for grey pictures from its building blocks up to the finished result.
 * Small hand-made pictures pin the statistics of a 5 x 5 window clipped at the borders, in which
 * pixels of 0 count as no data. Those windows feed the sampled statistics and the noise level, and
 * the later tests run the whole filter, where that level and the strength decide how far a pixel
 * moves towards its window mean. Expected values are worked out by hand where the input allows it;
 * the pseudo-random picture is judged by comparing variances instead.
 */
#include "imaging/internal_fdct.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

GrayPicture filled(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    return GrayPicture{width, height,
                       std::vector<std::uint8_t>(std::size_t{width} * height, value)};
}

// Takes row before column, the reverse of the width-then-height order of filled. The index is
// unchecked, so both must lie inside the picture.
void set(GrayPicture& picture, std::uint32_t row, std::uint32_t column, std::uint8_t value) {
    picture.pixels[std::size_t{row} * picture.width + column] = value;
}

std::uint8_t at(const GrayPicture& picture, std::uint32_t row, std::uint32_t column) {
    return picture.pixels[std::size_t{row} * picture.width + column];
}

// A speckled picture: a dark left half and a bright right half, each pixel times a
// deterministic factor between 0.7 and 1.3.
GrayPicture speckled(std::uint32_t size) {
    GrayPicture picture = filled(size, size, 0);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every
            // platform. The value is taken from bit 16 up because the low bits of such a generator
            // repeat after short periods.
            state = state * 1103515245U + 12345U;
            const double factor = 0.7 + 0.6 * static_cast<double>((state >> 16) % 1000) / 999.0;
            // With factors of 0.7 to 1.3 the pixels span 42 to 78 on the dark side and 126 to 234
            // on the bright one, so none overflows a byte or becomes 0, which would read as no
            // data.
            const double level = x < size / 2 ? 60.0 : 180.0;
            set(picture, y, x, static_cast<std::uint8_t>(std::lround(level * factor)));
        }
    }
    return picture;
}

// Drains the sampler into a vector so that tests can count and index the samples. The integrals
// are a named local and therefore outlive the loop that pulls from the sampler.
std::vector<MeanVariance> all_samples(const GrayPicture& picture, std::uint32_t row_step) {
    const SpeckleIntegrals integrals = speckle_integrals(picture);
    SpeckleSampleStatistics samples = speckle_sample_statistics(picture, integrals, row_step);
    std::vector<MeanVariance> out;
    while (const std::optional<MeanVariance> sample = samples.next()) {
        out.push_back(*sample);
    }
    return out;
}

// Population variance over the half-open ranges x0..x1 and y0..y1, computed as the mean of the
// squares minus the square of the mean. Zeros count here, unlike in the filter's own windows, and
// an empty range would divide by zero.
double variance_of(const GrayPicture& picture, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                   std::uint32_t y1) {
    double sum = 0.0;
    double squares = 0.0;
    double n = 0.0;
    for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
            const double v = at(picture, y, x);
            sum += v;
            squares += v * v;
            n += 1.0;
        }
    }
    return squares / n - (sum / n) * (sum / n);
}

TEST(WindowMeanVariance, NonZeroPixelsOfTheClippedWindow) {
    GrayPicture picture = filled(6, 6, 0);
    set(picture, 0, 0, 10);
    set(picture, 1, 2, 30);
    set(picture, 2, 2, 20);
    set(picture, 3, 3, 90); // outside the corner's 3 x 3 window
    const SpeckleIntegrals integrals = speckle_integrals(picture);
    // The corner sees rows 0..2 and columns 0..2: 10, 30 and 20, the zeros not counted.
    const MeanVariance corner = window_mean_variance(integrals, 0, 0);
    EXPECT_DOUBLE_EQ(corner.mean, 20.0);
    EXPECT_DOUBLE_EQ(corner.variance, (100.0 + 900.0 + 400.0) / 3.0 - 400.0);
    // Two pixels each way from (2, 2) gives rows and columns 0..4, which now include the 90: (10 +
    // 30 + 20 + 90) / 4 = 37.5.
    const MeanVariance centre = window_mean_variance(integrals, 2, 2);
    EXPECT_DOUBLE_EQ(centre.mean, 37.5);
    // Rows 3..5 and columns 0..2 hold nothing but zeros, so there is no count to divide by and the
    // default value is expected.
    EXPECT_EQ(window_mean_variance(integrals, 5, 0), MeanVariance{});
    // One non-zero pixel alone: its value, variance 0.
    EXPECT_EQ(window_mean_variance(integrals, 5, 5), (MeanVariance{90.0, 0.0}));
}

TEST(SpeckleSampleStatistics, SamplesAGridOfAbout300ColumnsAndTheGivenRows) {
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::uint32_t row_step;
        std::size_t samples;
    };
    // The expected counts fit a column step of width / 300 in whole numbers, at least 1: 599 gives
    // step 1 and 599 columns, 600 gives 2 and 900 gives 3, both 300 columns. Seven rows at step 3
    // use rows 0, 3 and 6, and a row step of 0 behaves like 1.
    const Case cases[] = {
        {599, 4, 1, 599 * 4},   {600, 4, 1, 300 * 4}, {900, 4, 1, 300 * 4},
        {10, 600, 2, 10 * 300}, {10, 7, 3, 10 * 3},   {10, 7, 0, 10 * 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(all_samples(filled(c.width, c.height, 100), c.row_step).size(), c.samples)
            << c.width << "x" << c.height << " step " << c.row_step;
    }
}

TEST(SpeckleSampleStatistics, PassesOverNoDataAndDarkWindows) {
    // Pixels of 1 make windows of mean 1: no sample.
    EXPECT_TRUE(all_samples(filled(8, 8, 1), 1).empty());
    EXPECT_TRUE(all_samples(filled(8, 8, 0), 1).empty());

    // A pixel of 0 gives no sample even between bright neighbours.
    GrayPicture hole = filled(3, 1, 200);
    set(hole, 0, 1, 0);
    // The windows of columns 0 and 2 both reach across the hole, yet their mean stays 200 with
    // variance 0 because the zero is not counted.
    const std::vector<MeanVariance> samples = all_samples(hole, 1);
    ASSERT_EQ(samples.size(), 2U);
    EXPECT_EQ(samples[0], (MeanVariance{200.0, 0.0}));
}

TEST(SpeckleNoiseLevel, UpperMedianOfTheRelativeVariance) {
    const GrayPicture empty = filled(40, 40, 0);
    EXPECT_EQ(speckle_noise_level(speckle_integrals(empty), empty), 0.0);
    const GrayPicture flat = filled(40, 40, 90);
    EXPECT_EQ(speckle_noise_level(speckle_integrals(flat), flat), 0.0);

    // Two pixels, 100 and 255: both windows hold both.
    GrayPicture pair = filled(2, 1, 100);
    set(pair, 0, 1, 255);
    // The mean of 100 and 255. The variance is 77.5^2 = 6006.25, and divided by the squared mean
    // it gives about 0.19; the expression below is the same ratio rearranged.
    const double mean = 177.5;
    EXPECT_DOUBLE_EQ(speckle_noise_level(speckle_integrals(pair), pair),
                     (100.0 * 100.0 + 255.0 * 255.0) / 2.0 / (mean * mean) - 1.0);

    // The median, not the mean: a few textured windows in a flat picture leave it at 0.
    GrayPicture patch = filled(40, 40, 90);
    set(patch, 20, 20, 250);
    // The bright pixel falls into just 25 of the 1600 windows, far too few to move the median.
    EXPECT_EQ(speckle_noise_level(speckle_integrals(patch), patch), 0.0);
}

TEST(DespeckleImage, RefusesPicturesUnder32PixelsASide) {
    const Result<DespeckledPicture> narrow = despeckle_image(filled(31, 500, 9), 0.05F);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error().full_text(), "image too small (31x500)");
    const Result<DespeckledPicture> low = despeckle_image(filled(500, 31, 9), 0.05F);
    ASSERT_FALSE(low);
    EXPECT_EQ(low.error().full_text(), "image too small (500x31)");
    // 32 on both sides is the smallest accepted size, so the limit itself passes.
    EXPECT_TRUE(despeckle_image(filled(32, 32, 9), 0.05F));
}

TEST(DespeckleImage, LeavesFlatAreasNoDataAndLonePixelsAlone) {
    struct Case {
        const char* what;
        GrayPicture picture;
    };
    GrayPicture half = filled(40, 40, 0);
    for (std::uint32_t y = 0; y < 40; ++y) {
        for (std::uint32_t x = 20; x < 40; ++x) {
            set(half, y, x, 150);
        }
    }
    GrayPicture lone = filled(32, 32, 0);
    set(lone, 10, 10, 200);
    set(lone, 30, 2, 7);
    // The window around the 250 does vary, but the noise level of the whole picture is a median
    // and comes out as 0, so even this pixel must keep its value.
    GrayPicture patch = filled(40, 40, 90);
    set(patch, 20, 20, 250);
    const Case cases[] = {
        {"one constant value", filled(32, 48, 77)},
        {"next to no data: only the non-zero neighbours count", half},
        {"a pixel alone in its window", lone},
        {"a speckle level of 0 changes nothing", patch},
    };
    for (const Case& c : cases) {
        const Result<DespeckledPicture> out = despeckle_image(c.picture, 0.05F);
        ASSERT_TRUE(out) << c.what;
        EXPECT_EQ(out->picture, c.picture) << c.what;
    }
}

TEST(DespeckleImage, SmoothsSpeckleAndKeepsTheEdge) {
    const GrayPicture picture = speckled(64);
    const Result<DespeckledPicture> out = despeckle_image(picture, 0.05F);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->strength, 0.05F);
    // Columns 36..59 and rows 4..59 keep clear of the step at column 32 and of the borders, so
    // their windows see one brightness level and the variance measured is speckle alone. The next
    // check does the same for the dark half.
    EXPECT_LT(variance_of(out->picture, 36, 60, 4, 60), 0.5 * variance_of(picture, 36, 60, 4, 60));
    EXPECT_LT(variance_of(out->picture, 4, 28, 4, 60), 0.5 * variance_of(picture, 4, 28, 4, 60));
    // The step between the halves survives: columns next to it stay on their own side.
    double dark = 0.0;
    double bright = 0.0;
    // Columns 29 and 34 are the closest to the step whose five-column windows, 27..31 and 32..36,
    // lie wholly in one half. Their averages should stay near 60 and 180.
    for (std::uint32_t y = 0; y < 64; ++y) {
        dark += at(out->picture, y, 29);
        bright += at(out->picture, y, 34);
    }
    EXPECT_LT(dark / 64.0, 80.0);
    EXPECT_GT(bright / 64.0, 150.0);
    // The input has no zeros, so a 0 in the output would turn a valid pixel into no data.
    for (const std::uint8_t v : out->picture.pixels) {
        EXPECT_GE(v, 1);
    }
}

TEST(DespeckleImage, PullsTowardsTheWindowMeanByTheGain) {
    // Stripes of 100 with every fifth column 200: every window not cut at the left or right
    // edge holds one bright column in five (mean 120), and those windows set the noise level.
    GrayPicture stripes = filled(32, 32, 100);
    // A full window has mean 120 and variance (4 * 100^2 + 200^2) / 5 - 120^2 = 1600, a relative
    // variance of 1/9. Since 28 of the 32 columns have such windows, the noise level equals the
    // local value and the gain depends on the strength factor alone: at gain 0.8, 120 - 0.8 * 20 =
    // 104 and 120 + 0.8 * 80 = 184.
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 4; x < 32; x += 5) {
            set(stripes, y, x, 200);
        }
    }
    struct Case {
        float strength;
        std::uint8_t dim;
        std::uint8_t bright;
    };
    // Factor 0.2: gain 0.8, so 100 -> 104 and 200 -> 184; factor 1 or more: the mean.
    const Case cases[] = {{0.01F, 104, 184}, {0.05F, 120, 120}, {0.2F, 120, 120}};
    for (const Case& c : cases) {
        const Result<DespeckledPicture> out = despeckle_image(stripes, c.strength);
        ASSERT_TRUE(out);
        // Rows 0, 1 and 31 have windows cut at the top or bottom. The stripes are vertical, so the
        // share of bright pixels, and with it the result, stays the same there.
        for (const std::uint32_t y : {0U, 1U, 16U, 31U}) {
            for (std::uint32_t x = 2; x < 30; ++x) {
                EXPECT_EQ(at(out->picture, y, x), x % 5 == 4 ? c.bright : c.dim)
                    << c.strength << " at " << y << "," << x;
            }
        }
    }
}

TEST(DespeckleImage, StrengthSetsTheFactorFrom0Point2To6) {
    const GrayPicture picture = speckled(48);
    // Dereferences the result without a check, which holds because 48 x 48 is above the size
    // limit.
    const auto filter = [&](float strength) { return *despeckle_image(picture, strength); };
    const float nan = std::numeric_limits<float>::quiet_NaN();

    const DespeckledPicture weakest = filter(0.01F);
    // These strengths must all give the picture of the lowest factor. The reported strength
    // follows another rule: a positive value comes back as passed, even 0.005, while zero,
    // negatives and NaN, for which the comparison is false, report 0.05.
    for (const float strength : {0.0F, -1.0F, 0.005F, nan}) {
        const DespeckledPicture out = filter(strength);
        EXPECT_EQ(out.picture, weakest.picture) << strength;
        EXPECT_EQ(out.strength, strength > 0.0F ? strength : 0.05F) << strength;
    }
    const DespeckledPicture strongest = filter(0.3F);
    // 0.3 already reaches the top factor of 6, so 5.0 changes nothing further in the picture,
    // though it is still reported uncapped.
    EXPECT_EQ(filter(5.0F).picture, strongest.picture);
    EXPECT_EQ(filter(5.0F).strength, 5.0F);
    const DespeckledPicture measured = filter(0.05F);
    EXPECT_NE(measured.picture, weakest.picture);
    EXPECT_NE(measured.picture, strongest.picture);
    // Columns 4..19 stay inside the dark half, which ends at column 24, so a stronger setting must
    // show up as lower variance without the step interfering.
    EXPECT_LT(variance_of(strongest.picture, 4, 20, 4, 44),
              variance_of(measured.picture, 4, 20, 4, 44));
}

} // namespace
} // namespace kestrune
