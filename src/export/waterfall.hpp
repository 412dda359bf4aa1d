#pragma once

#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <span>

// One channel's pings as an 8-bit waterfall picture.
namespace kestrune {

// One row per ping (rows sample the pings evenly when there are more than `row_limit`), each
// drawn with power 0.7 through the channel's column gains and display levels. No pings: a
// 1 x 1 picture holding 0.
GrayPicture render_waterfall_image(std::span<const SonarPing* const> pings,
                                   std::uint32_t width_limit, std::uint32_t row_limit,
                                   const ImageTuning& tuning);

} // namespace kestrune
