#pragma once

#include "garmin/channel_discovery.hpp"
#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/outputs/run_state.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The geographic block of a run: the stitched mosaics, the pass alignment, the geographic
// mosaic on its Web Mercator grid with its intensity pictures, and the pass layers.
namespace kestrune {

// Runs the block (the caller made its progress report) and keeps the mosaic for the later
// map products.
void run_geographic_block(RunState& state);

// Metres a cell: 0.2, or coarser so that the survey's larger extent spans at most `cap`
// cells (the options' grid cap, else 8192). Pings at latitude 0 do not count.
double geographic_cell_size(std::span<const SonarPing> pings,
                            std::optional<std::uint64_t> max_grid_dim);

// The layout's mode ("butterfly", "single_wing"): the requested candidate's, else the
// recommended one's, else from whether the pair has a starboard wing.
std::string geographic_stitch_mode(const std::optional<StitchLayoutProposal>& proposal,
                                   const std::optional<std::string>& requested_id,
                                   const SidescanPair& pair);

} // namespace kestrune
