#include "video/video_enhanced/resize.hpp"

#include "raster/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune {

ProcessedFrame resize_processed_frame(ProcessedFrame frame, std::uint32_t width,
                                      std::uint32_t height) {
    check_frame_invariant(frame);
    if (frame.width == width && frame.height == height) {
        return frame;
    }
    RgbPicture scaled = resize_rgb_triangle(
        RgbPicture{frame.width, frame.height, std::move(frame.pixels)}, width, height);
    return ProcessedFrame{std::move(scaled.pixels), width, height};
}

namespace {

// The taps of the last sizes asked for on this thread: a video asks for one size throughout.
// The column taps are also laid out padded to the widest count, the extra taps repeating the
// last source pixel with weight 0: adding 0 x a colour leaves a sum exactly as it was, and a
// fixed count lets several output pixels be summed side by side.
struct ResizePlan {
    std::array<std::uint32_t, 4> sizes{};
    TriangleTaps columns;
    TriangleTaps rows;
    std::uint32_t column_taps = 0;
    std::vector<std::uint32_t> column_source; // width x column_taps
    std::vector<float> column_weight;         // width x column_taps
};

const ResizePlan& resize_plan(std::uint32_t from_width, std::uint32_t from_height,
                              std::uint32_t width, std::uint32_t height) {
    thread_local ResizePlan plan;
    const std::array<std::uint32_t, 4> sizes = {from_width, from_height, width, height};
    if (plan.sizes != sizes) {
        plan.sizes = sizes;
        plan.columns = triangle_taps(from_width, width);
        plan.rows = triangle_taps(from_height, height);
        const std::uint32_t k_max = std::max<std::uint32_t>(plan.columns.widest, 1);
        plan.column_taps = k_max;
        plan.column_source.assign(std::size_t{width} * k_max, 0);
        plan.column_weight.assign(std::size_t{width} * k_max, 0.0F);
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t count = plan.columns.count[x];
            for (std::uint32_t k = 0; k < k_max; ++k) {
                const std::uint32_t tap = count == 0 ? 0 : std::min(k, count - 1);
                plan.column_source[x * k_max + k] =
                    std::min(plan.columns.first[x] + tap, from_width - 1);
                if (k < count) {
                    plan.column_weight[x * k_max + k] =
                        plan.columns.weights[plan.columns.offset[x] + k];
                }
            }
        }
    }
    return plan;
}

// One row of the horizontal pass straight from the levels: each tap's colour read from the
// table as floats, summed in tap order from zero as the raster resize sums its bytes. Colours
// and sums have four lanes (the fourth always 0), and four output pixels are summed side by
// side, so the additions of one do not wait on each other.
void coloured_row(const std::uint8_t* __restrict levels, const ResizePlan& plan,
                  const float* __restrict colours, float* __restrict target) {
    const std::size_t width = plan.columns.first.size();
    const std::size_t taps = plan.column_taps;
    const std::uint32_t* __restrict source = plan.column_source.data();
    const float* __restrict weight = plan.column_weight.data();
    std::size_t x = 0;
#if defined(__SSE2__)
    const auto tap_of = [&](std::size_t pixel, std::size_t k, __m128 sum) {
        const std::size_t tap = pixel * taps + k;
        const __m128 colour = _mm_loadu_ps(colours + std::size_t{levels[source[tap]]} * 4);
        return _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(weight[tap]), colour));
    };
    for (; x + 4 <= width; x += 4) {
        // four sums in registers of their own
        __m128 s0 = _mm_setzero_ps();
        __m128 s1 = _mm_setzero_ps();
        __m128 s2 = _mm_setzero_ps();
        __m128 s3 = _mm_setzero_ps();
        for (std::size_t k = 0; k < taps; ++k) {
            s0 = tap_of(x, k, s0);
            s1 = tap_of(x + 1, k, s1);
            s2 = tap_of(x + 2, k, s2);
            s3 = tap_of(x + 3, k, s3);
        }
        _mm_storeu_ps(target + x * 4, s0);
        _mm_storeu_ps(target + x * 4 + 4, s1);
        _mm_storeu_ps(target + x * 4 + 8, s2);
        _mm_storeu_ps(target + x * 4 + 12, s3);
    }
#endif
    for (; x < width; ++x) {
        std::array<float, 4> sum{};
        for (std::size_t k = 0; k < taps; ++k) {
            const std::size_t tap = x * taps + k;
            const float* colour = colours + std::size_t{levels[source[tap]]} * 4;
            for (std::size_t lane = 0; lane < 4; ++lane) {
                sum[lane] += weight[tap] * colour[lane];
            }
        }
        std::copy(sum.begin(), sum.end(), target + x * 4);
    }
}

// clamp(round(v), 0, 255) for the finite sums of the resize, without a library call: the
// fraction v - trunc(v) is exact, so halves round away from zero as std::round does.
inline std::uint8_t round_to_byte(float v) {
    float c = v > 0.0F ? v : 0.0F;
    c = c < 255.0F ? c : 255.0F;
    const int whole = static_cast<int>(c);
    return static_cast<std::uint8_t>(whole + (c - static_cast<float>(whole) >= 0.5F ? 1 : 0));
}

// One output row of the vertical pass: each value summed over its taps in tap order from zero,
// as the raster resize does, then rounded; the fourth lane of every pixel is dropped.
void vertical_row(std::span<const float* const> sources, const float* __restrict weights,
                  std::size_t width, std::uint8_t* __restrict target) {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128 zero = _mm_setzero_ps();
    const __m128 top = _mm_set1_ps(255.0F);
    const __m128 half = _mm_set1_ps(0.5F);
    for (; x + 4 <= width; x += 4) {
        __m128 sum[4] = {zero, zero, zero, zero};
        for (std::size_t k = 0; k < sources.size(); ++k) {
            const __m128 w = _mm_set1_ps(weights[k]);
            const float* at = sources[k] + x * 4;
            sum[0] = _mm_add_ps(sum[0], _mm_mul_ps(w, _mm_loadu_ps(at)));
            sum[1] = _mm_add_ps(sum[1], _mm_mul_ps(w, _mm_loadu_ps(at + 4)));
            sum[2] = _mm_add_ps(sum[2], _mm_mul_ps(w, _mm_loadu_ps(at + 8)));
            sum[3] = _mm_add_ps(sum[3], _mm_mul_ps(w, _mm_loadu_ps(at + 12)));
        }
        __m128i whole[4];
        for (std::size_t p = 0; p < 4; ++p) {
            // max and min take their second operand when the first is NaN, as the scalar
            // comparisons do
            const __m128 c = _mm_min_ps(_mm_max_ps(sum[p], zero), top);
            const __m128i t = _mm_cvttps_epi32(c);
            const __m128 up = _mm_cmpge_ps(_mm_sub_ps(c, _mm_cvtepi32_ps(t)), half);
            whole[p] = _mm_sub_epi32(t, _mm_castps_si128(up));
        }
        alignas(16) std::array<std::uint8_t, 16> bytes{};
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes.data()),
                        _mm_packus_epi16(_mm_packs_epi32(whole[0], whole[1]),
                                         _mm_packs_epi32(whole[2], whole[3])));
        for (std::size_t p = 0; p < 4; ++p) {
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(p * 4), 3,
                        target + (x + p) * 3);
        }
    }
#endif
    for (; x < width; ++x) {
        std::array<float, 4> sum{};
        for (std::size_t k = 0; k < sources.size(); ++k) {
            for (std::size_t lane = 0; lane < 4; ++lane) {
                sum[lane] += weights[k] * sources[k][x * 4 + lane];
            }
        }
        for (std::size_t lane = 0; lane < 3; ++lane) {
            target[x * 3 + lane] = round_to_byte(sum[lane]);
        }
    }
}

} // namespace

ProcessedFrame resize_coloured_levels(const LevelPicture& picture, const ColorTable& palette,
                                      std::uint32_t width, std::uint32_t height) {
    ProcessedFrame frame;
    frame.width = width;
    frame.height = height;
    const std::uint32_t from_width = picture.width;
    const std::uint32_t from_height = picture.height;
    const std::size_t row_values = std::size_t{width} * 3;
    if (width == 0 || height == 0 || from_width == 0 || from_height == 0) {
        frame.pixels.assign(row_values * height, 0);
        return frame;
    }
    const auto has_data = [&picture](std::size_t row) {
        return row >= picture.data_first && row < picture.data_end;
    };
    frame.pixels.resize(row_values * height);
    if (from_width == width && from_height == height) {
        std::uint8_t* out = frame.pixels.data();
        for (std::size_t y = 0; y < height; ++y) {
            const std::uint8_t* row = picture.levels.data() + y * width;
            for (std::size_t x = 0; x < width; ++x, out += 3) {
                const std::uint8_t* colour =
                    palette.data() + (has_data(y) ? std::size_t{row[x]} * 3 : 0);
                out[0] = colour[0];
                out[1] = colour[1];
                out[2] = colour[2];
            }
        }
        return frame;
    }
    alignas(16) std::array<float, 1024> colours{};
    for (std::size_t k = 0; k < 256; ++k) {
        for (std::size_t c = 0; c < 3; ++c) {
            colours[k * 4 + c] = static_cast<float>(palette[k * 3 + c]);
        }
    }
    const ResizePlan& plan = resize_plan(from_width, from_height, width, height);
    // The horizontal rows the vertical taps of one output row read: output rows read source
    // rows in increasing order, so a ring of the widest tap count holds them. Rows of level 0
    // all give one horizontal row, made once.
    const std::size_t ring_rows = std::max<std::uint32_t>(plan.rows.widest, 1);
    const std::size_t lane_values = std::size_t{width} * 4;
    thread_local std::vector<float> ring;
    thread_local std::vector<float> blank;
    thread_local std::vector<std::uint8_t> zeros;
    thread_local std::vector<const float*> sources;
    ring.resize(ring_rows * lane_values);
    sources.resize(plan.rows.widest);
    bool blank_made = false;
    const auto blank_row = [&]() -> const float* {
        if (!blank_made) {
            zeros.assign(from_width, 0);
            blank.resize(lane_values);
            coloured_row(zeros.data(), plan, colours.data(), blank.data());
            blank_made = true;
        }
        return blank.data();
    };
    std::vector<std::uint32_t> blank_outputs; // output rows made of level-0 rows only
    std::int64_t made = -1;                   // last source row in the ring
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t first = plan.rows.first[y];
        const std::uint32_t count = plan.rows.count[y];
        for (std::int64_t r = std::max<std::int64_t>(made + 1, first);
             r < std::int64_t{first} + count; ++r) {
            if (has_data(static_cast<std::size_t>(r))) {
                coloured_row(picture.levels.data() + static_cast<std::size_t>(r) * from_width, plan,
                             colours.data(),
                             ring.data() + static_cast<std::size_t>(r) % ring_rows * lane_values);
            }
            made = r;
        }
        const float* weights = plan.rows.weights.data() + plan.rows.offset[y];
        std::uint8_t* target = frame.pixels.data() + y * row_values;
        bool any_data = false;
        for (std::size_t k = 0; k < count; ++k) {
            any_data = any_data || has_data(first + k);
        }
        // A row made of level-0 rows only is the same as an earlier such row with the same
        // weights (the scale repeats its weights every few rows).
        const auto same_weights = [&](std::uint32_t earlier) {
            return plan.rows.count[earlier] == count &&
                   std::equal(weights, weights + count,
                              plan.rows.weights.data() + plan.rows.offset[earlier]);
        };
        if (!any_data) {
            const auto match =
                std::find_if(blank_outputs.begin(), blank_outputs.end(), same_weights);
            if (match != blank_outputs.end()) {
                std::copy_n(frame.pixels.data() + *match * row_values, row_values, target);
                continue;
            }
            if (blank_outputs.size() < 16) {
                blank_outputs.push_back(y);
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            sources[k] = has_data(first + k) ? ring.data() + (first + k) % ring_rows * lane_values
                                             : blank_row();
        }
        vertical_row(std::span<const float* const>(sources.data(), count), weights, width, target);
    }
    return frame;
}

} // namespace kestrune
