/*
 * Settles which two channels are stitched, with which alignments, and what the run plans for the
 * water column. decide_stitch_layout comes first: it takes the probe's pair, or runs discovery,
 * proposal and choice in turn. Its LayoutDecision then goes into plan_run_water_column, which
 * reads the pair and, where discovery ran, the channel profiles. When the choice is left to the
 * user, the decision comes back flagged as pending, without a picked layout.
 */
#include "pipeline/outputs/layout_step.hpp"

#include "export/channel_probe.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kestrune {
namespace {

// With these four off, decide_stitch_layout leaves discovery and proposal empty, so code that
// reads them must test them first.
bool wants_layout(const PipelineOptions& options) {
    return options.mosaic || options.kmz || options.web_viewer || options.video;
}

} // namespace

bool layout_choice_needed(const StitchLayoutProposal& proposal) {
    return proposal.needs_confirmation && !proposal.candidates.empty();
}

std::string layout_confirmation_line(const StitchLayoutProposal& proposal) {
    return fmt::format("[layout] confirmation required (confidence={}, recommended={}) \u2014 "
                       "pass --auto-layout or --stitch-layout <id>",
                       fixed_text(proposal.auto_confidence, 2), proposal.recommended_id);
}

std::vector<ChannelAlignment> merge_alignments(std::span<const ChannelAlignment> overrides,
                                               std::span<const ChannelAlignment> layout) {
    std::vector<ChannelAlignment> merged(overrides.begin(), overrides.end());
    for (const ChannelAlignment& entry : layout) {
        // The search covers the growing list, so a layout entry is also dropped when an earlier
        // layout entry names its channel: an override for 4 merged with layout entries 4, 5, 5
        // gives the override and the first 5. Repeated overrides stay as they are.
        const bool named =
            std::any_of(merged.begin(), merged.end(), [&](const ChannelAlignment& a) {
                return a.channel_id == entry.channel_id;
            });
        if (!named) {
            merged.push_back(entry);
        }
    }
    return merged;
}

LayoutDecision decide_stitch_layout(const SonarLog& working, const PipelineOptions& options) {
    LayoutDecision decision;
    if (!wants_layout(options)) {
        decision.pair = probe_channel_pair(working);
        decision.alignments = options.channel_alignments;
        decision.pair_from_probe = true;
        return decision;
    }
    ChannelDiscovery discovery = discover_channels(working);
    StitchLayoutProposal proposal = propose_stitch_layouts(working, discovery);
    // Stays default-made while confirmation is pending, so the pair and the merge below then work
    // from an unpicked choice.
    StitchLayoutChoice choice;
    const std::optional<std::string>& id = options.stitch_layout_id;
    if (!id) {
        // Without a candidate the user has nothing to choose: the run goes on as recommended.
        if (layout_choice_needed(proposal)) {
            diagnostic_note(layout_confirmation_line(proposal));
            decision.confirmation_pending = true;
        } else {
            choice = find_stitch_layout(proposal, std::nullopt);
        }
    } else if (*id == "recommended" || *id == "auto") {
        // Naming a layout, by these two words as well as by id, bypasses the confirmation test
        // even if the proposal asks for it.
        choice = find_stitch_layout(proposal, proposal.recommended_id);
    } else {
        choice = find_stitch_layout(proposal, *id);
    }
    decision.pair = SidescanPair{choice.port_channel, choice.star_channel};
    decision.alignments = merge_alignments(options.channel_alignments, choice.alignments);
    // Moved last, because the proposal is built from the discovery and the choice is looked up in
    // the proposal.
    decision.discovery = std::move(discovery);
    decision.proposal = std::move(proposal);
    return decision;
}

WaterColumn requested_water_column(const PipelineOptions& options) {
    const WaterColumn chosen = options.tuning.water_column;
    if (chosen == WaterColumn::keep && options.remove_water_column) {
        return WaterColumn::remove;
    }
    return chosen;
}

WaterColumnReport plan_run_water_column(const SonarLog& working, const PipelineOptions& options,
                                        const LayoutDecision& layout) {
    const WaterColumn requested = requested_water_column(options);
    // Without discovery this stays unset instead of becoming an empty span, which keeps "not
    // measured" apart from "no channels". The span borrows from the caller's layout.
    std::optional<std::span<const ChannelProfile>> profiles;
    if (layout.discovery) {
        profiles = std::span<const ChannelProfile>(layout.discovery->profiles);
    }
    WaterColumnReport report = plan_water_column(working, profiles, layout.pair, requested);
    if (report.requested != WaterColumn::keep) {
        diagnostic_note("[water-column] " + water_column_summary(report));
    }
    return report;
}

} // namespace kestrune
