#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <span>

// Sharpening of the ping samples before they are drawn.
namespace kestrune {

// Sharpens one ping's samples against their local mean: s + strength * (s - mean).
void detail_sharpen_row(std::span<std::uint16_t> samples, float strength);
// The same for many pings, spread over the worker pool.
void sharpen_ping_detail(std::span<SonarPing* const> pings, float strength);

} // namespace kestrune
