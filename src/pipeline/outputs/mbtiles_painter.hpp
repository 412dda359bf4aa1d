#pragma once

#include "channels/channel_alignment.hpp"
#include "channels/channel_discovery.hpp"
#include "export/mbtiles.hpp"
#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"
#include "raster/palettes.hpp"
#include "raster/picture.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    // The geographic mosaic places this row's ping too: it has a positioned neighbour with
    // samples at most kMosaicPairGapMs away.
    bool paired = true;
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

inline constexpr std::string_view kNoPositionedPingSkip =
    "Skipped — no positioned side-scan ping to place";
inline constexpr std::string_view kNoSonarPixelSkip = "Skipped — no sonar pixel landed on the map";
inline constexpr std::string_view kNoPingPairSkip =
    "Skipped — no two positioned side-scan pings within 2 s of each other to place";

// Whether any sonar lands on the run's maps, decided once for all of them (the geographic
// mosaic and its pictures, the KMZ and viewer mosaic layers, the MBTiles tiles) so that their
// lines agree: a pixel lands where a row value is above 0, the level the tiles leave
// transparent, on a row the geographic mosaic places as well (a paired one). Pings recorded
// empty or all zero render rows of 0 only; a lone ping, or pings more than 2 s apart, cover
// no known stretch of ground, and the mosaic leaves them out.
struct SonarMapRows {
    std::shared_ptr<const MbtilesSwath> swath; // null when there is no row
    std::optional<std::string_view> skip;      // the "Skipped — ..." line of every map product
};
SonarMapRows sonar_map_rows(const MbtilesRowInputs& inputs);

// One wing of a ping picture.
struct WingRows {
    std::span<const SonarPing* const> pings;
    std::span<const std::uint64_t> starts; // per ping; a missing entry counts as 0
    std::span<const float> gains;
    float black = 0.0F;
    float white = 1.0F;
    float level_scale = 1.0F; // the wing's gain on both display levels
    bool mirror = false;      // reverse each rendered row
};

// Rows first_row .. first_row + count - 1 of a k-row two-wing picture of `width` pixels: the
// port wing in pixels 0 .. half - 1, the starboard wing in half .. width - 1, each row drawn
// from the ping at floor(r * pings / max(k, 1)) of its wing; a wing without pings stays black.
std::vector<std::vector<std::uint8_t>>
combine_wing_rows(std::uint64_t first_row, std::uint64_t count, std::uint64_t total_rows,
                  const WingRows& port, const WingRows& starboard, std::uint32_t half,
                  std::uint32_t width, const ImageTuning& tuning);

// One row per ping of a one-wing picture, from the ping at `first` on (the start offsets are
// indexed from there too), with the levels as given.
std::vector<std::vector<std::uint8_t>>
channel_ping_rows(std::span<const SonarPing* const> pings, std::size_t first,
                  std::span<const std::uint64_t> starts, std::uint32_t width, float black,
                  float white, std::span<const float> gains, const ImageTuning& tuning);

} // namespace kestrune
