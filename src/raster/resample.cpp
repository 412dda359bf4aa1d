#include "raster/resample.hpp"

#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace kestrune {
namespace {

constexpr std::uint32_t kSmallestBox = 64;
constexpr std::uint32_t kLargestBox = 2000;

} // namespace

namespace {

// One row of the horizontal pass: each output pixel the weighted sum of its source taps, the
// taps in order from zero, so every picture's bytes stay as they were. `Channels` fixed at
// compile time lets the inner loops unroll.
// `Stride` bytes a source pixel, of which the first `Channels` are resized.
template <std::size_t Channels, std::size_t Stride = Channels>
void horizontal_row(const std::uint8_t* source, const TriangleTaps& columns, float* target) {
    const std::size_t width = columns.first.size();
    for (std::size_t x = 0; x < width; ++x, target += Channels) {
        const float* w = columns.weights.data() + columns.offset[x];
        const std::uint8_t* pixel = source + std::size_t{columns.first[x]} * Stride;
        std::array<float, Channels> sum{};
        for (std::size_t k = 0; k < columns.count[x]; ++k, pixel += Stride) {
            for (std::size_t c = 0; c < Channels; ++c) {
                sum[c] += w[k] * static_cast<float>(pixel[c]);
            }
        }
        std::copy(sum.begin(), sum.end(), target);
    }
}

// Rows handed to one task of either pass: fixed, so the work does not depend on the pool.
constexpr std::size_t kRowsPerTask = 16;

// Both passes of the triangle resize on pictures of `Channels` bytes a pixel, each row on its
// own (the rows of a pass share nothing), so a large picture uses every core.
template <std::size_t Channels, std::size_t Stride = Channels>
std::vector<std::uint8_t> resize_triangle(std::span<const std::uint8_t> pixels,
                                          std::uint32_t from_width, std::uint32_t from_height,
                                          std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * Channels, 0);
    if (width == 0 || height == 0 || from_width == 0 || from_height == 0) {
        return out;
    }
    const TriangleTaps columns = triangle_taps(from_width, width);
    const TriangleTaps rows = triangle_taps(from_height, height);
    const std::size_t row_values = std::size_t{width} * Channels;
    // Horizontal pass into floats (every value written, so the buffer is left uninitialised),
    // then vertical into bytes.
    const std::unique_ptr<float[]> wide(new float[row_values * from_height]);
    parallel_for_blocks(from_height, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            horizontal_row<Channels, Stride>(&pixels[y * from_width * Stride], columns,
                                             &wide[y * row_values]);
        }
    });
    // The vertical pass a whole row at a time: the same sums in the same order as pixel by
    // pixel, over contiguous values the compiler vectorises.
    parallel_for_blocks(height, kRowsPerTask, [&](std::size_t begin, std::size_t end) {
        std::vector<float> sum(row_values);
        for (std::size_t y = begin; y < end; ++y) {
            const float* w = rows.weights.data() + rows.offset[y];
            std::fill(sum.begin(), sum.end(), 0.0F);
            for (std::size_t k = 0; k < rows.count[y]; ++k) {
                const float weight = w[k];
                const float* source = &wide[(rows.first[y] + k) * row_values];
                for (std::size_t i = 0; i < row_values; ++i) {
                    sum[i] += weight * source[i];
                }
            }
            std::uint8_t* target = &out[y * row_values];
            for (std::size_t i = 0; i < row_values; ++i) {
                target[i] = static_cast<std::uint8_t>(std::clamp(std::round(sum[i]), 0.0F, 255.0F));
            }
        }
    });
    return out;
}

} // namespace

TriangleTaps triangle_taps(std::uint32_t from, std::uint32_t to) {
    TriangleTaps taps;
    taps.first.resize(to);
    taps.offset.resize(to);
    taps.count.resize(to);
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    const double support = std::max(1.0, ratio);
    for (std::uint32_t i = 0; i < to; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * ratio;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t begin = std::max<std::int64_t>(lo, 0);
        const std::int64_t end = std::min<std::int64_t>(hi, from);
        const std::size_t start = taps.weights.size();
        double total = 0.0;
        for (std::int64_t s = begin; s < end; ++s) {
            const double distance = std::fabs(static_cast<double>(s) + 0.5 - centre) / support;
            const double weight = std::max(0.0, 1.0 - distance);
            taps.weights.push_back(static_cast<float>(weight));
            total += weight;
        }
        if (total > 0.0) {
            for (std::size_t k = start; k < taps.weights.size(); ++k) {
                taps.weights[k] = static_cast<float>(taps.weights[k] / total);
            }
        }
        taps.first[i] = static_cast<std::uint32_t>(begin);
        taps.offset[i] = static_cast<std::uint32_t>(start);
        taps.count[i] = static_cast<std::uint32_t>(taps.weights.size() - start);
        taps.widest = std::max(taps.widest, taps.count[i]);
    }
    return taps;
}

RgbaPicture resize_rgba_triangle(const RgbaPicture& picture, std::uint32_t width,
                                 std::uint32_t height) {
    return RgbaPicture{
        width, height,
        resize_triangle<4>(picture.pixels, picture.width, picture.height, width, height)};
}

GrayPicture resize_gray_triangle(const GrayPicture& picture, std::uint32_t width,
                                 std::uint32_t height) {
    return GrayPicture{
        width, height,
        resize_triangle<1>(picture.pixels, picture.width, picture.height, width, height)};
}

GrayPicture resize_rgb_first_channel_triangle(const RgbPicture& picture, std::uint32_t width,
                                              std::uint32_t height) {
    return GrayPicture{
        width, height,
        resize_triangle<1, 3>(picture.pixels, picture.width, picture.height, width, height)};
}

RgbPicture resize_rgb_triangle(const RgbPicture& picture, std::uint32_t width,
                               std::uint32_t height) {
    return RgbPicture{
        width, height,
        resize_triangle<3>(picture.pixels, picture.width, picture.height, width, height)};
}

std::uint32_t thumbnail_box(std::uint32_t max_px) {
    return std::clamp(max_px, kSmallestBox, kLargestBox);
}

ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
    if (width == 0 || height == 0) {
        return {1, 1};
    }
    const double g = box;
    const double r = std::min(g / width, g / height);
    const auto side = [r](std::uint32_t n) {
        return std::max<std::uint32_t>(
            saturating_cast<std::uint32_t>(std::round(static_cast<double>(n) * r)), 1);
    };
    return {side(width), side(height)};
}

} // namespace kestrune
