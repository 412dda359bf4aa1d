#include "pipeline/outputs/geographic_step.hpp"

#include "export/text_utils.hpp"
#include "pipeline/outputs/product_steps.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kBaseCellMetres = 0.2;
constexpr std::uint64_t kDefaultGridCap = 8192;
constexpr double kMetresPerDegree = 111320.0;

const StitchLayoutCandidate* candidate_with_id(const StitchLayoutProposal& proposal,
                                               std::string_view id) {
    const auto found = std::find_if(proposal.candidates.begin(), proposal.candidates.end(),
                                    [&](const StitchLayoutCandidate& c) { return c.id == id; });
    return found == proposal.candidates.end() ? nullptr : &*found;
}

} // namespace

double geographic_cell_size(std::span<const SonarPing> pings,
                            std::optional<std::uint64_t> max_grid_dim) {
    double min_lat = std::numeric_limits<double>::infinity();
    double max_lat = -std::numeric_limits<double>::infinity();
    double min_lon = std::numeric_limits<double>::infinity();
    double max_lon = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (const SonarPing& ping : pings) {
        if (ping.latitude == 0.0) {
            continue;
        }
        any = true;
        // NaN coordinates take no part in the extent (fmin/fmax skip them).
        min_lat = std::fmin(min_lat, ping.latitude);
        max_lat = std::fmax(max_lat, ping.latitude);
        min_lon = std::fmin(min_lon, ping.longitude);
        max_lon = std::fmax(max_lon, ping.longitude);
    }
    if (!any) {
        return kBaseCellMetres;
    }
    const double north_south = std::fabs(max_lat - min_lat) * kMetresPerDegree;
    const double east_west = std::fabs(max_lon - min_lon) * kMetresPerDegree *
                             std::cos(min_lat * std::numbers::pi / 180.0);
    const double extent = std::isnan(north_south) ? east_west : std::max(north_south, east_west);
    const double cap = static_cast<double>(max_grid_dim.value_or(kDefaultGridCap));
    if (extent / kBaseCellMetres > cap) {
        return extent / cap;
    }
    return kBaseCellMetres;
}

std::string geographic_stitch_mode(const std::optional<StitchLayoutProposal>& proposal,
                                   const std::optional<std::string>& requested_id,
                                   const SidescanPair& pair) {
    if (proposal) {
        const StitchLayoutCandidate* chosen =
            requested_id ? candidate_with_id(*proposal, *requested_id) : nullptr;
        if (chosen == nullptr) {
            chosen = candidate_with_id(*proposal, proposal->recommended_id);
        }
        if (chosen != nullptr) {
            return chosen->mode;
        }
    }
    return std::string(mosaic_layout_label(pair.starboard.has_value()));
}

void run_geographic_block(RunState& state) {
    const PipelineOptions& options = state.options();
    if (options.mosaic) {
        write_stitched_mosaics_step(state);
    }
    if (options.align_passes) {
        state.report("Aligning overlapping passes...", 72);
        align_passes_step(state);
    }
    if (options.segments && (options.kmz || options.web_viewer)) {
        state.report("Rendering pass layers...", 80);
        build_pass_layers_step(state);
    }
}

} // namespace kestrune
