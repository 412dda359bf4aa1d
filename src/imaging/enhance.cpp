/*
 * Equalises pictures by reading palette colours back into levels, counting them, bending them
 * through one curve and writing palette colours again. A palette becomes a ramp of 256 colours, a
 * per-thread cache finds the ramp entry nearest to a pixel, and the merged histogram gives the
 * curve. Counting has to finish before the first pixel is recoloured, since recolouring overwrites
 * what was counted. Both passes share the caches, so a thread need not search again for a colour
 * it has met. Grey layers use their bytes as levels directly.
 */
#include "imaging/enhance.hpp"

#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/trace_switches.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tbb/enumerable_thread_specific.h>
#include <unordered_map>

namespace kestrune {
namespace {

constexpr std::size_t kPixelBlock = std::size_t{1} << 16;

using Histogram = std::array<std::uint64_t, 256>;
using Ramp = std::array<Rgb, 256>;

Ramp palette_ramp(std::string_view palette) {
    Ramp ramp{};
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = palette_color(palette, static_cast<float>(i) / 255.0F);
    }
    return ramp;
}

// Joins curve and palette in one table indexed by the old level, so recolouring costs one lookup:
// if curve[40] is 90, table[40] is the palette colour at 90 / 255.
Ramp recolour_table(std::string_view palette, const LevelCurve& curve) {
    Ramp table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = palette_color(palette, static_cast<float>(curve[i]) / 255.0F);
    }
    return table;
}

std::uint32_t colour_key(const std::uint8_t* pixel) {
    return (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
}

// The nearest ramp entry of a colour, remembered per colour. One cache per thread; levels are
// a pure function of the colour, so the threads agree.
class LevelCache {
  public:
    // The ramp is held by reference and has to outlive the cache; the callers declare it ahead of
    // the caches, so it is destroyed after them.
    explicit LevelCache(const Ramp& ramp) : ramp_(ramp) {
        // A ramp colour is its own lowest entry at distance 0.
        for (std::size_t i = ramp.size(); i-- > 0;) {
            // Counting down lets a lower index overwrite a higher one of the same colour, which
            // matches the tie rule of nearest().
            const Rgb c = ramp[i];
            cache_[(std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue] =
                static_cast<std::uint8_t>(i);
        }
    }

    std::uint8_t level(const std::uint8_t* pixel) {
        const std::uint32_t key = colour_key(pixel);
        // Runs of one colour skip the map. The initial last_key_ has bits above the 24 that
        // colour_key can set, so it matches no pixel on the first call.
        if (key == last_key_) {
            return last_level_;
        }
        auto [it, inserted] = cache_.try_emplace(key, 0);
        if (inserted) {
            it->second = nearest(pixel);
        }
        last_key_ = key;
        last_level_ = it->second;
        return it->second;
    }

  private:
    // Linear search by squared RGB distance, at most 3 * 255 * 255 = 195075. The strict comparison
    // keeps the lowest index among equally near entries.
    std::uint8_t nearest(const std::uint8_t* pixel) const {
        std::uint32_t best = UINT32_MAX;
        std::uint8_t best_level = 0;
        for (std::size_t i = 0; i < ramp_.size(); ++i) {
            const int dr = int{pixel[0]} - ramp_[i].red;
            const int dg = int{pixel[1]} - ramp_[i].green;
            const int db = int{pixel[2]} - ramp_[i].blue;
            const auto d = static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
            if (d < best) {
                best = d;
                best_level = static_cast<std::uint8_t>(i);
                if (d == 0) {
                    break;
                }
            }
        }
        return best_level;
    }

    const Ramp& ramp_;
    std::unordered_map<std::uint32_t, std::uint8_t> cache_;
    std::uint32_t last_key_ = UINT32_MAX;
    std::uint8_t last_level_ = 0;
};

using LevelCaches = tbb::enumerable_thread_specific<LevelCache>;

// Runs body(pixel) over every counted pixel of `bytes` (stride 3 or 4) on the pool.
template <class Counted, class Body>
void for_each_counted_pixel(std::span<std::uint8_t> bytes, std::size_t stride, Counted counted,
                            Body body) {
    // The division drops a trailing partial pixel. Blocks cover separate pixels, so body may write
    // to its own pixel without a lock, but anything else it changes must be per thread.
    const std::size_t pixels = bytes.size() / stride;
    parallel_for_blocks(pixels, kPixelBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            std::uint8_t* pixel = bytes.data() + p * stride;
            if (counted(pixel)) {
                body(pixel);
            }
        }
    });
}

bool rgb_counted(const std::uint8_t* pixel) {
    return (pixel[0] | pixel[1] | pixel[2]) != 0;
}

bool rgba_counted(const std::uint8_t* pixel) {
    return pixel[3] != 0 && rgb_counted(pixel);
}

// Adds to the caller's histogram without clearing it, so calls for several pictures accumulate.
// Each thread counts into its own histogram, and integer sums make the merge order irrelevant.
template <class Counted>
void count_levels(std::span<std::uint8_t> bytes, std::size_t stride, Counted counted,
                  LevelCaches& caches, Histogram& histogram) {
    tbb::enumerable_thread_specific<Histogram> local([] { return Histogram{}; });
    for_each_counted_pixel(bytes, stride, counted, [&](const std::uint8_t* pixel) {
        ++local.local()[caches.local().level(pixel)];
    });
    local.combine_each([&](const Histogram& part) {
        for (std::size_t i = 0; i < histogram.size(); ++i) {
            histogram[i] += part[i];
        }
    });
}

template <class Counted>
void recolour(std::span<std::uint8_t> bytes, std::size_t stride, Counted counted,
              LevelCaches& caches, const Ramp& table) {
    for_each_counted_pixel(bytes, stride, counted, [&](std::uint8_t* pixel) {
        const Rgb c = table[caches.local().level(pixel)];
        pixel[0] = c.red;
        pixel[1] = c.green;
        pixel[2] = c.blue;
    });
}

// Each level moves towards 255 times the share of counted pixels at or below it. With strength
// 0.5, level 100 and a share of 0.8 the target is 204, so the level becomes 100 + 104 * 0.5 = 152.
// The histogram is taken by value because bin 0 is cleared here.
LevelCurve level_curve(Histogram histogram, float strength) {
    LevelCurve curve{};
    histogram[0] = 0;
    std::uint64_t total = 0;
    for (const std::uint64_t count : histogram) {
        total += count;
    }
    // Nothing was counted: the identity curve avoids a division by zero and leaves the levels as
    // they are.
    if (total == 0) {
        for (std::size_t i = 0; i < curve.size(); ++i) {
            curve[i] = static_cast<std::uint8_t>(i);
        }
        return curve;
    }
    std::uint64_t running = 0;
    for (std::size_t i = 1; i < curve.size(); ++i) {
        running += histogram[i];
        const float cdf = static_cast<float>(running) / static_cast<float>(total);
        const auto level = static_cast<float>(i);
        const float moved = std::round(level + (255.0F * cdf - level) * strength);
        // The lower limit of 1 keeps levels with data off 0, the level reserved for no data.
        curve[i] = saturating_cast<std::uint8_t>(std::clamp(moved, 1.0F, 255.0F));
    }
    return curve;
}

std::span<std::uint8_t> rgba_bytes(RgbaPicture& picture) {
    return {picture.pixels.data(), picture.pixels.size() / 4 * 4};
}

} // namespace

bool mosaic_enhance_enabled() {
    return trace_switches().mosaic_enhance;
}

LevelCurve equalize_palette_image(std::span<RgbPicture> pictures, std::string_view palette,
                                  const ImageTuning& tuning) {
    const Ramp ramp = palette_ramp(palette);
    LevelCaches caches([&ramp] { return LevelCache(ramp); });
    Histogram histogram{};
    for (RgbPicture& picture : pictures) {
        count_levels(picture.pixels, 3, rgb_counted, caches, histogram);
    }
    const LevelCurve curve = level_curve(histogram, tuning.equalize);
    const Ramp table = recolour_table(palette, curve);
    for (RgbPicture& picture : pictures) {
        recolour(picture.pixels, 3, rgb_counted, caches, table);
    }
    return curve;
}

LevelCurve equalize_palette_image(RgbPicture& picture, std::string_view palette,
                                  const ImageTuning& tuning) {
    return equalize_palette_image(std::span<RgbPicture>(&picture, 1), palette, tuning);
}

LevelCurve equalize_mosaic_curve(RgbaPicture& picture, std::string_view palette,
                                 const ImageTuning& tuning) {
    const Ramp ramp = palette_ramp(palette);
    LevelCaches caches([&ramp] { return LevelCache(ramp); });
    Histogram histogram{};
    count_levels(rgba_bytes(picture), 4, rgba_counted, caches, histogram);
    const LevelCurve curve = level_curve(histogram, tuning.equalize);
    recolour(rgba_bytes(picture), 4, rgba_counted, caches, recolour_table(palette, curve));
    return curve;
}

// Levels are recovered by nearest colour, so the palette has to be the one the picture is drawn
// in; another would give wrong levels without an error.
void apply_level_curve(RgbaPicture& picture, std::string_view palette, const LevelCurve& curve) {
    const Ramp ramp = palette_ramp(palette);
    LevelCaches caches([&ramp] { return LevelCache(ramp); });
    recolour(rgba_bytes(picture), 4, rgba_counted, caches, recolour_table(palette, curve));
}

void equalize_gray_layers(std::span<const std::span<std::uint8_t>> layers,
                          const ImageTuning& tuning) {
    Histogram histogram{};
    for (const std::span<std::uint8_t> layer : layers) {
        for (const std::uint8_t b : layer) {
            ++histogram[b];
        }
    }
    // Zero bytes were counted too, but level_curve clears bin 0 and leaves curve[0] at 0, so they
    // neither weigh on the curve nor change.
    const LevelCurve curve = level_curve(histogram, tuning.equalize);
    for (const std::span<std::uint8_t> layer : layers) {
        for (std::uint8_t& b : layer) {
            b = curve[b];
        }
    }
}

std::vector<float> apply_unit_lut(std::span<const float> values,
                                  std::span<const float, 256> table) {
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // 0.5 * 255 = 127.5 is truncated to entry 127, and only values of 1 or more reach entry
        // 255.
        const float scaled = std::clamp(values[i] * 255.0F, 0.0F, 255.0F);
        out[i] = table[saturating_cast<std::size_t>(scaled)];
    }
    return out;
}

// Unlike in level_curve, zeros count here. The values 0, 0.5, 0.5, 1 fill bins 0, 127, 127 and
// 255, so the running shares give 0.25, 0.75, 0.75 and 1.
std::vector<float> equalize_unit_values(std::span<const float> values) {
    Histogram histogram{};
    for (const float v : values) {
        ++histogram[saturating_cast<std::size_t>(std::clamp(v * 255.0F, 0.0F, 255.0F))];
    }
    std::array<float, 256> table{};
    const auto count = static_cast<double>(std::max<std::size_t>(values.size(), 1));
    std::uint64_t running = 0;
    for (std::size_t k = 0; k < table.size(); ++k) {
        running += histogram[k];
        table[k] = static_cast<float>(static_cast<double>(running) / count);
    }
    return apply_unit_lut(values, table);
}

} // namespace kestrune
