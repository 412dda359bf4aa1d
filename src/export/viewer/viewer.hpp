#pragma once

#include "export/geo_records.hpp"
#include "export/selections.hpp"
#include "export/survey_figures.hpp"
#include "channels/channel_alignment.hpp"
#include "channels/channel_discovery.hpp"
#include "imaging/tuning.hpp"
#include "imaging/water_column.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/grid.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The self-contained survey viewer folder: the page and its map library, and the data
// scripts that hand it the track, the ping sample, the detections, the mosaic and pass tiles
// and the swath strips as page globals, so that it works opened straight from the disk.
namespace kestrune {

inline constexpr const char* kViewerFolderName = "viewer";

// The track segment a pass layer belongs to, with the fields the viewer lists.
struct ViewerSegment {
    std::uint64_t index = 0; // counted from 1
    std::string kind;        // "pass" or "turn"
    std::string name;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    double length_m = 0.0;
    double heading_deg = 0.0;
    LonLat start{};
    LonLat end{};

    friend bool operator==(const ViewerSegment&, const ViewerSegment&) = default;
};

// One side of one segment drawn on its own, north up, with its Web Mercator place.
struct ViewerPassLayer {
    ViewerSegment segment;
    RgbaPicture picture;
    double west = 0.0; // Web Mercator metres of the picture's lower-left corner
    double south = 0.0;
    double cell = 0.0; // metres a pixel
    std::string side;  // "port" or "starboard"

    friend bool operator==(const ViewerPassLayer&, const ViewerPassLayer&) = default;
};

struct WebViewerRequest {
    const SonarLog& recording;
    std::filesystem::path folder; // the viewer folder, made with its parents
    std::string_view colormap;
    // The detection collection (the detections GeoJSON); none without detections.
    std::optional<nlohmann::json> detections = std::nullopt;
    std::span<const ChannelAlignment> alignments = {};
    SidescanPair pair = {};
    const ChannelDiscovery* discovery = nullptr; // none when discovery did not run
    const MosaicPicture* geographic = nullptr;   // none without a geographic mosaic
    std::span<const ViewerPassLayer> pass_layers = {};
    nlohmann::json survey_meta; // written unchanged as SURVEY_META
    const ImageTuning& tuning;
    // The geographic mosaic's tile pyramid when the KMZ writer cut it already.
    const std::vector<ArchiveEntry>* mosaic_pyramid = nullptr;
};

// The sonar layers a written viewer holds, for its product line.
struct ViewerContents {
    std::size_t mosaic_tiles = 0;
    std::size_t strips = 0;
    std::size_t pass_layers = 0;
};

// Writes the viewer folder: track.geojson, pings.geojson, the swath strips, data.js, the
// mosaic and pass tile scripts, segments.js, mosaic.js, the page and lib/. The folder is built
// under a hidden name beside its place and renamed into place whole (replacing an earlier
// viewer); on failure nothing of it is left. The first failure ends it with its message
// ("Failed to create viewer dir: ...", "Failed to write track.geojson", ...) and the system's
// cause.
Result<ViewerContents> write_web_viewer(const WebViewerRequest& request);

// The same files written straight into `folder`, which is made when missing; files written
// before a failure stay. write_web_viewer builds its hidden folder with it.
Result<ViewerContents> write_web_viewer_files(const WebViewerRequest& request,
                                              const std::filesystem::path& folder);

// "Survey viewer (offline-capable) · seamless mosaic · basemaps · measure · waypoints/GPX ·
// depth profile replay", naming the sonar layers the viewer really holds in place of the
// mosaic when it has none.
std::string viewer_product_details(const ViewerContents& contents);

// Adds the figures of the statistics panel to the survey meta (SURVEY_META), so that the viewer
// shows the report's numbers rather than working them out again from its ping sample.
void add_viewer_figures(nlohmann::json& meta, const SurveyFigures& figures);

// The text of data.js from its five values, each written compact for a page script.
std::string viewer_data_script(const GeoJsonFeatureCollection& track, const nlohmann::json& pings,
                               const nlohmann::json& strips, const nlohmann::json& detections,
                               const nlohmann::json& survey_meta);

} // namespace kestrune
