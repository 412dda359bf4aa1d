#pragma once

#include "model/sonar_log.hpp"

#include <array>
#include <cstdint>
#include <span>

// The head-up display of the mosaic video: a darkened band along the bottom of the frame with
// the depth, the boat speed and the position of the frame's newest row, in a small bitmap font.
namespace kestrune {

// 5 columns x 7 rows, bit 4 the leftmost column; an unknown character is a cross.
std::array<std::uint8_t, 7> hud_glyph(char32_t c);

// Knots between ping i - 1 and ping i; 0 at i = 0, without both fixes or without a forward
// step in time.
float boat_speed_knots(std::span<const SonarPing> pings, std::size_t i);
// Knots from ping `a` to the later ping `b` on the same terms.
float boat_speed_between(const SonarPing& a, const SonarPing& b);

// Whether the pings' own speed over ground stands for their track, by the rule of the survey's
// figures (enough of the fixed pings carry one, not all of them 0).
bool hud_reads_recorded_speed(std::span<const SonarPing> pings);
// The speed the display shows at ping i, in knots: the ping's recorded speed over ground when
// `recorded` and it has one, else boat_speed_knots.
float hud_speed_knots(std::span<const SonarPing> pings, std::size_t i, bool recorded);

// The ping a frame's newest row shows: the row scaled from the `source_rows` of the picture
// onto the pings (the row itself when `source_rows` is 0), at most the last ping.
std::size_t hud_ping_index(std::size_t ping_count, std::uint64_t end_row,
                           std::uint64_t source_rows);

// The text of the enabled items, joined by two spaces; the speed as hud_speed_knots gives it.
std::string hud_text(std::span<const SonarPing> pings, std::size_t ping_index, bool depth,
                     bool speed, bool position, bool recorded_speed = false);

struct HudFlags {
    bool depth = false;
    bool speed = false;
    bool position = false;
    bool recorded_speed = false; // the speed item reads the recording's own speed over ground
    bool any() const { return depth || speed || position; }
};

// Draws into the frame in place; nothing without a flag, pings, width or 26 rows.
void build_hud_overlay(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                       std::span<const SonarPing> pings, std::uint64_t end_row,
                       std::uint64_t source_rows, HudFlags flags);

} // namespace kestrune
