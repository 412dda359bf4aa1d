#pragma once

#include "raster/picture.hpp"

#include <string_view>

// The one entry through which runs and previews denoise an 8-bit grey picture before it is
// coloured.
namespace kestrune {

struct DenoisedImage {
    GrayPicture picture;
    float strength = 0.0F; // the threshold the denoiser reports for the picture
};

// The speckle filter with the threshold as its strength; a picture the filter refuses (under
// 32 pixels a side) goes through a row-wise local-statistics filter instead (strength 0.05);
// one of 15 pixels or fewer a side comes back unchanged (strength 0). Never fails. Writes
// "[curvelet] <label>: ..." lines to standard error.
DenoisedImage curvelet_denoise_image(GrayPicture picture, float threshold, std::string_view label);

} // namespace kestrune
