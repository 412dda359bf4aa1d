#pragma once

#include "imaging/intensity.hpp"

#include <cstdint>
#include <span>
#include <string>

// The sidecar record of an intensity picture: how its grey levels encode intensity and the
// display points that reproduce the classic look, and the scale of the geographic mosaic.
namespace kestrune {

struct IntensityScale {
    float encode_gamma = 0.0F; // level g stands for (g / 255) ^ (1 / encode_gamma)
    float low = 0.0F;          // intensity of level 0
    float high = 0.0F;         // intensity of level 255
    float classic_black = 0.0F;
    float classic_white = 0.0F;
    float classic_gamma = 0.0F;
    float p995 = 0.0F; // intensity below which 99.5 % of the covered pixels lie
    float top_share_classic = 0.0F;
    float top_share_default = 0.0F;
    bool equalized = false; // the classic look also equalises the histogram

    friend bool operator==(const IntensityScale&, const IntensityScale&) = default;
};

// The record as one compact JSON object in member order (floats in their own shortest form,
// null when not finite).
std::string write_intensity_scale_json(const IntensityScale& scale);

// The scale of the mosaic's grey picture: black and white points from the display levels the
// channels were drawn with (first plain entry against last mosaic entry, per role), and the
// statistics of the covered cells' grey levels (0 is never counted).
IntensityScale plan_mosaic_enhancement(std::span<const RoleLevels> levels,
                                       std::span<const std::uint8_t> grey_levels);

} // namespace kestrune
