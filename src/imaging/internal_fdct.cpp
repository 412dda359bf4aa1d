/*
 * Smooths speckle in an 8-bit grey picture by pulling each covered pixel towards the mean of its 5
 * x 5 neighbourhood, strongly where the local variance looks like noise and weakly where it
 * exceeds that. Summed tables of count, value and square are built first, so a window's mean and
 * variance cost four lookups per table. A sparse walk over the picture then estimates the noise
 * level, and the filter pass uses it as its threshold. Level 0 means no data: it is left out of
 * the statistics and is not filtered.
 */
#include "imaging/internal_fdct.hpp"

#include "model/invariant.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr std::uint32_t kMinimumSide = 32;
// Two pixels to each side make a 5 x 5 window. The + 3 in window_mean_variance is this reach plus
// one for the exclusive end, so the two must change together.
constexpr std::uint32_t kWindowReach = 2;
// Divides a side into a sampling step: 1000 pixels give step 3 and 334 positions. Sides below 600
// are sampled at every pixel, so there are at most 599 positions per side.
constexpr std::uint32_t kSampleGrid = 300;
constexpr float kDefaultStrength = 0.05F;
constexpr double kLowestFactor = 0.2;
constexpr double kHighestFactor = 6.0;
constexpr double kFlatVariance = 1e-9;
constexpr std::size_t kFilterRowBlock = 32;
constexpr std::size_t kTableRowBlock = 64;
constexpr std::size_t kTableColumnBlock = 64;

// Entry (y, x) sums the pixels above row y and left of column x, both exclusive. The tables
// therefore have one more row and column than the picture, and y = height and x = width are valid.
std::size_t table_index(const SpeckleIntegrals& integrals, std::uint64_t y, std::uint64_t x) {
    return static_cast<std::size_t>(y * (std::uint64_t{integrals.width} + 1) + x);
}

} // namespace

SpeckleIntegrals speckle_integrals(const GrayPicture& picture) {
    check_invariant(picture.pixels.size() == std::size_t{picture.width} * picture.height,
                    "grey picture holds width x height pixels");
    SpeckleIntegrals integrals;
    integrals.width = picture.width;
    integrals.height = picture.height;
    const std::size_t stride = std::size_t{picture.width} + 1;
    const std::size_t entries = stride * (std::size_t{picture.height} + 1);
    integrals.count.resize(entries);
    integrals.sum.resize(entries);
    integrals.sum_squares.resize(entries);
    // The first row and the first column of each row are zeros; the passes write the rest.
    std::fill_n(integrals.count.begin(), stride, 0U);
    std::fill_n(integrals.sum.begin(), stride, 0.0);
    std::fill_n(integrals.sum_squares.begin(), stride, 0.0);
    // Running sums along each row, then down each column. Every value is a whole number well
    // inside a double's exact range and the count table's wrap-around cancels out in every box
    // difference, so splitting the work over the pool changes no entry.
    parallel_for_blocks(picture.height, kTableRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const std::uint8_t* row = picture.pixels.data() + y * picture.width;
            const std::size_t here = (y + 1) * stride;
            integrals.count[here] = 0;
            integrals.sum[here] = 0.0;
            integrals.sum_squares[here] = 0.0;
            std::uint32_t row_count = 0;
            double row_sum = 0.0;
            double row_squares = 0.0;
            for (std::size_t x = 0; x < picture.width; ++x) {
                const std::uint8_t v = row[x];
                // A gap repeats the running values: pixels 10, 0, 20 give counts 1, 1, 2, sums 10,
                // 10, 30 and squares 100, 100, 500.
                if (v != 0) {
                    const double value = v;
                    ++row_count;
                    row_sum += value;
                    row_squares += value * value;
                }
                integrals.count[here + x + 1] = row_count;
                integrals.sum[here + x + 1] = row_sum;
                integrals.sum_squares[here + x + 1] = row_squares;
            }
        }
    });
    // Needs the finished row sums of the first pass. Within a block the rows run from top to
    // bottom because each adds the completed row above it; blocks split by column, so they share
    // no entries.
    parallel_for_blocks(stride, kTableColumnBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = 1; y <= picture.height; ++y) {
            const std::size_t above = (y - 1) * stride;
            const std::size_t here = y * stride;
            for (std::size_t x = begin; x < end; ++x) {
                integrals.count[here + x] += integrals.count[above + x];
                integrals.sum[here + x] += integrals.sum[above + x];
                integrals.sum_squares[here + x] += integrals.sum_squares[above + x];
            }
        }
    });
    return integrals;
}

MeanVariance window_mean_variance(const SpeckleIntegrals& integrals, std::uint32_t row,
                                  std::uint32_t column) {
    // The comparison keeps the unsigned subtraction from wrapping near the top and left edges.
    // Ends are exclusive and cut at the picture: row 0 covers rows 0 to 2, row 10 covers rows 8 to
    // 12.
    const std::uint64_t y0 = row > kWindowReach ? row - kWindowReach : 0;
    const std::uint64_t y1 = std::min<std::uint64_t>(integrals.height, std::uint64_t{row} + 3);
    const std::uint64_t x0 = column > kWindowReach ? column - kWindowReach : 0;
    const std::uint64_t x1 = std::min<std::uint64_t>(integrals.width, std::uint64_t{column} + 3);
    const std::size_t a = table_index(integrals, y1, x1);
    const std::size_t b = table_index(integrals, y0, x1);
    const std::size_t c = table_index(integrals, y1, x0);
    const std::size_t d = table_index(integrals, y0, x0);
    // Takes the rows above (b) and the columns to the left (c) off the big box, then adds back
    // their overlap (d), which was subtracted twice.
    const std::uint32_t count =
        integrals.count[a] - integrals.count[b] - integrals.count[c] + integrals.count[d];
    if (count == 0) {
        return {};
    }
    const double sum = integrals.sum[a] - integrals.sum[b] - integrals.sum[c] + integrals.sum[d];
    const double squares = integrals.sum_squares[a] - integrals.sum_squares[b] -
                           integrals.sum_squares[c] + integrals.sum_squares[d];
    const double n = count;
    const double mean = sum / n;
    // Mean of squares minus square of the mean: values 10 and 20 give 250 - 225 = 25. Rounding can
    // leave a tiny negative result, which is raised to 0.
    return {mean, std::max(0.0, squares / n - mean * mean)};
}

// Both steps are at least 1, since a step of 0 would keep next() on the same position; a picture
// narrower than 300 pixels would otherwise get a column step of 0.
SpeckleSampleStatistics::SpeckleSampleStatistics(const GrayPicture& picture,
                                                 const SpeckleIntegrals& integrals,
                                                 std::uint32_t row_step)
    : picture_(picture), integrals_(integrals), row_step_(std::max<std::uint32_t>(row_step, 1)),
      column_step_(std::max<std::uint32_t>(1, picture.width / kSampleGrid)) {
    check_invariant(integrals.width == picture.width && integrals.height == picture.height &&
                        picture.pixels.size() == std::size_t{picture.width} * picture.height,
                    "speckle tables of the sampled picture");
}

std::optional<MeanVariance> SpeckleSampleStatistics::next() {
    const std::uint64_t width = picture_.width;
    while (row_ < picture_.height && width > 0) {
        const std::uint64_t r = row_;
        const std::uint64_t c = column_;
        // The cursor moves on before the pixel is tested, so neither a skipped nor a returned
        // position is visited again.
        column_ += column_step_;
        if (column_ >= width) {
            column_ = 0;
            row_ += row_step_;
        }
        if (picture_.pixels[static_cast<std::size_t>(r * width + c)] == 0) {
            continue;
        }
        const MeanVariance window = window_mean_variance(integrals_, static_cast<std::uint32_t>(r),
                                                         static_cast<std::uint32_t>(c));
        // Covered pixels are at least 1, so this drops only windows whose covered pixels are all
        // at level 1.
        if (window.mean > 1.0) {
            return window;
        }
    }
    return std::nullopt;
}

SpeckleSampleStatistics speckle_sample_statistics(const GrayPicture& picture,
                                                  const SpeckleIntegrals& integrals,
                                                  std::uint32_t row_step) {
    return SpeckleSampleStatistics(picture, integrals, row_step);
}

// The noise level is the median of variance / mean^2 over the sampled windows, for example 25 /
// 15^2 = 0.11. The median keeps a minority of high-contrast windows from raising it; an even
// number of ratios gives the upper of the middle two. Without samples it is 0, which makes the
// filter leave the pixels as they are.
double speckle_noise_level(const SpeckleIntegrals& integrals, const GrayPicture& picture) {
    std::vector<double> ratios;
    SpeckleSampleStatistics samples = speckle_sample_statistics(
        picture, integrals, std::max<std::uint32_t>(1, picture.height / kSampleGrid));
    while (const std::optional<MeanVariance> sample = samples.next()) {
        ratios.push_back(sample->variance / (sample->mean * sample->mean));
    }
    if (ratios.empty()) {
        return 0.0;
    }
    const auto middle = ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2);
    std::nth_element(ratios.begin(), middle, ratios.end());
    return *middle;
}

Result<DespeckledPicture> despeckle_image(GrayPicture picture, float strength) {
    if (picture.width < kMinimumSide || picture.height < kMinimumSide) {
        return fail(fmt::format("image too small ({}x{})", picture.width, picture.height));
    }
    // The tables and the noise level must be taken before the filter below starts overwriting the
    // pixels they describe.
    const SpeckleIntegrals integrals = speckle_integrals(picture);
    const double noise = speckle_noise_level(integrals, picture);
    const bool given = strength > 0.0F;
    const double asked = given ? static_cast<double>(strength) : 0.0;
    // A strength of 0.05 gives factor 1 and 0.1 gives about 2; the upper limit of 6 is reached at
    // 0.3.
    const double factor = std::min(kHighestFactor, std::max(kLowestFactor, asked / 0.05));
    const double threshold = factor * noise;

    // Each output pixel reads only its own value and the tables, so the rows can be filtered
    // in place and in any order.
    const std::size_t width = picture.width;
    parallel_for_blocks(picture.height, kFilterRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            std::uint8_t* row = picture.pixels.data() + y * width;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint8_t v = row[x];
                if (v == 0) {
                    continue;
                }
                const MeanVariance window = window_mean_variance(
                    integrals, static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(x));
                const double m = window.mean;
                const double s2 = window.variance;
                // threshold * m * m is the variance expected from noise alone. With threshold 0.1,
                // mean 100 and variance 4000 the gain is (4000 - 1000) / 4000 = 0.75, so a pixel
                // of 180 becomes 160. At variance 1000 or less the gain is 0 and the pixel takes
                // the mean. The flat test avoids dividing by a variance near zero.
                const double gain =
                    s2 > kFlatVariance ? std::clamp((s2 - threshold * m * m) / s2, 0.0, 1.0) : 0.0;
                const double value = std::round((static_cast<double>(v) - m) * gain + m);
                // The lower limit is 1 because a covered pixel written as 0 would read as no data.
                row[x] = saturating_cast<std::uint8_t>(std::clamp(value, 1.0, 255.0));
            }
        }
    });
    return DespeckledPicture{std::move(picture), given ? strength : kDefaultStrength};
}

} // namespace kestrune
