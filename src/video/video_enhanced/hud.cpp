/*
 * Writes a line of text over the bottom of an RGB frame, taken from the ping that the frame's end
 * row maps to. build_hud_overlay checks its input and darkens the bottom 22 rows, then gets the
 * ping from hud_ping_index and the string from hud_text, and paints each character from hud_glyph
 * at double size. The speed in that string comes from hud_speed_knots, which takes a recorded
 * value if told to and falls back on the distance between neighbouring pings. Nothing is kept
 * between calls; the frame is the only thing changed.
 */
#include "video/video_enhanced/hud.hpp"

#include "export/survey_figures.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// The cases hold the digits, the separators, the minus sign and the letters of "ft" and "kt". Text
// with any other letter needs a new case here, or it is drawn as the default cross.
std::array<std::uint8_t, 7> hud_glyph(char32_t c) {
    switch (c) {
    case U' ':
        return {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    case U',':
        return {0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x08};
    case U'-':
        return {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00};
    case U'.':
        return {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C};
    case U'0':
        return {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E};
    case U'1':
        return {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E};
    case U'2':
        return {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F};
    case U'3':
        return {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E};
    case U'4':
        return {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02};
    case U'5':
        return {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E};
    case U'6':
        return {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E};
    case U'7':
        return {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08};
    case U'8':
        return {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E};
    case U'9':
        return {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C};
    case U'f':
        return {0x07, 0x08, 0x1E, 0x08, 0x08, 0x08, 0x08};
    case U'k':
        return {0x10, 0x10, 0x12, 0x1C, 0x12, 0x11, 0x11};
    case U't':
        return {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06};
    default:
        return {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11};
    }
}

float boat_speed_knots(std::span<const SonarPing> pings, std::size_t i) {
    if (i == 0 || i >= pings.size()) {
        return 0.0F;
    }
    return boat_speed_between(pings[i - 1], pings[i]);
}

// Flat-earth distance over time: 10 m in 2 s is 5 m/s, shown as 9.72 knots. The times are compared
// before they are subtracted, so equal or reversed times never reach the division.
float boat_speed_between(const SonarPing& a, const SonarPing& b) {
    if (!ping_has_fix(a) || !ping_has_fix(b) || b.time_ms <= a.time_ms) {
        return 0.0F;
    }
    const double dt = static_cast<double>(b.time_ms - a.time_ms) / 1000.0;
    if (!(dt > 0.0)) {
        return 0.0F;
    }
    const double north = (b.latitude - a.latitude) * kMetresPerDegree;
    // A degree of longitude shrinks with the cosine of the latitude; without the factor, eastward
    // speed would read too high away from the equator.
    const double east =
        std::cos(degrees_to_radians(b.latitude)) * (b.longitude - a.longitude) * kMetresPerDegree;
    return static_cast<float>(std::sqrt(north * north + east * east) / dt * 1.94384);
}

// Judges the whole list, so the answer belongs to a recording and not to one ping. The pointers
// refer into `pings` and live only for this call.
bool hud_reads_recorded_speed(std::span<const SonarPing> pings) {
    std::vector<const SonarPing*> refs;
    refs.reserve(pings.size());
    for (const SonarPing& ping : pings) {
        refs.push_back(&ping);
    }
    return survey_speed_samples(refs).basis == SpeedBasis::Recorded;
}

float hud_speed_knots(std::span<const SonarPing> pings, std::size_t i, bool recorded) {
    if (recorded && i < pings.size() && pings[i].speed_ms) {
        // A value that recorded_speed_ms turns down falls through to the speed measured between
        // pings.
        if (const std::optional<float> speed = recorded_speed_ms(*pings[i].speed_ms)) {
            return static_cast<float>(static_cast<double>(*speed) * 1.94384);
        }
    }
    return boat_speed_knots(pings, i);
}

std::size_t hud_ping_index(std::size_t ping_count, std::uint64_t end_row,
                           std::uint64_t source_rows) {
    if (ping_count == 0) {
        return 0;
    }
    std::uint64_t index = end_row;
    if (source_rows > 0) {
        // 128-bit product: counts and rows can both be large
        __extension__ using Wide = unsigned __int128;
        index = static_cast<std::uint64_t>(static_cast<Wide>(ping_count) * end_row / source_rows);
    }
    // With 1000 pings and 200 source rows, row 50 gives ping 250; row 200 gives 1000, which is cut
    // to 999.
    return static_cast<std::size_t>(std::min<std::uint64_t>(index, ping_count - 1));
}

// `ping_index` must lie inside `pings`; it is not checked here. build_hud_overlay meets this by
// leaving early on an empty list and by using the bounded hud_ping_index.
std::string hud_text(std::span<const SonarPing> pings, std::size_t ping_index, bool depth,
                     bool speed, bool position, bool recorded_speed) {
    const SonarPing& ping = pings[ping_index];
    std::string text;
    auto add = [&text](std::string item) {
        if (!text.empty()) {
            text += "  ";
        }
        text += item;
    };
    if (depth) {
        add(fixed_text(ping.depth_ft, 0) + "ft");
    }
    if (speed) {
        add(fixed_text(hud_speed_knots(pings, ping_index, recorded_speed), 1) + "kt");
    }
    if (position) {
        add(fixed_text(ping.latitude, 5) + "," + fixed_text(ping.longitude, 5));
    }
    return text;
}

void build_hud_overlay(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                       std::span<const SonarPing> pings, std::uint64_t end_row,
                       std::uint64_t source_rows, HudFlags flags) {
    if (!flags.any() || pings.empty() || width == 0 || height < 26) {
        return;
    }
    const std::size_t row_bytes = std::size_t{width} * 3;
    if (frame.size() < row_bytes * height) {
        return;
    }
    for (std::size_t y = height - 22; y < height; ++y) {
        std::uint8_t* px = frame.data() + y * row_bytes;
        for (std::size_t x = 0; x < width; ++x, px += 3) {
            // Blue keeps more than red and green, which tints the band: 200, 200, 200 becomes 70,
            // 70, 110.
            px[0] = static_cast<std::uint8_t>(px[0] * 35 / 100);
            px[1] = static_cast<std::uint8_t>(px[1] * 35 / 100);
            px[2] = static_cast<std::uint8_t>(px[2] * 55 / 100);
        }
    }
    const std::string text =
        hud_text(pings, hud_ping_index(pings.size(), end_row, source_rows), flags.depth,
                 flags.speed, flags.position, flags.recorded_speed);
    // Glyphs are 14 pixels high when doubled, which leaves 4 rows of the band above and below
    // them.
    const std::size_t top = height - 18;
    // The text is ASCII (digits, signs, letters of the units), one cell per character.
    for (std::size_t k = 0; k < text.size(); ++k) {
        const std::size_t x = 8 + 12 * k;
        // A character that would not fit whole ends the text: a width of 640 holds 52 cells.
        if (x + 12 > width) {
            break;
        }
        const auto glyph = hud_glyph(static_cast<unsigned char>(text[k]));
        for (std::size_t r = 0; r < 7; ++r) {
            for (std::size_t c = 0; c < 5; ++c) {
                // Column 0 tests bit 4, so 0x0C lights columns 1 and 2.
                if ((glyph[r] & (0x10 >> c)) == 0) {
                    continue;
                }
                for (std::size_t dy = 0; dy < 2; ++dy) {
                    for (std::size_t dx = 0; dx < 2; ++dx) {
                        const std::size_t px = x + 2 * c + dx;
                        if (px >= width) {
                            continue;
                        }
                        std::uint8_t* p = frame.data() + (top + 2 * r + dy) * row_bytes + px * 3;
                        p[0] = 240;
                        p[1] = 248;
                        p[2] = 255;
                    }
                }
            }
        }
    }
}

} // namespace kestrune
