#pragma once

#include "channels/channel_discovery.hpp"
#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/grid.hpp"
#include "pipeline/outputs/run_state.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The geographic block of a run: the stitched mosaics, the pass alignment, the geographic
// mosaic on its Web Mercator grid with its intensity pictures, and the pass layers.
namespace kestrune {

// Runs the block (the caller made its progress report) and keeps the mosaic, its settings and
// its level curve in the state for the later map products.
void run_geographic_block(RunState& state);

// Metres a cell: 0.2, or coarser so that the survey's larger extent spans at most `cap`
// cells (the options' grid cap, else 8192). Pings at latitude 0 do not count.
double geographic_cell_size(std::span<const SonarPing> pings,
                            std::optional<std::uint64_t> max_grid_dim);

// The engine's nadir handling from the option text ("raw", "fill", else stitch); stitch
// whenever the water column was removed or filled.
NadirMode geographic_nadir_mode(std::string_view nadir_mode, const WaterColumnReport& report);

// The layout's mode ("butterfly", "single_wing"): the requested candidate's, else the
// recommended one's, else from whether the pair has a starboard wing.
std::string geographic_stitch_mode(const std::optional<StitchLayoutProposal>& proposal,
                                   const std::optional<std::string>& requested_id,
                                   const SidescanPair& pair);

// The settings of the run's geographic mosaic.
MosaicSettings geographic_mosaic_settings(const RunState& state);

// The grid as a grey RGBA picture, north up: a covered cell of mean m > 0 becomes grey
// round(255 m) (1..255) with full alpha; the grey levels go to `levels` when given.
RgbaPicture grid_grey_picture(const MosaicGrid& grid, std::vector<std::uint8_t>* levels);

} // namespace kestrune
