/*
 * Maps values from 0 to 1 to colours through named tables of colour stops, and converts whole
 * pictures between grey and RGB. palette_table picks the table, interpolate_color_stops blends the
 * two stops around the value, and palette_color joins the two steps; greyscale has no table and is
 * computed directly. Colouring a picture and exporting a table both sample a map at level / 255,
 * so a pixel of level k and exported entry k get the same colour. The tables are constant, so no
 * call depends on an earlier one.
 */
#include "raster/palettes.hpp"

#include "model/base64.hpp"
#include "model/invariant.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>

namespace kestrune {
namespace {

// In each table the positions must rise from 0 to 1, because interpolate_color_stops takes the
// first stop at or above the value. The spacing may be uneven, as in kJet.
constexpr std::array<ColorStop, 5> kAmber{{{0.00F, 0, 0, 0},
                                           {0.25F, 60, 24, 0},
                                           {0.50F, 140, 80, 10},
                                           {0.75F, 220, 150, 30},
                                           {1.00F, 255, 210, 90}}};
constexpr std::array<ColorStop, 6> kJet{{{0.000F, 0, 0, 128},
                                         {0.125F, 0, 0, 255},
                                         {0.375F, 0, 255, 255},
                                         {0.625F, 255, 255, 0},
                                         {0.875F, 255, 0, 0},
                                         {1.000F, 128, 0, 0}}};
constexpr std::array<ColorStop, 5> kMagma{{{0.00F, 0, 0, 4},
                                           {0.25F, 81, 18, 124},
                                           {0.50F, 183, 55, 121},
                                           {0.75F, 252, 137, 97},
                                           {1.00F, 252, 253, 191}}};
constexpr std::array<ColorStop, 6> kOcean{{{0.00F, 0, 0, 80},
                                           {0.30F, 0, 40, 120},
                                           {0.55F, 0, 100, 160},
                                           {0.75F, 30, 180, 200},
                                           {0.90F, 160, 230, 240},
                                           {1.00F, 255, 255, 255}}};
constexpr std::array<ColorStop, 5> kIron{{{0.00F, 0, 0, 0},
                                          {0.25F, 0, 0, 200},
                                          {0.50F, 160, 0, 200},
                                          {0.75F, 255, 160, 0},
                                          {1.00F, 255, 255, 200}}};
constexpr std::array<ColorStop, 5> kPlasma{{{0.00F, 13, 8, 135},
                                            {0.25F, 126, 3, 167},
                                            {0.50F, 204, 71, 120},
                                            {0.75F, 248, 149, 64},
                                            {1.00F, 240, 249, 33}}};
constexpr std::array<ColorStop, 5> kViridis{{{0.00F, 68, 1, 84},
                                             {0.25F, 59, 82, 139},
                                             {0.50F, 33, 145, 140},
                                             {0.75F, 94, 201, 98},
                                             {1.00F, 253, 231, 37}}};
constexpr std::array<ColorStop, 6> kInferno{{{0.0F, 0, 0, 4},
                                             {0.2F, 40, 11, 84},
                                             {0.4F, 101, 21, 110},
                                             {0.6F, 182, 55, 76},
                                             {0.8F, 237, 121, 18},
                                             {1.0F, 252, 255, 164}}};
constexpr std::array<ColorStop, 5> kRainbow{{{0.00F, 0, 0, 255},
                                             {0.25F, 0, 255, 255},
                                             {0.50F, 0, 255, 0},
                                             {0.75F, 255, 255, 0},
                                             {1.00F, 255, 0, 0}}};
constexpr std::array<ColorStop, 7> kFallback{{{0.00F, 0, 0, 0},
                                              {0.15F, 0, 0, 210},
                                              {0.35F, 0, 160, 255},
                                              {0.55F, 0, 220, 80},
                                              {0.70F, 230, 200, 0},
                                              {0.85F, 255, 55, 0},
                                              {1.00F, 255, 255, 240}}};

// Values outside the range are pinned: -0.2 gives black and 3.0 gives white. NaN passes through
// both clamps, as comparisons with it are false, and becomes 0 in the cast.
Rgb grayscale_color(float value) {
    const float v = std::clamp(std::clamp(value, 0.0F, 1.0F) * 255.0F, 0.0F, 255.0F);
    const auto level = saturating_cast<std::uint8_t>(v);
    return {level, level, level};
}

// Empty span: grayscale, which has no table.
std::span<const ColorStop> palette_table(std::string_view name) {
    // Switching on the length first means a name is compared only with map names of the same
    // length, at most three of them. A new map has to go under the case for its length, or it will
    // never be found.
    switch (name.size()) {
    case 0:
        return kAmber;
    case 3:
        if (name == "jet") {
            return kJet;
        }
        break;
    case 4:
        if (name == "iron") {
            return kIron;
        }
        break;
    case 5:
        if (name == "amber") {
            return kAmber;
        }
        if (name == "magma") {
            return kMagma;
        }
        if (name == "ocean") {
            return kOcean;
        }
        break;
    case 6:
        if (name == "plasma") {
            return kPlasma;
        }
        break;
    case 7:
        if (name == "viridis") {
            return kViridis;
        }
        if (name == "inferno") {
            return kInferno;
        }
        if (name == "rainbow") {
            return kRainbow;
        }
        break;
    case 9:
        if (name == "grayscale") {
            // Needs its own branch although it has no table: otherwise the name would drop through
            // to the fallback ramp.
            return {};
        }
        break;
    default:
        break;
    }
    // Also reached by unknown names whose length has a case: "sonar" has five letters, fails the
    // three comparisons there and ends here.
    return kFallback;
}

std::uint8_t channel_value(std::uint8_t from, std::uint8_t to, float t) {
    const float a = static_cast<float>(from);
    const float b = static_cast<float>(to);
    // NaN (from a NaN value) saturates to 0.
    return saturating_cast<std::uint8_t>(std::clamp(a + t * (b - a), 0.0F, 255.0F));
}

} // namespace

Rgb interpolate_color_stops(float value, std::span<const ColorStop> stops) {
    // Two stops are the least that gives a pair to blend; with fewer, the index i - 1 below would
    // leave the table.
    check_invariant(stops.size() >= 2, "colour table needs two stops");
    const float v = std::clamp(value, 0.0F, 1.0F);
    const std::size_t n = stops.size();
    // The last stop is the default for a value that no comparison matches, which includes NaN. The
    // search starts at 1, so stop i - 1 exists in every case.
    std::size_t i = n - 1;
    for (std::size_t k = 1; k < n; ++k) {
        if (v <= stops[k].position) {
            i = k;
            break;
        }
    }
    const ColorStop& lo = stops[i - 1];
    const ColorStop& hi = stops[i];
    // Worked example in kAmber for 0.625: the first stop at or above it is 0.75, the one below is
    // 0.50, so t = 0.125 / 0.25 = 0.5 and the colour is 180, 115, 20. Two stops at the same
    // position would divide by zero; t = 1 then takes the upper one.
    const float t =
        hi.position > lo.position ? (v - lo.position) / (hi.position - lo.position) : 1.0F;
    return {channel_value(lo.red, hi.red, t), channel_value(lo.green, hi.green, t),
            channel_value(lo.blue, hi.blue, t)};
}

Rgb palette_color(std::string_view name, float value) {
    const auto table = palette_table(name);
    if (table.empty()) {
        return grayscale_color(value);
    }
    return interpolate_color_stops(value, table);
}

GrayPicture rgb_to_luma(const RgbPicture& picture) {
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    check_invariant(picture.pixels.size() == count * 3, "RGB buffer size");
    GrayPicture out{picture.width, picture.height, std::vector<std::uint8_t>(count)};
    const std::uint8_t* in = picture.pixels.data();
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned r = in[3 * i];
        const unsigned g = in[3 * i + 1];
        const unsigned b = in[3 * i + 2];
        // The weights add up to 256, so the shift by 8 is the matching division and the result
        // always fits a byte: white gives 255 * 256 >> 8 = 255. Fractions are cut off: pure red
        // gives 13770 >> 8 = 53.
        out.pixels[i] = static_cast<std::uint8_t>((54 * r + 183 * g + 19 * b) >> 8);
    }
    return out;
}

std::array<Rgb, 256> palette_levels(std::string_view name) {
    std::array<Rgb, 256> table{};
    for (unsigned level = 0; level < 256; ++level) {
        // Dividing by 255 rather than 256 makes level 255 land exactly on 1.0, the last stop.
        table[level] = palette_color(name, static_cast<float>(level) / 255.0F);
    }
    return table;
}

RgbPicture colorize_luma(const GrayPicture& picture, std::string_view name) {
    const std::size_t count = static_cast<std::size_t>(picture.width) * picture.height;
    check_invariant(picture.pixels.size() == count, "gray buffer size");
    // The 256 levels are all the picture can hold: look each up once.
    const std::array<Rgb, 256> table = palette_levels(name);
    RgbPicture out{picture.width, picture.height, std::vector<std::uint8_t>(count * 3)};
    constexpr std::size_t kBlock = 1U << 16;
    // Blocks can run at the same time without a lock: pixel i writes only bytes 3i to 3i + 2 of
    // the output, and the table and the input are only read.
    parallel_for_blocks(count, kBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // The index is a byte, so it cannot go past the 256 entries.
            const Rgb c = table[picture.pixels[i]];
            out.pixels[3 * i] = c.red;
            out.pixels[3 * i + 1] = c.green;
            out.pixels[3 * i + 2] = c.blue;
        }
    });
    return out;
}

// Each requested name yields one entry, in the order given, and a repeated name is repeated in the
// result. An unknown name is kept as written but carries the colours of the fallback ramp.
std::vector<std::pair<std::string, std::string>>
palette_lut_texts(std::span<const std::string> palettes) {
    std::vector<std::pair<std::string, std::string>> tables;
    for (const std::string& name : palettes) {
        std::vector<std::uint8_t> bytes;
        // 256 colours of 3 bytes each. As 768 divides by 3, the Base64 text is 1024 characters
        // with no padding.
        bytes.reserve(768);
        for (int k = 0; k < 256; ++k) {
            const Rgb colour = palette_color(name, static_cast<float>(k) / 255.0F);
            bytes.insert(bytes.end(), {colour.red, colour.green, colour.blue});
        }
        tables.emplace_back(name, base64_encode(bytes));
    }
    return tables;
}

} // namespace kestrune
