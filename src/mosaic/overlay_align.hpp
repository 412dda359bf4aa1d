#pragma once

#include "raster/picture.hpp"

#include <cstdint>

// Fitting consecutive swath strips (RGB pictures whose rows run along the track) to each other
// at their common edge, and blanking mostly black rows.
namespace kestrune {

struct StripOverlapParams {
    double min_correlation = 0.22;   // lowest best correlation at which the strip is resampled
    std::int32_t overlap_rows = 48;  // rows compared at the common edge
    std::int32_t search_radius = 40; // largest offset searched, rows
    std::int32_t blend_rows = 10;    // rows cross-faded
};

// The along-track offset of the next strip's first rows against the previous strip's last
// rows, by normalised cross-correlation of their luma, refined to a fraction of a row.
struct StripOffset {
    double correlation = 0.0; // best correlation; minus infinity when none was defined
    float offset_rows = 0.0F; // head row f + offset matches tail row f
};
StripOffset strip_overlap_offset(const RgbPicture& previous, const RgbPicture& next,
                                 const StripOverlapParams& params);

// Fits `next` to `previous` in place: resampled by the offset when the correlation is good
// enough, its brightness over the overlap matched to the previous strip, and its first rows
// cross-faded into the previous strip's last rows. Pictures of different widths, or a previous
// picture of width 0, are left alone.
void align_strip_overlap(const RgbPicture& previous, RgbPicture& next,
                         const StripOverlapParams& params);

// A copy in which every row with more than 30 % near-black pixels (luma below 5) is black.
RgbPicture blank_dark_rows(const RgbPicture& picture);

} // namespace kestrune
