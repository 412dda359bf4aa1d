/*
 * Turns a colour map name into a palette kind, and a kind into a table of 256 RGB entries.
 * video_palette_kind does the first step and video_palette_table the second, where grey is
 * computed directly and the other kinds are interpolated from constant colour stops. Two builders
 * share set_entry and blend: ramp_from_stops searches for the segment of each level, while
 * key_colour_table works it out from the level and so needs its stops at fixed positions. Amber is
 * the fallback of both steps.
 */
#include "video/video_enhanced/palette.hpp"

#include "model/text.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace kestrune {

namespace {

// Works in float so that a falling channel gets a negative step; the result is rounded, not cut:
// from 60 to 140 at t = 0.5 gives 100.
std::uint8_t blend(std::uint8_t from, std::uint8_t to, float t) {
    const float v =
        static_cast<float>(from) + (static_cast<float>(to) - static_cast<float>(from)) * t;
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0F, 255.0F));
}

// `k` must be 0..255, as the entry takes bytes 3k to 3k + 2 of the 768.
void set_entry(ColorTable& table, int k, const VideoColorStop& a, const VideoColorStop& b,
               float t) {
    const auto at = static_cast<std::size_t>(k) * 3;
    table[at] = blend(a.r, b.r, t);
    table[at + 1] = blend(a.g, b.g, t);
    table[at + 2] = blend(a.b, b.b, t);
}

constexpr VideoColorStop kAmber[] = {
    {0, 0, 0, 0}, {64, 60, 24, 0}, {128, 140, 80, 10}, {192, 220, 150, 30}, {255, 255, 210, 90}};
constexpr VideoColorStop kViridis[] = {{0, 68, 1, 84},
                                       {64, 59, 82, 139},
                                       {128, 33, 145, 140},
                                       {192, 94, 201, 98},
                                       {255, 253, 231, 37}};
constexpr VideoColorStop kMagma[] = {
    {0, 0, 0, 4}, {64, 60, 15, 90}, {128, 160, 55, 90}, {192, 240, 140, 70}, {255, 252, 253, 191}};
constexpr VideoColorStop kJet[] = {{0, 0, 0, 128},   {51, 0, 0, 255},    {102, 0, 255, 255},
                                   {153, 0, 255, 0}, {204, 255, 255, 0}, {255, 255, 0, 0}};
// Seven stops at uneven distances, so this table has to go through ramp_from_stops;
// key_colour_table takes five stops only.
constexpr VideoColorStop kSonar[] = {{0, 0, 0, 0},        {32, 0, 0, 128},    {64, 0, 128, 255},
                                     {128, 0, 255, 0},    {192, 255, 255, 0}, {224, 255, 128, 0},
                                     {255, 255, 255, 255}};
// Key colours at levels 0, 64, 128, 192 and 255.
constexpr VideoColorStop kPlasma[] = {{0, 13, 8, 135},
                                      {64, 126, 3, 168},
                                      {128, 204, 71, 120},
                                      {192, 248, 149, 64},
                                      {255, 240, 249, 33}};
constexpr VideoColorStop kOcean[] = {
    {0, 0, 0, 4}, {64, 0, 29, 68}, {128, 0, 68, 105}, {192, 22, 147, 165}, {255, 172, 236, 224}};
constexpr VideoColorStop kInferno[] = {
    {0, 0, 0, 4}, {64, 87, 16, 110}, {128, 188, 55, 84}, {192, 249, 142, 9}, {255, 252, 255, 164}};
constexpr VideoColorStop kIron[] = {
    {0, 0, 0, 0}, {64, 100, 0, 100}, {128, 200, 50, 0}, {192, 255, 160, 0}, {255, 255, 255, 200}};

// The segment of a key-colour table is chosen by level alone: 0..63, 64..127, 128..191,
// 192..255.
ColorTable key_colour_table(std::span<const VideoColorStop, 5> keys) {
    // The five stops must lie at 0, 64, 128, 192 and 255. The type checks their number but not
    // their positions, and others would push t outside 0..1. Plasma at level 96: segment 1, t = 32
    // / 64 = 0.5, red halfway between 126 and 204 = 165.
    ColorTable table{};
    for (int k = 0; k < 256; ++k) {
        const std::size_t seg = std::min<std::size_t>(static_cast<std::size_t>(k / 64), 3);
        const VideoColorStop& a = keys[seg];
        const VideoColorStop& b = keys[seg + 1];
        // The last segment is 63 levels wide, not 64, so level 255 gets t = 1 and exactly the last
        // stop.
        const float t =
            static_cast<float>(k - a.position) / static_cast<float>(b.position - a.position);
        set_entry(table, k, a, b, t);
    }
    return table;
}

} // namespace

// Levels outside the stops stay black, and fewer than two stops leave the whole table black. Jet
// at level 76 lies between 51 and 102: t = 25 / 51, green 125, blue 255.
ColorTable ramp_from_stops(std::span<const VideoColorStop> stops) {
    ColorTable table{};
    for (int k = 0; k < 256; ++k) {
        for (std::size_t s = 0; s + 1 < stops.size(); ++s) {
            const VideoColorStop& a = stops[s];
            const VideoColorStop& b = stops[s + 1];
            // A level on a shared stop matches both neighbours; the earlier one wins with t = 1,
            // which gives that stop's colour.
            if (a.position <= k && k <= b.position) {
                const int span = b.position - a.position;
                // Two stops at one position would divide by zero; the first one's colour is taken
                // instead.
                const float t = span == 0
                                    ? 0.0F
                                    : static_cast<float>(k - a.position) / static_cast<float>(span);
                set_entry(table, k, a, b, t);
                break;
            }
        }
    }
    return table;
}

// Amber leaves the switch and is built after it, so a value outside the enumeration also gets a
// usable table.
ColorTable video_palette_table(VideoPalette kind) {
    switch (kind) {
    case VideoPalette::grayscale: {
        ColorTable table{};
        for (std::size_t k = 0; k < 256; ++k) {
            table[k * 3] = table[k * 3 + 1] = table[k * 3 + 2] = static_cast<std::uint8_t>(k);
        }
        return table;
    }
    case VideoPalette::viridis:
        return ramp_from_stops(kViridis);
    case VideoPalette::magma:
        return ramp_from_stops(kMagma);
    case VideoPalette::jet:
    case VideoPalette::rainbow:
        return ramp_from_stops(kJet);
    case VideoPalette::sonar:
        return ramp_from_stops(kSonar);
    case VideoPalette::plasma:
        return key_colour_table(kPlasma);
    case VideoPalette::ocean:
        return key_colour_table(kOcean);
    case VideoPalette::inferno:
        return key_colour_table(kInferno);
    case VideoPalette::iron:
        return key_colour_table(kIron);
    case VideoPalette::amber:
        break;
    }
    return ramp_from_stops(kAmber);
}

// A new palette needs its word in this list as well as its case in video_palette_table. Without
// the word its name silently gives amber, which is itself reached only by matching nothing.
VideoPalette video_palette_kind(std::string_view colormap) {
    // ASCII lower-casing accepts exactly the words full lower-casing would.
    const std::string name = ascii_lowered(colormap);
    if (name == "gray" || name == "grayscale" || name == "greyscale") {
        return VideoPalette::grayscale;
    }
    static constexpr std::pair<std::string_view, VideoPalette> kNames[] = {
        {"viridis", VideoPalette::viridis}, {"magma", VideoPalette::magma},
        {"jet", VideoPalette::jet},         {"sonar", VideoPalette::sonar},
        {"plasma", VideoPalette::plasma},   {"ocean", VideoPalette::ocean},
        {"inferno", VideoPalette::inferno}, {"iron", VideoPalette::iron},
        {"rainbow", VideoPalette::rainbow}};
    for (const auto& [word, kind] : kNames) {
        if (name == word) {
            return kind;
        }
    }
    return VideoPalette::amber;
}

} // namespace kestrune
