#include "video/video_enhanced/frame_builder.hpp"

#include "model/invariant.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace kestrune {

std::uint8_t video_level(float value) {
    const float scaled = std::clamp(value * 255.0F, 0.0F, 255.0F);
    return static_cast<std::uint8_t>(saturating_cast<int>(scaled));
}

namespace {

using Cdf = std::array<float, 256>;

void equalize_globally(std::span<float> window) {
    std::array<std::uint64_t, 256> bins{};
    for (float v : window) {
        ++bins[video_level(v)];
    }
    Cdf cdf{};
    std::uint64_t sum = 0;
    const auto total = static_cast<float>(std::max<std::size_t>(window.size(), 1));
    for (std::size_t k = 0; k < 256; ++k) {
        sum += bins[k];
        cdf[k] = static_cast<float>(sum) / total;
    }
    for (float& v : window) {
        v = cdf[video_level(v)];
    }
}

void equalize_tiles(std::span<float> window, std::size_t width, std::size_t height, std::size_t t,
                    float clip_limit) {
    const std::size_t cols = (width + t - 1) / t;
    const std::size_t rows = (height + t - 1) / t;
    std::vector<Cdf> tables(cols * rows);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j < cols; ++j) {
            std::array<std::uint64_t, 256> bins{};
            const std::size_t y1 = std::min(height, (i + 1) * t);
            const std::size_t x1 = std::min(width, (j + 1) * t);
            const std::size_t pixels = (y1 - i * t) * (x1 - j * t);
            for (std::size_t y = i * t; y < y1; ++y) {
                for (std::size_t x = j * t; x < x1; ++x) {
                    ++bins[video_level(window[y * width + x])];
                }
            }
            const auto limit = saturating_cast<std::uint64_t>(
                std::max(clip_limit * static_cast<float>(pixels) / 256.0F, 1.0F));
            std::uint64_t excess = 0;
            for (std::uint64_t& bin : bins) {
                if (bin > limit) {
                    excess += bin - limit;
                    bin = limit;
                }
            }
            for (std::size_t k = 0; k < 256; ++k) {
                bins[k] += excess / 256 + (k < excess % 256 ? 1 : 0);
            }
            Cdf& cdf = tables[i * cols + j];
            std::uint64_t sum = 0;
            for (std::size_t k = 0; k < 256; ++k) {
                sum += bins[k];
                cdf[k] = static_cast<float>(sum) / static_cast<float>(pixels);
            }
        }
    }
    const auto tf = static_cast<float>(t);
    for (std::size_t y = 0; y < height; ++y) {
        const float ty = static_cast<float>(y) / tf;
        const auto i = static_cast<std::size_t>(ty);
        const std::size_t i2 = std::min(i + 1, rows - 1);
        const float fy = ty - static_cast<float>(i);
        for (std::size_t x = 0; x < width; ++x) {
            const float tx = static_cast<float>(x) / tf;
            const auto j = static_cast<std::size_t>(tx);
            const std::size_t j2 = std::min(j + 1, cols - 1);
            const float fx = tx - static_cast<float>(j);
            float& v = window[y * width + x];
            const std::uint8_t l = video_level(v);
            v = (1.0F - fy) *
                    ((1.0F - fx) * tables[i * cols + j][l] + fx * tables[i * cols + j2][l]) +
                fy * ((1.0F - fx) * tables[i2 * cols + j][l] + fx * tables[i2 * cols + j2][l]);
        }
    }
}

} // namespace

ProcessedFrame frame_window_pixels(const ProcessedWaterfall& waterfall, std::size_t frame_index) {
    const std::uint64_t e = checked_at(waterfall.frame_rows, frame_index);
    const auto width = static_cast<std::size_t>(waterfall.width);
    const auto a = static_cast<std::size_t>(waterfall.frame_height);
    const std::uint64_t h = std::max<std::uint64_t>(a, 1);
    const std::uint64_t first = e + 1 > h ? e + 1 - h : 0;
    const std::uint64_t pad = h > e + 1 ? h - (e + 1) : 0;

    std::vector<float> window(a * width, 0.0F);
    std::size_t filled_first = a;
    std::size_t filled_end = 0;
    for (std::uint64_t r = first; r <= e; ++r) {
        const std::uint64_t target = pad + (r - first);
        if (r >= waterfall.rows || target >= a || (r + 1) * width > waterfall.pixels.size()) {
            continue;
        }
        std::memcpy(window.data() + target * width, waterfall.pixels.data() + r * width,
                    width * sizeof(float));
        filled_first = std::min(filled_first, static_cast<std::size_t>(target));
        filled_end = std::max(filled_end, static_cast<std::size_t>(target) + 1);
    }
    // Only the rows that hold pings are equalised: with few pings most of the window is padding,
    // and counting it would lift the padding to a flat colour and push every ping to the top.
    const VideoConfig& config = waterfall.config;
    if (filled_end > filled_first && width > 0) {
        const std::size_t filled_rows = filled_end - filled_first;
        const std::span<float> filled(window.data() + filled_first * width, filled_rows * width);
        if (config.global_equalize) {
            equalize_globally(filled);
        }
        if (config.tile_equalize && config.tile_size != 0) {
            equalize_tiles(filled, width, filled_rows, static_cast<std::size_t>(config.tile_size),
                           config.clip_limit);
        }
    }
    ProcessedFrame frame;
    frame.width = static_cast<std::uint32_t>(width);
    frame.height = static_cast<std::uint32_t>(a);
    frame.pixels.resize(window.size() * 3);
    for (std::size_t p = 0; p < window.size(); ++p) {
        std::memcpy(frame.pixels.data() + p * 3,
                    waterfall.palette.data() + std::size_t{video_level(window[p])} * 3, 3);
    }
    return frame;
}

} // namespace kestrune
