#include "raster/resample.hpp"

#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace kestrune {
namespace {

constexpr std::uint32_t kSmallestBox = 64;
constexpr std::uint32_t kLargestBox = 2000;

} // namespace

namespace {

// Source positions and weights of one output axis: a tent of radius max(1, 1 / scale) source
// pixels around each output pixel's centre, normalised.
struct AxisTaps {
    std::vector<std::size_t> first;
    std::vector<std::vector<float>> weights;
};

AxisTaps triangle_taps(std::uint32_t from, std::uint32_t to) {
    AxisTaps taps;
    taps.first.resize(to);
    taps.weights.resize(to);
    const double ratio = static_cast<double>(from) / static_cast<double>(to);
    const double support = std::max(1.0, ratio);
    for (std::uint32_t i = 0; i < to; ++i) {
        const double centre = (static_cast<double>(i) + 0.5) * ratio;
        const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        const std::int64_t begin = std::max<std::int64_t>(lo, 0);
        const std::int64_t end = std::min<std::int64_t>(hi, from);
        std::vector<float> w;
        double total = 0.0;
        for (std::int64_t s = begin; s < end; ++s) {
            const double distance = std::fabs(static_cast<double>(s) + 0.5 - centre) / support;
            const double weight = std::max(0.0, 1.0 - distance);
            w.push_back(static_cast<float>(weight));
            total += weight;
        }
        if (total > 0.0) {
            for (float& value : w) {
                value = static_cast<float>(value / total);
            }
        }
        taps.first[i] = static_cast<std::size_t>(begin);
        taps.weights[i] = std::move(w);
    }
    return taps;
}

} // namespace

namespace {

// Both passes of the triangle resize on pictures of `channels` bytes a pixel.
std::vector<std::uint8_t> resize_triangle(std::span<const std::uint8_t> pixels,
                                          std::uint32_t from_width, std::uint32_t from_height,
                                          std::uint32_t width, std::uint32_t height,
                                          std::size_t channels) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * channels, 0);
    if (width == 0 || height == 0 || from_width == 0 || from_height == 0) {
        return out;
    }
    const AxisTaps columns = triangle_taps(from_width, width);
    const AxisTaps rows = triangle_taps(from_height, height);
    // Horizontal pass into floats, then vertical into bytes.
    std::vector<float> wide(std::size_t{width} * from_height * channels, 0.0F);
    for (std::uint32_t y = 0; y < from_height; ++y) {
        const std::uint8_t* source = &pixels[std::size_t{y} * from_width * channels];
        for (std::uint32_t x = 0; x < width; ++x) {
            float* target = &wide[(std::size_t{y} * width + x) * channels];
            const auto& w = columns.weights[x];
            for (std::size_t k = 0; k < w.size(); ++k) {
                const std::uint8_t* pixel = source + (columns.first[x] + k) * channels;
                for (std::size_t c = 0; c < channels; ++c) {
                    target[c] += w[k] * static_cast<float>(pixel[c]);
                }
            }
        }
    }
    std::vector<float> sum(channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto& w = rows.weights[y];
        for (std::uint32_t x = 0; x < width; ++x) {
            std::fill(sum.begin(), sum.end(), 0.0F);
            for (std::size_t k = 0; k < w.size(); ++k) {
                const float* pixel = &wide[((rows.first[y] + k) * width + x) * channels];
                for (std::size_t c = 0; c < channels; ++c) {
                    sum[c] += w[k] * pixel[c];
                }
            }
            std::uint8_t* target = &out[(std::size_t{y} * width + x) * channels];
            for (std::size_t c = 0; c < channels; ++c) {
                target[c] = static_cast<std::uint8_t>(std::clamp(std::round(sum[c]), 0.0F, 255.0F));
            }
        }
    }
    return out;
}

} // namespace

RgbaPicture resize_rgba_triangle(const RgbaPicture& picture, std::uint32_t width,
                                 std::uint32_t height) {
    return RgbaPicture{
        width, height,
        resize_triangle(picture.pixels, picture.width, picture.height, width, height, 4)};
}

GrayPicture resize_gray_triangle(const GrayPicture& picture, std::uint32_t width,
                                 std::uint32_t height) {
    return GrayPicture{
        width, height,
        resize_triangle(picture.pixels, picture.width, picture.height, width, height, 1)};
}

RgbPicture resize_rgb_triangle(const RgbPicture& picture, std::uint32_t width,
                               std::uint32_t height) {
    return RgbPicture{
        width, height,
        resize_triangle(picture.pixels, picture.width, picture.height, width, height, 3)};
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
