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
using Levels = std::array<std::uint8_t, 256>;

// Cumulative share of the levels, as the equalisations write it.
Cdf cumulative(const std::array<std::uint64_t, 256>& bins, float total) {
    Cdf cdf{};
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        sum += bins[k];
        cdf[k] = static_cast<float>(sum) / total;
    }
    return cdf;
}

// Every step after the first reads only the level of the value before it, so a pixel is carried
// as its level: the global step maps level to level through a table, and the tile step blends
// the tables of the four tiles around the pixel at that level.
void equalize_globally(std::span<std::uint8_t> levels) {
    std::array<std::uint64_t, 256> bins{};
    for (std::uint8_t l : levels) {
        ++bins[l];
    }
    const Cdf cdf = cumulative(bins, static_cast<float>(std::max<std::size_t>(levels.size(), 1)));
    Levels mapped{};
    for (std::size_t k = 0; k < 256; ++k) {
        mapped[k] = video_level(cdf[k]);
    }
    for (std::uint8_t& l : levels) {
        l = mapped[l];
    }
}

void equalize_tiles(std::span<std::uint8_t> levels, std::size_t width, std::size_t height,
                    std::size_t t, float clip_limit) {
    const std::size_t cols = (width + t - 1) / t;
    const std::size_t rows = (height + t - 1) / t;
    std::vector<Cdf> tables(cols * rows);
    std::vector<std::array<std::uint64_t, 256>> band(cols);
    for (std::size_t i = 0; i < rows; ++i) {
        std::fill(band.begin(), band.end(), std::array<std::uint64_t, 256>{});
        const std::size_t y1 = std::min(height, (i + 1) * t);
        for (std::size_t y = i * t; y < y1; ++y) {
            const std::uint8_t* row = levels.data() + y * width;
            for (std::size_t j = 0; j < cols; ++j) {
                std::array<std::uint64_t, 256>& bins = band[j];
                for (std::size_t x = j * t; x < std::min(width, (j + 1) * t); ++x) {
                    ++bins[row[x]];
                }
            }
        }
        for (std::size_t j = 0; j < cols; ++j) {
            std::array<std::uint64_t, 256>& bins = band[j];
            const std::size_t x1 = std::min(width, (j + 1) * t);
            const std::size_t pixels = (y1 - i * t) * (x1 - j * t);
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
            tables[i * cols + j] = cumulative(bins, static_cast<float>(pixels));
        }
    }
    // The blend weights of a column are the same on every row.
    const auto tf = static_cast<float>(t);
    std::vector<std::size_t> left(width);
    std::vector<std::size_t> right(width);
    std::vector<float> fx(width);
    std::vector<float> gx(width);
    for (std::size_t x = 0; x < width; ++x) {
        const float tx = static_cast<float>(x) / tf;
        left[x] = static_cast<std::size_t>(tx);
        right[x] = std::min(left[x] + 1, cols - 1);
        fx[x] = tx - static_cast<float>(left[x]);
        gx[x] = 1.0F - fx[x];
    }
    for (std::size_t y = 0; y < height; ++y) {
        const float ty = static_cast<float>(y) / tf;
        const auto i = static_cast<std::size_t>(ty);
        const std::size_t i2 = std::min(i + 1, rows - 1);
        const float fy = ty - static_cast<float>(i);
        const float gy = 1.0F - fy;
        const Cdf* top = tables.data() + i * cols;
        const Cdf* bottom = tables.data() + i2 * cols;
        std::uint8_t* row = levels.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t l = row[x];
            const float v = gy * (gx[x] * top[left[x]][l] + fx[x] * top[right[x]][l]) +
                            fy * (gx[x] * bottom[left[x]][l] + fx[x] * bottom[right[x]][l]);
            row[x] = video_level(v);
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

    // Window rows that hold a source row; the rest stay at level 0.
    std::size_t filled_first = a;
    std::size_t filled_end = 0;
    for (std::uint64_t r = first; r <= e; ++r) {
        const std::uint64_t target = pad + (r - first);
        if (r >= waterfall.rows || target >= a || (r + 1) * width > waterfall.pixels.size()) {
            continue;
        }
        filled_first = std::min(filled_first, static_cast<std::size_t>(target));
        filled_end = std::max(filled_end, static_cast<std::size_t>(target) + 1);
    }
    std::vector<std::uint8_t> levels(a * width, 0);
    for (std::size_t target = filled_first; target < filled_end; ++target) {
        const std::uint64_t r = first + (target - pad);
        if (r >= waterfall.rows || (r + 1) * width > waterfall.pixels.size()) {
            continue;
        }
        const float* source = waterfall.pixels.data() + r * width;
        std::uint8_t* out = levels.data() + target * width;
        for (std::size_t x = 0; x < width; ++x) {
            out[x] = video_level(source[x]);
        }
    }
    // Only the rows that hold pings are equalised: with few pings most of the window is padding,
    // and counting it would lift the padding to a flat colour and push every ping to the top.
    const VideoConfig& config = waterfall.config;
    if (filled_end > filled_first && width > 0) {
        const std::size_t filled_rows = filled_end - filled_first;
        const std::span<std::uint8_t> filled(levels.data() + filled_first * width,
                                             filled_rows * width);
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
    frame.pixels.resize(levels.size() * 3);
    std::uint8_t* out = frame.pixels.data();
    for (const std::uint8_t l : levels) {
        std::memcpy(out, waterfall.palette.data() + std::size_t{l} * 3, 3);
        out += 3;
    }
    return frame;
}

RecentFrames::RecentFrames(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

ProcessedFrame RecentFrames::frame(std::uint64_t row,
                                   const std::function<ProcessedFrame()>& build) {
    {
        const std::lock_guard lock(mutex_);
        for (const auto& [kept_row, kept] : frames_) {
            if (kept_row == row) {
                return *kept;
            }
        }
    }
    auto made = std::make_shared<const ProcessedFrame>(build());
    const std::lock_guard lock(mutex_);
    ++built_;
    frames_.emplace_back(row, made);
    if (frames_.size() > capacity_) {
        frames_.pop_front();
    }
    return *made;
}

std::size_t RecentFrames::built() const {
    const std::lock_guard lock(mutex_);
    return built_;
}

} // namespace kestrune
