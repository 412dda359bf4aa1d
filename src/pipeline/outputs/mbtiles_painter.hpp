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

// One row as the painter draws it: with both wings the samples run from the left of the track
// (index 0) to its right, the row's middle on the ping's position; a single wing's samples run
// from the track outwards on the wing's side.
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
    int side = 0; // 0 both wings about the track, -1 a port wing only, +1 a starboard wing only
    std::array<Rgb, 256> colours{};
    std::vector<std::size_t> by_longitude; // row indices in ascending longitude
};

MbtilesSwath make_mbtiles_swath(std::vector<SwathRow> rows, double half_width_m,
                                std::string_view colormap, int side = 0);

// Paints the rows within reach of the tile into a transparent 256 x 256 picture, in row order;
// a sample keeps a pixel only when it is brighter than the pixel's mean colour. True when any
// pixel was written.
bool paint_mbtiles_tile(const MbtilesSwath& swath, const TileAddress& tile, RgbaPicture& picture);

// Course over the ground from each ping to the next (radians clockwise from north, the
// longitude difference scaled by the cosine of the latitude); the last ping keeps its
// predecessor's, a lone ping 0.
std::vector<double> track_headings(std::span<const SonarPing* const> pings);

// The ground half-width of the pings' swath as the KMZ strips measure it: the upper median of
// each ping's ground range past its smoothed echo onset, 10..300 m (30 m without pings).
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
// ping of that channel with a fix. None when there is no such ping, or when the only channel
// left looks down: a down-looking sounder has no swath to either side of the track.
std::optional<MbtilesSwath> mbtiles_swath(const MbtilesRowInputs& inputs);

} // namespace kestrune
