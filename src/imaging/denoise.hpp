#pragma once

#include "raster/picture.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The one entry through which runs and previews denoise an 8-bit grey picture before it is
// coloured, and the process-wide diagnostic record of what it did.
namespace kestrune {

struct DenoisedImage {
    GrayPicture picture;
    float strength = 0.0F; // the threshold the denoiser reports for the picture
};

// The speckle filter with the threshold as its strength; a picture the filter refuses (under
// 32 pixels a side) goes through a row-wise local-statistics filter instead (strength 0.05);
// one of 15 pixels or fewer a side comes back unchanged (strength 0). Never fails. Writes
// "[curvelet] <label>: ..." lines to standard error and records every call.
DenoisedImage curvelet_denoise_image(GrayPicture picture, float threshold, std::string_view label);

struct DenoiseStat {
    std::string label;
    std::string note;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t scales = 0;
    float threshold = 0.0F;
    float strength = 0.0F;
    std::uint64_t elapsed_ms = 0;

    friend bool operator==(const DenoiseStat&, const DenoiseStat&) = default;
};

// Appends to the process-wide denoise record; when it holds 200 entries the oldest 100 are
// dropped first.
void record_denoise_stat(DenoiseStat stat);
// The records held now, oldest first.
std::vector<DenoiseStat> denoise_stats();

} // namespace kestrune
