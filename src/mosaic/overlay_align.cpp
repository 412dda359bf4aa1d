/*
 * Joins consecutive image strips by comparing the last rows of one with the first rows of the
 * next. The luma of both edges is correlated at whole-row offsets, and a parabola through the best
 * score and its neighbours refines the result to a fraction of a row. The next strip is then
 * resampled, scaled in brightness and cross-faded, in that order, each step working on the pixels
 * the one before left; the previous strip is only read. Blanking dark rows is independent of this
 * and works on a copy.
 */
#include "mosaic/overlay_align.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace kestrune {
namespace {

constexpr std::uint64_t kMinimumRows = 8;
constexpr std::int64_t kMinimumRadius = 4;
constexpr std::uint64_t kMinimumPairs = 63; // a correlation needs more pairs than this
constexpr double kMinimumVariance = 1e-6;
constexpr double kFlatCurvature = 1e-9;
// In rows. Offsets up to this size are ignored, which spares the strip the blur of interpolating
// between rows.
constexpr float kMinimumShift = 0.05F;
constexpr float kBrightLuma = 8.0F;
constexpr std::uint64_t kMinimumBrightPairs = 32;
constexpr float kDarkLuma = 5.0F;
// Colour of output rows whose source lies outside the strip.
constexpr std::uint8_t kFill[3] = {5, 10, 20};

// pixel_at indexes without a bounds check, so align_strip_overlap and blank_dark_rows make this
// test before touching pixels.
bool well_formed(const RgbPicture& picture) {
    return picture.pixels.size() == std::size_t{picture.width} * picture.height * 3;
}

// Rec. 601 weights; they sum to 1, so luma keeps the 0..255 scale of the channels.
float luma(const std::uint8_t* pixel) {
    return 0.299F * static_cast<float>(pixel[0]) + 0.587F * static_cast<float>(pixel[1]) +
           0.114F * static_cast<float>(pixel[2]);
}

// Rounds to nearest and clamps before the cast, so a value pushed past 255 by a gain saturates
// instead of wrapping.
std::uint8_t to_channel(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0F, 255.0F));
}

const std::uint8_t* pixel_at(const RgbPicture& picture, std::uint64_t row, std::uint64_t column) {
    return picture.pixels.data() + (row * picture.width + column) * 3;
}

std::uint8_t* pixel_at(RgbPicture& picture, std::uint64_t row, std::uint64_t column) {
    return picture.pixels.data() + (row * picture.width + column) * 3;
}

// Luma of rows [first, first + count) in row-major order.
std::vector<float> luma_block(const RgbPicture& picture, std::uint64_t first, std::uint64_t count) {
    std::vector<float> block;
    block.reserve(count * picture.width);
    for (std::uint64_t r = first; r < first + count; ++r) {
        for (std::uint64_t c = 0; c < picture.width; ++c) {
            block.push_back(luma(pixel_at(picture, r, c)));
        }
    }
    return block;
}

// At most half of either strip is compared, but never fewer than 8 rows: heights 60 and 200 with
// 48 rows wanted give 30, heights 10 and 200 give 8. The result can therefore exceed the height of
// a very short strip, and the users of it must check or limit it.
std::uint64_t compared_rows(const RgbPicture& previous, const RgbPicture& next,
                            const StripOverlapParams& params) {
    // A negative overlap_rows turns into a value of at least 2^31 here, so the half heights decide
    // instead.
    const std::uint64_t wanted = static_cast<std::uint32_t>(params.overlap_rows);
    return std::max<std::uint64_t>(
        kMinimumRows,
        std::min({std::uint64_t{previous.height / 2}, std::uint64_t{next.height / 2}, wanted}));
}

// Correlation of tail row f with head row f + k over every f with 0 <= f + k < e.
std::optional<double> shifted_correlation(const std::vector<float>& tail,
                                          const std::vector<float>& head, std::uint64_t e,
                                          std::uint64_t width, std::int64_t k) {
    double n = 0.0;
    double sx = 0.0;
    double sy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    std::uint64_t pairs = 0;
    const auto rows = static_cast<std::int64_t>(e);
    // The bounds keep both f and f + k inside the block. With e = 30, k = -4 pairs tail rows 4..29
    // with head rows 0..25.
    for (std::int64_t f = std::max<std::int64_t>(0, -k); f < rows && f + k < rows; ++f) {
        const float* x_row = tail.data() + static_cast<std::size_t>(f) * width;
        const float* y_row = head.data() + static_cast<std::size_t>(f + k) * width;
        for (std::uint64_t c = 0; c < width; ++c) {
            const auto x = static_cast<double>(x_row[c]);
            const auto y = static_cast<double>(y_row[c]);
            sx += x;
            sy += y;
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
            ++pairs;
        }
    }
    n = static_cast<double>(pairs);
    // Narrow strips lose their larger offsets here: e = 8, width 10 and k = 4 leave 4 rows, or 40
    // pairs, and so no score.
    if (pairs <= kMinimumPairs) {
        return std::nullopt;
    }
    const double vx = sxx - sx * sx / n;
    const double vy = syy - sy * sy / n;
    // A flat edge has no variance and would lead to a division by zero. The negated comparison
    // rejects NaN too.
    if (!(vx >= kMinimumVariance) || !(vy >= kMinimumVariance)) {
        return std::nullopt;
    }
    return (sxy - sx * sy / n) / (std::sqrt(vx) * std::sqrt(vy));
}

// Needs a second picture: with a negative shift, row y reads rows above it, which in-place work
// would already have overwritten.
void resample_rows(RgbPicture& next, float shift) {
    const std::uint64_t rows = next.height;
    RgbPicture out{next.width, next.height, std::vector<std::uint8_t>(next.pixels.size())};
    for (std::uint64_t y = 0; y < rows; ++y) {
        // Output row y takes the next picture's row y + s: the head row that the search
        // found to match the previous picture's tail row y.
        const float source = static_cast<float>(y) + shift;
        for (std::uint64_t c = 0; c < next.width; ++c) {
            std::uint8_t* target = pixel_at(out, y, c);
            // With 100 rows and a shift of 2.5, rows 97 to 99 are filled, since 97 + 2.5 = 99.5
            // lies beyond the last row, 99.
            if (!(source >= 0.0F) || source > static_cast<float>(rows - 1)) {
                std::copy(std::begin(kFill), std::end(kFill), target);
                continue;
            }
            const float floor = std::floor(source);
            const auto r0 = static_cast<std::uint64_t>(floor);
            const float t = source - floor;
            // When the source is exactly the last row, r0 + 1 would lie past the end; t is 0 then,
            // so the clamped row adds nothing.
            const std::uint64_t r1 = std::min(r0 + 1, rows - 1);
            const std::uint8_t* p0 = pixel_at(next, r0, c);
            const std::uint8_t* p1 = pixel_at(next, r1, c);
            for (int channel = 0; channel < 3; ++channel) {
                target[channel] = to_channel(t * static_cast<float>(p1[channel]) +
                                             (1.0F - t) * static_cast<float>(p0[channel]));
            }
        }
    }
    next = std::move(out);
}

// Scales the first m rows of the next strip by the ratio of the luma sums on both sides of the
// joint. Rows are paired by index, so the strips must already be aligned. Rows below the overlap
// keep their brightness.
void match_brightness(const RgbPicture& previous, RgbPicture& next, std::uint64_t e) {
    const std::uint64_t m =
        std::min({std::uint64_t{previous.height}, e, std::uint64_t{next.height}});
    if (m < 4) {
        return;
    }
    double previous_sum = 0.0;
    double next_sum = 0.0;
    std::uint64_t pairs = 0;
    for (std::uint64_t j = 0; j < m; ++j) {
        for (std::uint64_t c = 0; c < next.width; ++c) {
            const float lp = luma(pixel_at(previous, previous.height - m + j, c));
            const float ln = luma(pixel_at(next, j, c));
            // Counting a pair only when both sides are bright keeps a dark gap in one strip from
            // distorting the ratio.
            if (lp > kBrightLuma && ln > kBrightLuma) {
                previous_sum += lp;
                next_sum += ln;
                ++pairs;
            }
        }
    }
    if (pairs < kMinimumBrightPairs || !(next_sum >= 1.0)) {
        return;
    }
    // The limits keep a poor match from changing the strip too far: sums of 12000 and 8000 ask for
    // 1.5 but get 1.35.
    const float gain = std::clamp(static_cast<float>(previous_sum / next_sum), 0.75F, 1.35F);
    for (std::uint64_t j = 0; j < m; ++j) {
        for (std::uint64_t c = 0; c < next.width; ++c) {
            std::uint8_t* pixel = pixel_at(next, j, c);
            for (int channel = 0; channel < 3; ++channel) {
                pixel[channel] = to_channel(static_cast<float>(pixel[channel]) * gain);
            }
        }
    }
}

void cross_fade(const RgbPicture& previous, RgbPicture& next, std::uint64_t e,
                const StripOverlapParams& params) {
    const std::uint64_t wanted = static_cast<std::uint32_t>(params.blend_rows);
    const std::uint64_t b =
        std::min({wanted, e, std::uint64_t{previous.height}, std::uint64_t{next.height}});
    // One row cannot form a ramp, so blend_rows of 0 or 1 turns the fade off.
    if (b < 2) {
        return;
    }
    for (std::uint64_t j = 0; j < b; ++j) {
        // The weight of the next strip, taken at the row's centre: with b = 10 it runs from 0.05
        // in the first row to 0.95 in the last, so both strips contribute to each faded row.
        const float w = (static_cast<float>(j) + 0.5F) / static_cast<float>(b);
        for (std::uint64_t c = 0; c < next.width; ++c) {
            const std::uint8_t* from = pixel_at(previous, previous.height - b + j, c);
            std::uint8_t* pixel = pixel_at(next, j, c);
            for (int channel = 0; channel < 3; ++channel) {
                pixel[channel] = to_channel((1.0F - w) * static_cast<float>(from[channel]) +
                                            w * static_cast<float>(pixel[channel]));
            }
        }
    }
}

} // namespace

StripOffset strip_overlap_offset(const RgbPicture& previous, const RgbPicture& next,
                                 const StripOverlapParams& params) {
    StripOffset result;
    const std::uint64_t e = compared_rows(previous, next, params);
    const std::uint64_t width = next.width;
    // Without the height test, previous.height - e would wrap below zero for strips shorter than
    // the 8-row minimum. Rejected input returns offset 0, which align_strip_overlap never
    // resamples by.
    if (previous.height < e || next.height < e || previous.width != next.width || width == 0) {
        return result;
    }
    const std::vector<float> tail = luma_block(previous, previous.height - e, e);
    const std::vector<float> head = luma_block(next, 0, e);
    // At most half the compared rows, so that distant offsets still have rows to pair: e = 48 with
    // search_radius 40 gives 24. A smaller search_radius is raised to 4.
    const std::int64_t radius = std::max<std::int64_t>(
        kMinimumRadius,
        std::min<std::int64_t>(static_cast<std::int64_t>(e / 2), params.search_radius));

    std::vector<std::optional<double>> scores;
    double best = -std::numeric_limits<double>::infinity();
    std::int64_t best_k = 0;
    for (std::int64_t k = -radius; k <= radius; ++k) {
        // Undefined scores are stored too, so that index k + radius always belongs to offset k.
        scores.push_back(shifted_correlation(tail, head, e, width, k));
        // The strict comparison keeps the lowest offset when scores tie.
        if (scores.back() && *scores.back() > best) {
            best = *scores.back();
            best_k = k;
        }
    }
    result.correlation = best;
    if (!std::isfinite(best)) {
        return result;
    }
    result.offset_rows = static_cast<float>(best_k);
    // A best offset at the edge of the search lacks a neighbour on one side, so it stays a whole
    // number.
    if (best_k > -radius && best_k < radius) {
        const auto at = [&](std::int64_t k) {
            const std::optional<double>& score = scores[static_cast<std::size_t>(k + radius)];
            return score ? *score : 0.0;
        };
        const double minus = at(best_k - 1);
        const double plus = at(best_k + 1);
        const double curvature = minus - 2.0 * best + plus;
        if (std::fabs(curvature) > kFlatCurvature) {
            // Vertex of the parabola through the three scores. For 0.6, 0.8 and 0.7 the curvature
            // is -0.3 and the fraction 0.5 * (-0.1) / (-0.3), about 0.17 rows towards the higher
            // neighbour. An undefined neighbour enters as 0.
            const float fraction =
                std::clamp(static_cast<float>(0.5 * (minus - plus) / curvature), -0.5F, 0.5F);
            result.offset_rows = static_cast<float>(best_k) + fraction;
        }
    }
    return result;
}

void align_strip_overlap(const RgbPicture& previous, RgbPicture& next,
                         const StripOverlapParams& params) {
    if (previous.width == 0 || previous.width != next.width || !well_formed(previous) ||
        !well_formed(next)) {
        return;
    }
    // Stays valid after resampling, which keeps the strip's height.
    const std::uint64_t e = compared_rows(previous, next, params);
    const StripOffset offset = strip_overlap_offset(previous, next, params);
    if (offset.correlation >= params.min_correlation &&
        std::fabs(offset.offset_rows) > kMinimumShift) {
        resample_rows(next, offset.offset_rows);
    }
    // The gain is measured before the fade, because the fade mixes the previous strip's pixels
    // into the rows being compared.
    match_brightness(previous, next, e);
    cross_fade(previous, next, e, params);
}

RgbPicture blank_dark_rows(const RgbPicture& picture) {
    RgbPicture out = picture;
    if (picture.width == 0 || picture.height == 0 || !well_formed(picture)) {
        return out;
    }
    // Rounded down and compared with a strict greater-than: for width 15 the limit is 4, so 5 dark
    // pixels blank the row.
    const std::uint64_t limit = std::uint64_t{picture.width} * 3 / 10;
    for (std::uint64_t r = 0; r < picture.height; ++r) {
        std::uint64_t dark = 0;
        for (std::uint64_t c = 0; c < picture.width; ++c) {
            dark += luma(pixel_at(picture, r, c)) < kDarkLuma ? 1 : 0;
        }
        if (dark > limit) {
            std::fill_n(pixel_at(out, r, 0), std::size_t{picture.width} * 3, 0);
        }
    }
    return out;
}

} // namespace kestrune
