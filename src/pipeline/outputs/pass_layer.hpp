#pragma once

#include "imaging/passes.hpp"
#include "mosaic/grid.hpp"

#include <string>

// One segment of the track (a pass or a turn) drawn on its own for one side-scan wing, as the
// KMZ and the web viewer show it.
namespace kestrune {

struct PassLayer {
    TrackSegment segment; // kind, name, index, times, length, heading, start and end
    // Cropped to its non-empty pixels, north at the top; min_x and min_y are the crop's west
    // and south edges in Web Mercator metres, cell the layer grid's metres a pixel.
    MosaicPicture picture;
    std::string side; // "port" or "starboard"

    friend bool operator==(const PassLayer&, const PassLayer&) = default;
};

} // namespace kestrune
