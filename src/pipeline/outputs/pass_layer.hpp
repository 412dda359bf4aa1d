#pragma once

#include "export/picture.hpp"
#include "imaging/passes.hpp"

#include <string>

// One segment of the track (a pass or a turn) drawn on its own for one side-scan wing, as the
// KMZ and the web viewer show it: a cropped north-up picture with its Web Mercator place.
namespace kestrune {

struct PassLayer {
    TrackSegment segment; // kind, name, index, times, length, heading, start and end
    RgbaPicture picture;  // cropped to its non-empty pixels, north at the top
    double west = 0.0;    // Web Mercator metres of the crop's lower-left corner
    double south = 0.0;
    double cell = 0.0; // metres a pixel
    std::string side;  // "port" or "starboard"

    friend bool operator==(const PassLayer&, const PassLayer&) = default;
};

} // namespace kestrune
