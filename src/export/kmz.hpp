#pragma once

#include "channels/channel_alignment.hpp"
#include "channels/channel_discovery.hpp"
#include "export/selections.hpp"
#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/grid.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// track.kmz: the run's track.kml read back and extended with the sonar imagery (the tiled
// geographic mosaic, or swath strips without one), the depth folder switched off, the pass
// layers and an online nautical chart, packed with its pictures into one ZIP archive.
namespace kestrune {

// Host of the nautical chart display service the chart overlay asks for its pictures;
// written into the document, never fetched by the program.
inline constexpr std::string_view kNauticalChartHost = "https://gis.charttools.noaa.gov";

// One tile of the mosaic folder: its member name ("mosaic/L0_1024_0.png") and PNG bytes.
using MosaicTile = ArchiveEntry;

struct KmzMosaicFolder {
    std::string text; // the KML Folder, from "  <Folder>" to "  </Folder>" (no final line feed)
    std::vector<MosaicTile> tiles;
};

// The mosaic cropped to its opaque pixels as a pyramid of levels (each half the size of the
// one before, until one fits in 1024 x 1024), cut into 1024 x 1024 tiles with level-of-detail
// regions, finest level drawn on top. None when no pixel is opaque; a tile that cannot be
// encoded fails the whole folder.
Result<std::optional<KmzMosaicFolder>> write_kmz_mosaic_folder(const MosaicPicture& mosaic);

// A pass layer as the KMZ shows it: one side of one pass, its picture cropped to its content.
struct KmzPassLayer {
    std::string name;
    std::uint32_t number = 0; // the pass's segment index, counted from 1
    double length_m = 0.0;
    double heading_deg = 0.0;
    RgbaPicture picture; // north up
    double west = 0.0;   // Web Mercator metres of the picture's lower-left corner
    double south = 0.0;
    double cell = 0.0; // Web Mercator metres a pixel
    std::string side;  // "port" or "starboard"
};

struct TrackKmzRequest {
    std::filesystem::path kml_path; // the track.kml to read back
    std::filesystem::path kmz_path;
    const SonarLog& log;
    std::string_view colormap;
    std::span<const ChannelAlignment> alignments;
    SidescanPair pair;
    const ChannelDiscovery* discovery = nullptr; // none when discovery did not run
    const MosaicPicture* mosaic = nullptr;       // none without a geographic mosaic
    std::span<const KmzPassLayer> pass_layers;
    const ImageTuning& tuning;
    bool chart_overlay = false; // the online nautical chart under the sonar
};

// Writes track.kmz whole (under a temporary name first). Answers false, writing nothing, when
// there is nothing to overlay: no side-scan channel and no mosaic, too few positioned pings
// for strips without a mosaic, or no picture at all (neither mosaic tile, strip nor pass). Fails
// with "Failed to read KML for KMZ: <path>", with the mosaic folder's or a pass tile's encoding
// error, with the archive writer's error, or with "Failed to create KMZ: <path>".
Result<bool> write_track_kmz(const TrackKmzRequest& request);

// The ZIP archive of the members in the given order, each Deflate-compressed at the default
// level and dated 1980-01-01 00:00:00, written whole to `path`.
Status write_kmz_archive(const std::filesystem::path& path, std::span<const ArchiveEntry> members);

} // namespace kestrune
