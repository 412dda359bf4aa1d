#pragma once

#include "channels/channel_discovery.hpp"
#include "imaging/intensity.hpp"
#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/grid.hpp"
#include "mosaic/splat.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Floor 6, the map: the geographic grid, registration, strip alignment, the tile-pair check.
// The geographic mosaic engine: the side-scan pings of one recording spread over a north-up
// Web Mercator grid.
namespace kestrune {

// A finished build: the grid, read-only from now on, and the lines that describe the build.
struct MosaicBuild {
    std::shared_ptr<const MosaicGrid> grid;
    std::vector<std::string> notes;
};

// The image context of the run or preview a build serves: the tuning (with its wide-levels
// switch and ground-range percentage) and the request's display-level log.
struct MosaicImageContext {
    const ImageTuning& tuning;
    ChannelLevelLog& levels;
    CorrectedPingCache* corrected = nullptr; // the log's kept gain-corrected copies, if any
};

// One build with a cache of its own.
MosaicBuild build_combined_mosaic(const SonarLog& log, const ChannelDiscovery& discovery,
                                  const MosaicSettings& settings, MosaicImageContext image);

// One build whose channel rows come from (and go into) the caller's cache, shared by builds
// of the same recording and image context. Writes no swath trace.
MosaicBuild build_mosaic_grid(const SonarLog& log, const ChannelDiscovery& discovery,
                              const MosaicSettings& settings, MosaicImageContext image,
                              RowCache& cache);

// The size and cell of the grid that a build with these settings makes, found without
// building it (the cell is larger than asked when the grid would exceed the engine's cap).
struct MosaicGridPlan {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double cell = 0.0;

    friend bool operator==(const MosaicGridPlan&, const MosaicGridPlan&) = default;
};
MosaicGridPlan plan_mosaic_grid(const SonarLog& log, const ChannelDiscovery& discovery,
                                const MosaicSettings& settings);

// What the projection of every channel of one build shares.
struct MosaicProjection {
    const SonarLog& log;
    const ChannelDiscovery& discovery;
    RowCache& cache;
    const MosaicSettings& settings;
    MosaicImageContext image;
    double spacing_m = 0.01; // the build's sample spacing
    MosaicGrid& grid;
    double wing_offset_m = 0.0;
};

// The pings of one channel that a wing or the centre fill draws, in file order: positioned,
// with samples, and for a recording whose two wings share one channel id, only the pings of
// the arm being drawn.
std::vector<const SonarPing*> projected_channel_pings(const SonarLog& log,
                                                      const ChannelDiscovery& discovery,
                                                      std::uint32_t channel_id, SwathSide side);

// One byte a ping, 1 for pings recorded while the boat stood still or turned on the spot;
// all 0 when that would leave out more than 60 % of them. Prints what it did.
std::vector<std::uint8_t> stationary_mask(std::span<const SonarPing* const> pings);

// Neighbouring pings further apart than this leave a gap: the ground between them is unknown.
inline constexpr std::uint64_t kMosaicPairGapMs = 2000;

// Adds one channel's pings to the grid, every pair of neighbouring pings up to
// kMosaicPairGapMs apart.
void project_channel(const MosaicProjection& projection, std::uint32_t channel_id, SwathSide side);

// Copies of the pings of one channel, file order.
std::vector<SonarPing> pings_for_channel(const SonarLog& log, std::uint32_t channel_id);

} // namespace kestrune
