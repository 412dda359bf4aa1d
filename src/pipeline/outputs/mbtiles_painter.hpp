#pragma once

#include "export/mbtiles.hpp"
#include "garmin/channel_alignment.hpp"
#include "garmin/channel_discovery.hpp"
#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"
#include "raster/palettes.hpp"
#include "raster/picture.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The tile painter of the MBTiles step: every fixed ping's row drawn across the track at the
// ping's position and course, straight into the tiles of each zoom.
namespace kestrune {

// One row as the painter draws it: the samples run from the left of the track (index 0) to
// its right, the row's middle on the ping's position.
struct SwathRow {
    double latitude = 0.0;
    double longitude = 0.0;
    double course_rad = 0.0; // 0 = north, clockwise
    std::vector<std::uint8_t> values;
};

// The rows of a run with what the painter needs to place and colour them.
struct MbtilesSwath {
    std::vector<SwathRow> rows;
    double half_width_m = 0.0; // samples lie half_width_m / 128 metres apart
    std::array<Rgb, 256> colours{};
    std::vector<std::size_t> by_longitude; // row indices in ascending longitude
};

MbtilesSwath make_mbtiles_swath(std::vector<SwathRow> rows, double half_width_m,
                                std::string_view colormap);

// Paints the rows within reach of the tile into a transparent 256 x 256 picture, in row order;
// a sample keeps a pixel only when it is brighter than the pixel's mean colour. True when any
// pixel was written.
bool paint_mbtiles_tile(const MbtilesSwath& swath, const TileAddress& tile, RgbaPicture& picture);

// Course from each ping to the next in degree differences (radians, atan2 of longitude over
// latitude); the last ping keeps its predecessor's, a lone ping 0.
std::vector<double> track_headings(std::span<const SonarPing* const> pings);

// Five times the upper median of the pings' positive sounder depths (5 m without any),
// limited to 10..200 m.
double mbtiles_half_width(std::span<const SonarPing* const> pings);

// What the rows are drawn from.
struct MbtilesRowInputs {
    const SonarLog& working;
    const SidescanPair& pair;
    const WaterColumnReport& water_column;
    const ChannelDiscovery* discovery; // may be null
    std::span<const ChannelAlignment> alignments;
    const ImageTuning& image;
    std::string_view colormap;
};

// The rows of a run: both wings of the pair side by side (256 samples) when each has pings,
// else the port channel's or the busiest side-scan channel's rows (128 samples); one row per
// ping of that channel with a fix. None when there is no such ping.
std::optional<MbtilesSwath> mbtiles_swath(const MbtilesRowInputs& inputs);

} // namespace kestrune
