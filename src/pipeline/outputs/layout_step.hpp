#pragma once

#include "channels/channel_alignment.hpp"
#include "channels/channel_discovery.hpp"
#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/presets.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

// Which channels form the wings of a run, with which per-channel settings, and what the run
// can do about the water column.
namespace kestrune {

struct LayoutDecision {
    std::optional<ChannelDiscovery> discovery;
    std::optional<StitchLayoutProposal> proposal;
    SidescanPair pair;
    std::vector<ChannelAlignment> alignments; // the user's overrides first, then the layout's
    bool confirmation_pending = false;        // the layout needs the user's choice
    bool pair_from_probe = false;
};

// Discovery and the layout proposal when a map or video product is on (mosaic, kmz,
// webViewer, video), else the channel probe's pair. Notes the "[layout] confirmation
// required" line when the proposal needs the user's choice and the options name no layout.
LayoutDecision decide_stitch_layout(const SonarLog& working, const PipelineOptions& options);

// Whether the proposal waits for the user: it needs confirmation and offers a candidate.
bool layout_choice_needed(const StitchLayoutProposal& proposal);

// "[layout] confirmation required (confidence=0.42, recommended=pair_4_5) — pass ..."
std::string layout_confirmation_line(const StitchLayoutProposal& proposal);

// The user's overrides in their order, then each layout entry for a channel they do not name.
std::vector<ChannelAlignment> merge_alignments(std::span<const ChannelAlignment> overrides,
                                               std::span<const ChannelAlignment> layout);

// The requested water-column handling: the tuning's choice, except that "keep" together with
// removeWaterColumn asks for "remove".
WaterColumn requested_water_column(const PipelineOptions& options);

// The run's water-column plan; notes "[water-column] <summary>" unless "keep" was requested.
WaterColumnReport plan_run_water_column(const SonarLog& working, const PipelineOptions& options,
                                        const LayoutDecision& layout);

} // namespace kestrune
