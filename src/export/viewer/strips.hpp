#pragma once

#include "export/geo_records.hpp"
#include "export/selections.hpp"
#include "export/viewer/viewer.hpp"
#include "model/error.hpp"
#include "raster/picture.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

// The swath strips of the viewer: one picture a straight run of the track, draped between
// the swath edges at the run's ends.
namespace kestrune {

inline constexpr std::size_t kMinStripPings = 4;

// The positioned pings of the pair's two channels; the reference side leads the runs.
struct StripSides {
    PingRefs port;
    PingRefs starboard;
    bool port_leads = false; // the port side has more pings (starboard on a tie)

    const PingRefs& reference() const { return port_leads ? port : starboard; }
    const PingRefs& other() const { return port_leads ? starboard : port; }
};

StripSides viewer_strip_sides(const SonarLog& log, const SidescanPair& pair);

struct ViewerStrip {
    std::uint32_t run = 0; // the run's number, from 0
    RgbaPicture picture;   // the run's first ping in the top row
    // Port edge at the last ping, starboard edge at the last, starboard at the first, port at
    // the first: the picture's top left, top right, bottom right, bottom left once written.
    std::array<LonLat, 4> corners{};
};

// The strip pictures of the request's side-scan pair: none without a pair or with fewer than
// four positioned reference pings.
std::vector<ViewerStrip> viewer_strip_pictures(const WebViewerRequest& request);

// Writes each strip turned upside down (first ping at the bottom) as lossless WebP, else PNG,
// into <viewer>/sonar/ with sonar/strips.js, and returns the SONAR_OVERLAYS list. A strip that
// encodes in neither form is left out; a picture file or the script that cannot be written is
// passed over. Nothing, and no folder, for no strip; fails with "create viewer sonar dir".
Result<nlohmann::json> write_viewer_strips(const std::filesystem::path& viewer_folder,
                                           std::span<const ViewerStrip> strips);

} // namespace kestrune
