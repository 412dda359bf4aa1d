#pragma once

#include "channels/channel_discovery.hpp"
#include "imaging/passes.hpp"
#include "model/sonar_log.hpp"
#include "model/trace_switches.hpp"
#include "mosaic/engine.hpp"
#include "mosaic/grid.hpp"
#include "mosaic/registration/pass_raster.hpp"
#include "mosaic/registration/report.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

// Registration of overlapping passes: each pass is rasterised alone into a common pixel frame,
// filtered to its sea-floor texture, every overlapping pair is measured, and the pair offsets
// are solved for one east/north correction per pass.
namespace kestrune {

// The trace switches of one call.
struct AlignSwitches {
    double fine_m = 0.5;           // KESTRUNE_ALIGN_FINE: fine radius of the band-pass filter
    double coarse_m = 6.0;         // KESTRUNE_ALIGN_COARSE: coarse radius
    bool single_band_pass = false; // KESTRUNE_ALIGN_SIGNED
    bool debug = false;            // KESTRUNE_ALIGN_DEBUG
    std::optional<std::filesystem::path> dump_folder; // KESTRUNE_ALIGN_DUMP

    friend bool operator==(const AlignSwitches&, const AlignSwitches&) = default;
};

// A switch's metres: the whole value as a floating-point number (a leading "+" allowed), else
// the fallback.
double parse_align_metres(const char* value, double fallback);
// The registration's part of the process's trace switches.
AlignSwitches align_switches(const TraceSwitches& trace);

// The fine and coarse radii of the band-pass filter in pixels: at least 1 and 6.
std::pair<std::int64_t, std::int64_t> band_pass_radii(const AlignSwitches& switches,
                                                      double pixels_per_metre);

// The cell of the pass grids: the settings' cell, enlarged until every pass grid is at most
// 3000 cells on its longer side (found from the grids' plans, before any is built).
double registration_cell_size(const SonarLog& log, const ChannelDiscovery& discovery,
                              const MosaicSettings& settings, std::span<const TrackSegment> passes);

// The pass raster of one pass grid: its covered box, north up, placed in the common frame of
// the reference grid (the first pass grid with a covered cell, which becomes the reference
// when none is set yet). A grid without covered cells gives a 1 x 1 raster of 0 at (0, 0).
struct RasterReference {
    double min_x = 0.0;
    double top_y = 0.0;
};
PassRaster grid_pass_raster(const MosaicGrid& grid, std::optional<RasterReference>& reference);

// Nothing for fewer than 2 or more than 60 passes, or when no pair of passes overlaps enough.
// Diagnostics go to the diagnostics sink under the debug switch; pass rasters are written only
// under the dump switch, for a build with an output folder.
std::optional<PassAlignmentReport>
align_passes(const SonarLog& log, const ChannelDiscovery& discovery, const MosaicSettings& settings,
             std::span<const TrackSegment> segments, MosaicImageContext image);
std::optional<PassAlignmentReport>
align_passes_with(const SonarLog& log, const ChannelDiscovery& discovery,
                  const MosaicSettings& settings, std::span<const TrackSegment> segments,
                  MosaicImageContext image, const AlignSwitches& switches);

} // namespace kestrune
