#include "video/video_enhanced/frame_builder.hpp"

#include "model/invariant.hpp"
#include "model/saturating_cast.hpp"
#include "video/video_enhanced/resize.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace kestrune {

namespace {

// clamp(value x 255, 0, 255) truncated, NaN giving 0, written as two selects the compiler keeps
// branch-free in the per-pixel loops.
inline std::uint8_t level_of(float value) {
    float scaled = value * 255.0F;
    scaled = scaled > 0.0F ? scaled : 0.0F;
    scaled = scaled < 255.0F ? scaled : 255.0F;
    return static_cast<std::uint8_t>(static_cast<int>(scaled));
}

// body(i) for i below n, the bulk in blocks of a fixed 16 that the compiler turns into vector
// code (it vectorises only loops whose trip count it knows), then the rest one by one.
template <class Body> inline void in_blocks_of_16(std::size_t n, Body&& body) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        for (std::size_t k = 0; k < 16; ++k) {
            body(i + k);
        }
    }
    for (; i < n; ++i) {
        body(i);
    }
}

using Cdf = std::array<float, 256>;
using Levels = std::array<std::uint8_t, 256>;

// Every step after the first reads only the level of the value before it, so a pixel is carried
// as its level: the global step maps level to level through a table, and the tile step blends
// the tables of the four tiles around the pixel at that level.
void equalize_globally(std::span<std::uint8_t> levels) {
    // Four partial counts, so runs of one level do not wait on one another's increments.
    std::array<std::array<std::uint64_t, 256>, 4> parts{};
    const std::size_t n = levels.size();
    const std::uint8_t* l = levels.data();
    std::size_t p = 0;
    for (; p + 4 <= n; p += 4) {
        ++parts[0][l[p]];
        ++parts[1][l[p + 1]];
        ++parts[2][l[p + 2]];
        ++parts[3][l[p + 3]];
    }
    for (; p < n; ++p) {
        ++parts[0][l[p]];
    }
    const auto total = static_cast<float>(std::max<std::size_t>(n, 1));
    Levels mapped{};
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        sum += parts[0][k] + parts[1][k] + parts[2][k] + parts[3][k];
        mapped[k] = level_of(static_cast<float>(sum) / total);
    }
    for (std::uint8_t& level : levels) {
        level = mapped[level];
    }
}

// The tables of one band of tiles (window rows y0 .. y1 - 1), one after another: the clipped,
// redistributed cumulative histogram of each tile. `Count` holds a tile's pixel count.
template <class Count>
void band_tables(const std::uint8_t* levels, std::size_t width, std::size_t y0, std::size_t y1,
                 std::size_t t, float clip_limit, float* tables) {
    const std::size_t cols = (width + t - 1) / t;
    std::array<Count, 256> bins{};
    std::array<Count, 256> sums{};
    for (std::size_t j = 0; j < cols; ++j) {
        bins.fill(0);
        const std::size_t x0 = j * t;
        const std::size_t x1 = std::min(width, x0 + t);
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = levels + y * width;
            for (std::size_t x = x0; x < x1; ++x) {
                ++bins[row[x]];
            }
        }
        const std::uint64_t pixels = std::uint64_t{y1 - y0} * (x1 - x0);
        const auto limit = saturating_cast<std::uint64_t>(
            std::max(clip_limit * static_cast<float>(pixels) / 256.0F, 1.0F));
        std::uint64_t excess = 0;
        for (Count& bin : bins) {
            const auto count = static_cast<std::uint64_t>(bin);
            if (count > limit) {
                excess += count - limit;
                bin = static_cast<Count>(limit);
            }
        }
        const std::uint64_t spread = excess / 256;
        const std::uint64_t rest = excess % 256;
        Count sum = 0;
        for (std::size_t k = 0; k < 256; ++k) {
            sum += static_cast<Count>(static_cast<std::uint64_t>(bins[k]) + spread + (k < rest ? 1 : 0));
            sums[k] = sum;
        }
        // the divisions on their own, where they vectorise
        const auto total = static_cast<float>(pixels);
        float* cdf = tables + j * 256;
        for (std::size_t k = 0; k < 256; ++k) {
            cdf[k] = static_cast<float>(sums[k]) / total;
        }
    }
}

void equalize_tiles(std::span<std::uint8_t> levels, std::size_t width, std::size_t height,
                    std::size_t t, float clip_limit) {
    const std::size_t cols = (width + t - 1) / t;
    const std::size_t rows = (height + t - 1) / t;
    // A tile's counts fit 32 bits (signed, so the conversions to float vectorise) unless the
    // tiles are enormous.
    const bool narrow_counts =
        std::uint64_t{std::min(t, height)} * std::min(t, width) < (std::uint64_t{1} << 31);
    const auto tables_of_band = [&](std::size_t i, float* tables) {
        const std::size_t y0 = i * t;
        const std::size_t y1 = std::min(height, y0 + t);
        if (narrow_counts) {
            band_tables<std::int32_t>(levels.data(), width, y0, y1, t, clip_limit, tables);
        } else {
            band_tables<std::uint64_t>(levels.data(), width, y0, y1, t, clip_limit, tables);
        }
    };
    // The blend weights of a column are the same on every row; its two tables sit at these
    // offsets in a band's tables.
    const auto tf = static_cast<float>(t);
    thread_local std::vector<std::uint32_t> left;
    thread_local std::vector<std::uint32_t> right;
    thread_local std::vector<float> fx;
    thread_local std::vector<float> gx;
    left.resize(width);
    right.resize(width);
    fx.resize(width);
    gx.resize(width);
    for (std::size_t x = 0; x < width; ++x) {
        const float tx = static_cast<float>(x) / tf;
        const auto j = static_cast<std::size_t>(tx);
        left[x] = static_cast<std::uint32_t>(j * 256);
        right[x] = static_cast<std::uint32_t>(std::min(j + 1, cols - 1) * 256);
        fx[x] = tx - static_cast<float>(j);
        gx[x] = 1.0F - fx[x];
    }
    // Two bands of tables at a time: the band being blended and the one below it. A band's
    // histograms are taken before any of its rows is blended.
    thread_local std::vector<float> upper;
    thread_local std::vector<float> lower;
    upper.resize(cols * 256);
    lower.resize(cols * 256);
    tables_of_band(0, upper.data());
    std::size_t upper_band = 0;
    std::size_t lower_band = rows; // none yet
    for (std::size_t y = 0; y < height; ++y) {
        const float ty = static_cast<float>(y) / tf;
        const auto i = static_cast<std::size_t>(ty);
        const std::size_t i2 = std::min(i + 1, rows - 1);
        const float fy = ty - static_cast<float>(i);
        const float gy = 1.0F - fy;
        if (i != upper_band) {
            if (i == lower_band) {
                std::swap(upper, lower);
                std::swap(upper_band, lower_band);
            } else {
                tables_of_band(i, upper.data());
                upper_band = i;
            }
        }
        if (i2 != i && i2 != lower_band) {
            tables_of_band(i2, lower.data());
            lower_band = i2;
        }
        const float* top = upper.data();
        const float* bottom = i2 == i ? upper.data() : lower.data();
        const std::uint32_t* lo = left.data();
        const std::uint32_t* hi = right.data();
        const float* f = fx.data();
        const float* g = gx.data();
        std::uint8_t* row = levels.data() + y * width;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t l = row[x];
            const float v = gy * (g[x] * top[lo[x] + l] + f[x] * top[hi[x] + l]) +
                            fy * (g[x] * bottom[lo[x] + l] + f[x] * bottom[hi[x] + l]);
            row[x] = level_of(v);
        }
    }
}

// The window's levels after both equalisations, in this thread's buffer (width x frame height).
std::span<const std::uint8_t> window_levels(const ProcessedWaterfall& waterfall,
                                            std::size_t frame_index) {
    const std::uint64_t e = checked_at(waterfall.frame_rows, frame_index);
    const auto width = static_cast<std::size_t>(waterfall.width);
    const auto a = static_cast<std::size_t>(waterfall.frame_height);
    const std::uint64_t h = std::max<std::uint64_t>(a, 1);
    const std::uint64_t first = e + 1 > h ? e + 1 - h : 0;
    const std::uint64_t pad = h > e + 1 ? h - (e + 1) : 0;

    // Window rows that hold a source row (one run of them); the rest stay at level 0.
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
    thread_local std::vector<std::uint8_t> levels;
    levels.resize(a * width);
    if (filled_end <= filled_first) {
        std::fill(levels.begin(), levels.end(), std::uint8_t{0});
        return levels;
    }
    std::fill_n(levels.begin(), filled_first * width, std::uint8_t{0});
    std::fill(levels.begin() + static_cast<std::ptrdiff_t>(filled_end * width), levels.end(),
              std::uint8_t{0});
    const float* source = waterfall.pixels.data() + (first + (filled_first - pad)) * width;
    const std::size_t filled_rows = filled_end - filled_first;
    const std::size_t filled_values = filled_rows * width;
    std::uint8_t* out = levels.data() + filled_first * width;
    in_blocks_of_16(filled_values, [source, out](std::size_t p) { out[p] = level_of(source[p]); });
    // Only the rows that hold pings are equalised: with few pings most of the window is padding,
    // and counting it would lift the padding to a flat colour and push every ping to the top.
    const VideoConfig& config = waterfall.config;
    if (width > 0) {
        const std::span<std::uint8_t> filled(out, filled_values);
        if (config.global_equalize) {
            equalize_globally(filled);
        }
        if (config.tile_equalize && config.tile_size != 0) {
            equalize_tiles(filled, width, filled_rows, static_cast<std::size_t>(config.tile_size),
                           config.clip_limit);
        }
    }
    return levels;
}

} // namespace

std::uint8_t video_level(float value) {
    return level_of(value);
}

ProcessedFrame frame_window_pixels(const ProcessedWaterfall& waterfall, std::size_t frame_index) {
    const auto width = static_cast<std::uint32_t>(waterfall.width);
    const auto height = static_cast<std::uint32_t>(waterfall.frame_height);
    return resize_coloured_levels(window_levels(waterfall, frame_index), width, height,
                                  waterfall.palette, width, height);
}

ProcessedFrame frame_window_pixels_at(const ProcessedWaterfall& waterfall, std::size_t frame_index,
                                      std::uint32_t width, std::uint32_t height) {
    return resize_coloured_levels(window_levels(waterfall, frame_index),
                                  static_cast<std::uint32_t>(waterfall.width),
                                  static_cast<std::uint32_t>(waterfall.frame_height),
                                  waterfall.palette, width, height);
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
