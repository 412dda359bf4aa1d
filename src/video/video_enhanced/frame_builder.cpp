#include "video/video_enhanced/frame_builder.hpp"

#include "model/invariant.hpp"
#include "model/saturating_cast.hpp"
#include "video/video_enhanced/resize.hpp"

#include <algorithm>
#include <array>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// level_of on four values: max and min take their second operand for NaN, as the selects do.
inline __m128i levels_of(__m128 values) {
    const __m128 scaled = _mm_mul_ps(values, _mm_set1_ps(255.0F));
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(255.0F)));
}

// Sixteen levels (four groups of four, each 0 .. 255) packed into bytes.
inline void store_levels(std::uint8_t* out, __m128i a, __m128i b, __m128i c, __m128i d) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
}
#endif

using Levels = std::array<std::uint8_t, 256>;

// Calls visit(begin, end) for the parts of columns [lo, hi) in which the row holds samples.
template <class Visit>
void for_data(const VideoRowSpans& row, std::size_t lo, std::size_t hi, Visit visit) {
    for (const VideoRowSpan& span : row) {
        const std::size_t begin = std::max<std::size_t>(lo, span.begin);
        const std::size_t end = std::min<std::size_t>(hi, span.end);
        if (begin < end) {
            visit(begin, end);
        }
    }
}

// Level 0 (no data) wherever a row holds no sample; `spans` has one entry a row.
void clear_no_data(std::span<std::uint8_t> levels, std::size_t width,
                   std::span<const VideoRowSpans> spans) {
    for (std::size_t y = 0; y < spans.size(); ++y) {
        std::uint8_t* row = levels.data() + y * width;
        std::size_t x = 0;
        VideoRowSpans ordered = spans[y];
        if (ordered[1].begin < ordered[0].begin) {
            std::swap(ordered[0], ordered[1]);
        }
        for (const VideoRowSpan& span : ordered) {
            const std::size_t begin = std::clamp<std::size_t>(span.begin, x, width);
            std::fill(row + x, row + begin, std::uint8_t{0});
            x = std::max<std::size_t>(x, std::min<std::size_t>(span.end, width));
        }
        std::fill(row + x, row + width, std::uint8_t{0});
    }
}

// Whether some row of the window lacks samples in some column.
bool has_no_data(std::size_t width, std::span<const VideoRowSpans> spans) {
    return std::any_of(spans.begin(), spans.end(), [width](const VideoRowSpans& row) {
        std::size_t held = 0;
        for_data(row, 0, width, [&](std::size_t begin, std::size_t end) { held += end - begin; });
        return held < width;
    });
}

// The global step over the pixels with samples only: a shorter ping's empty range would
// otherwise count as the darkest level and come out as a flat colour.
void equalize_data_globally(std::span<std::uint8_t> levels, std::size_t width,
                            std::span<const VideoRowSpans> spans) {
    std::array<std::uint64_t, 256> bins{};
    std::uint64_t held = 0;
    for (std::size_t y = 0; y < spans.size(); ++y) {
        const std::uint8_t* row = levels.data() + y * width;
        for_data(spans[y], 0, width, [&](std::size_t begin, std::size_t end) {
            for (std::size_t x = begin; x < end; ++x) {
                ++bins[row[x]];
            }
            held += end - begin;
        });
    }
    const auto total = static_cast<float>(std::max<std::uint64_t>(held, 1));
    Levels mapped{};
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        sum += bins[k];
        mapped[k] = level_of(static_cast<float>(sum) / total);
    }
    for (std::size_t y = 0; y < spans.size(); ++y) {
        std::uint8_t* row = levels.data() + y * width;
        for_data(spans[y], 0, width, [&](std::size_t begin, std::size_t end) {
            for (std::size_t x = begin; x < end; ++x) {
                row[x] = mapped[row[x]];
            }
        });
    }
}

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

// One tile's table from its counts: every bin above L cut to L, the cut-off amount X shared
// out (X / 256 to every bin, one more to the first X mod 256), then the cumulative share.
template <class Count>
void tile_table(std::array<Count, 256>& bins, std::uint64_t pixels, float clip_limit, float* cdf) {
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
    const auto total = static_cast<float>(pixels);
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < 256; ++k) {
        sum += static_cast<std::uint64_t>(bins[k]) + spread + (k < rest ? 1 : 0);
        cdf[k] = static_cast<float>(sum) / total;
    }
}

#if defined(__SSE2__)
// The same on 32-bit counts, four bins at a time. No bin exceeds the tile's pixel count, so a
// limit above it cuts nothing; the running sums stay below 2^31 and convert exactly as the
// 64-bit ones do.
template <>
void tile_table(std::array<std::int32_t, 256>& bins, std::uint64_t pixels, float clip_limit,
                float* cdf) {
    const auto limit = saturating_cast<std::uint64_t>(
        std::max(clip_limit * static_cast<float>(pixels) / 256.0F, 1.0F));
    const __m128i cap = _mm_set1_epi32(static_cast<std::int32_t>(std::min(limit, pixels)));
    __m128i cut = _mm_setzero_si128();
    for (std::size_t k = 0; k < 256; k += 4) {
        auto* at = reinterpret_cast<__m128i*>(bins.data() + k);
        const __m128i bin = _mm_loadu_si128(at);
        const __m128i over = _mm_and_si128(_mm_cmpgt_epi32(bin, cap), _mm_sub_epi32(bin, cap));
        cut = _mm_add_epi32(cut, over);
        _mm_storeu_si128(at, _mm_sub_epi32(bin, over));
    }
    cut = _mm_add_epi32(cut, _mm_shuffle_epi32(cut, 0x4E));
    cut = _mm_add_epi32(cut, _mm_shuffle_epi32(cut, 0xB1));
    const std::int32_t excess = _mm_cvtsi128_si32(cut);
    const __m128i spread = _mm_set1_epi32(excess / 256);
    const __m128i rest = _mm_set1_epi32(excess % 256);
    const __m128 total = _mm_set1_ps(static_cast<float>(pixels));
    __m128i index = _mm_set_epi32(3, 2, 1, 0);
    __m128i carry = _mm_setzero_si128();
    for (std::size_t k = 0; k < 256; k += 4) {
        __m128i x = _mm_add_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(bins.data() + k)), spread);
        x = _mm_sub_epi32(x, _mm_cmpgt_epi32(rest, index)); // one more below X mod 256
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi32(x, carry);
        carry = _mm_shuffle_epi32(x, 0xFF);
        index = _mm_add_epi32(index, _mm_set1_epi32(4));
        _mm_storeu_ps(cdf + k, _mm_div_ps(_mm_cvtepi32_ps(x), total));
    }
}
#endif

// The tables of one band of tiles (window rows y0 .. y1 - 1), one after another. `Count` holds
// a tile's pixel count. Two counts per tile, for even and odd columns, so a run of one level
// does not wait on its own increments.
template <class Count>
void band_tables(const std::uint8_t* levels, std::size_t width, std::size_t y0, std::size_t y1,
                 std::size_t t, float clip_limit, float* tables) {
    const std::size_t cols = (width + t - 1) / t;
    std::array<Count, 256> bins{};
    std::array<Count, 256> odd{};
    for (std::size_t j = 0; j < cols; ++j) {
        bins.fill(0);
        odd.fill(0);
        const std::size_t x0 = j * t;
        const std::size_t x1 = std::min(width, x0 + t);
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = levels + y * width;
            std::size_t x = x0;
            for (; x + 2 <= x1; x += 2) {
                ++bins[row[x]];
                ++odd[row[x + 1]];
            }
            if (x < x1) {
                ++bins[row[x]];
            }
        }
        for (std::size_t k = 0; k < 256; ++k) {
            bins[k] += odd[k];
        }
        tile_table(bins, std::uint64_t{y1 - y0} * (x1 - x0), clip_limit, tables + j * 256);
    }
}

// band_tables over the pixels with samples only (`spans`: one entry a window row). A tile
// without any keeps its levels (an identity table), so that it does not pull its neighbours'.
void data_band_tables(const std::uint8_t* levels, std::size_t width, std::size_t y0, std::size_t y1,
                      std::size_t t, float clip_limit, std::span<const VideoRowSpans> spans,
                      float* tables) {
    const std::size_t cols = (width + t - 1) / t;
    std::array<std::uint64_t, 256> bins{};
    for (std::size_t j = 0; j < cols; ++j) {
        bins.fill(0);
        const std::size_t x0 = j * t;
        const std::size_t x1 = std::min(width, x0 + t);
        std::uint64_t held = 0;
        for (std::size_t y = y0; y < y1; ++y) {
            const std::uint8_t* row = levels + y * width;
            for_data(spans[y], x0, x1, [&](std::size_t begin, std::size_t end) {
                for (std::size_t x = begin; x < end; ++x) {
                    ++bins[row[x]];
                }
                held += end - begin;
            });
        }
        float* cdf = tables + j * 256;
        if (held == 0) {
            for (std::size_t k = 0; k < 256; ++k) {
                cdf[k] = (static_cast<float>(k) + 0.5F) / 255.0F;
            }
            continue;
        }
        tile_table(bins, held, clip_limit, cdf);
    }
}

// `spans`: one entry a row when some rows lack samples somewhere, else empty.
void equalize_tiles(std::span<std::uint8_t> levels, std::size_t width, std::size_t height,
                    std::size_t t, float clip_limit, std::span<const VideoRowSpans> spans) {
    const std::size_t cols = (width + t - 1) / t;
    const std::size_t rows = (height + t - 1) / t;
    // A tile's counts fit 32 bits (signed, so the conversions to float vectorise) unless the
    // tiles are enormous.
    const bool narrow_counts =
        std::uint64_t{std::min(t, height)} * std::min(t, width) < (std::uint64_t{1} << 31);
    const auto tables_of_band = [&](std::size_t i, float* tables) {
        const std::size_t y0 = i * t;
        const std::size_t y1 = std::min(height, y0 + t);
        if (!spans.empty()) {
            data_band_tables(levels.data(), width, y0, y1, t, clip_limit, spans, tables);
        } else if (narrow_counts) {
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
        std::size_t x = 0;
#if defined(__SSE2__)
        // The four tables are read one pixel at a time; the blend itself runs on four pixels
        // at once, in the same order of operations.
        const __m128 vgy = _mm_set1_ps(gy);
        const __m128 vfy = _mm_set1_ps(fy);
        const auto blend4 = [&](std::size_t at) {
            const std::uint8_t* l = row + at;
            const std::uint32_t* a = lo + at;
            const std::uint32_t* b = hi + at;
            const __m128 tl =
                _mm_set_ps(top[a[3] + l[3]], top[a[2] + l[2]], top[a[1] + l[1]], top[a[0] + l[0]]);
            const __m128 tr =
                _mm_set_ps(top[b[3] + l[3]], top[b[2] + l[2]], top[b[1] + l[1]], top[b[0] + l[0]]);
            const __m128 bl = _mm_set_ps(bottom[a[3] + l[3]], bottom[a[2] + l[2]],
                                         bottom[a[1] + l[1]], bottom[a[0] + l[0]]);
            const __m128 br = _mm_set_ps(bottom[b[3] + l[3]], bottom[b[2] + l[2]],
                                         bottom[b[1] + l[1]], bottom[b[0] + l[0]]);
            const __m128 vg = _mm_loadu_ps(g + at);
            const __m128 vf = _mm_loadu_ps(f + at);
            const __m128 upper_mix = _mm_add_ps(_mm_mul_ps(vg, tl), _mm_mul_ps(vf, tr));
            const __m128 lower_mix = _mm_add_ps(_mm_mul_ps(vg, bl), _mm_mul_ps(vf, br));
            return levels_of(_mm_add_ps(_mm_mul_ps(vgy, upper_mix), _mm_mul_ps(vfy, lower_mix)));
        };
        for (; x + 16 <= width; x += 16) {
            const __m128i a = blend4(x);
            const __m128i b = blend4(x + 4);
            const __m128i c = blend4(x + 8);
            const __m128i d = blend4(x + 12);
            store_levels(row + x, a, b, c, d);
        }
#endif
        for (; x < width; ++x) {
            const std::uint8_t l = row[x];
            const float v = gy * (g[x] * top[lo[x] + l] + f[x] * top[hi[x] + l]) +
                            fy * (g[x] * bottom[lo[x] + l] + f[x] * bottom[hi[x] + l]);
            row[x] = level_of(v);
        }
    }
    if (!spans.empty()) {
        clear_no_data(levels, width, spans);
    }
}

// The window's levels after both equalisations, in this thread's buffer (width x frame height);
// the rows outside the run that holds source rows are level 0 and left unwritten.
LevelPicture window_levels(const ProcessedWaterfall& waterfall, std::size_t frame_index) {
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
    LevelPicture picture{levels, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(a),
                         0, 0};
    if (filled_end <= filled_first) {
        return picture;
    }
    picture.data_first = static_cast<std::uint32_t>(filled_first);
    picture.data_end = static_cast<std::uint32_t>(filled_end);
    const float* source = waterfall.pixels.data() + (first + (filled_first - pad)) * width;
    const std::size_t filled_rows = filled_end - filled_first;
    const std::size_t filled_values = filled_rows * width;
    std::uint8_t* out = levels.data() + filled_first * width;
    std::size_t p = 0;
#if defined(__SSE2__)
    for (; p + 16 <= filled_values; p += 16) {
        store_levels(
            out + p, levels_of(_mm_loadu_ps(source + p)), levels_of(_mm_loadu_ps(source + p + 4)),
            levels_of(_mm_loadu_ps(source + p + 8)), levels_of(_mm_loadu_ps(source + p + 12)));
    }
#endif
    for (; p < filled_values; ++p) {
        out[p] = level_of(source[p]);
    }
    // Only the rows that hold pings are equalised: with few pings most of the window is padding,
    // and counting it would lift the padding to a flat colour and push every ping to the top.
    // For the same reason the range beyond a shorter ping stays out and stays black.
    const VideoConfig& config = waterfall.config;
    if (width > 0) {
        const std::span<std::uint8_t> filled(out, filled_values);
        const std::size_t source_first = first + (filled_first - pad);
        std::span<const VideoRowSpans> spans;
        if (waterfall.row_spans.size() >= source_first + filled_rows) {
            spans = std::span(waterfall.row_spans).subspan(source_first, filled_rows);
            if (!has_no_data(width, spans)) {
                spans = {};
            }
        }
        if (!spans.empty()) {
            clear_no_data(filled, width, spans);
        }
        if (config.global_equalize) {
            if (spans.empty()) {
                equalize_globally(filled);
            } else {
                equalize_data_globally(filled, width, spans);
            }
        }
        if (config.tile_equalize && config.tile_size != 0) {
            equalize_tiles(filled, width, filled_rows, static_cast<std::size_t>(config.tile_size),
                           config.clip_limit, spans);
        }
    }
    return picture;
}

} // namespace

std::uint8_t video_level(float value) {
    return level_of(value);
}

ProcessedFrame frame_window_pixels(const ProcessedWaterfall& waterfall, std::size_t frame_index) {
    return resize_coloured_levels(window_levels(waterfall, frame_index), waterfall.palette,
                                  static_cast<std::uint32_t>(waterfall.width),
                                  static_cast<std::uint32_t>(waterfall.frame_height));
}

ProcessedFrame frame_window_pixels_at(const ProcessedWaterfall& waterfall, std::size_t frame_index,
                                      std::uint32_t width, std::uint32_t height) {
    return resize_coloured_levels(window_levels(waterfall, frame_index), waterfall.palette, width,
                                  height);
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
    // Another thread may have built the same row meanwhile: keep one copy of it.
    for (const auto& [kept_row, kept] : frames_) {
        if (kept_row == row) {
            return *kept;
        }
    }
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
