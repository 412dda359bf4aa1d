/*
 * Builds the possible stitch layouts for a log, ranks them and turns a chosen one into channel
 * alignments. propose_stitch_layouts collects a single-wing candidate, one butterfly per accepted
 * pair and the best-balanced discovery pair, in that order. Each gets its confidence from
 * score_layout_pair and its flips from decide_stitch_flip, so the flips are settled before anyone
 * picks a layout. find_stitch_layout later reads them back from the proposal by id and measures
 * nothing again.
 */
#include "channels/channel_discovery.hpp"
#include "channels/channel_discovery/common.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"

#include <algorithm>
#include <cstdio>
#include <fmt/format.h>
#include <set>

namespace kestrune {
namespace {

constexpr std::string_view kSingleWing = "single_wing";
constexpr std::string_view kButterfly = "butterfly";

// Walks the whole log on each call, so callers keep the result rather than asking per channel. A
// channel without pings has no entry, which detect_gt51_layout relies on when it tests for
// presence.
std::map<std::uint32_t, std::uint64_t> pings_per_channel(const SonarLog& log) {
    std::map<std::uint32_t, std::uint64_t> counts;
    for (const SonarPing& ping : log.pings) {
        counts[ping.channel_id] += 1;
    }
    return counts;
}

std::uint64_t count_of(const std::map<std::uint32_t, std::uint64_t>& counts, std::uint32_t id) {
    const auto found = counts.find(id);
    return found == counts.end() ? 0 : found->second;
}

// Hands the profile's gap to decide_stitch_flip as the skip, or 0 when there is no profile or the
// gap is below 10. No overrides are passed, so membership of the beam pair is the first thing that
// can settle the flip.
bool flip_for_wing(const SonarLog& log, const ChannelDiscovery& discovery, std::uint32_t channel,
                   bool is_port) {
    const ChannelProfile* profile = find_profile(discovery.profiles, channel);
    const std::uint64_t skip =
        profile != nullptr && profile->nadir_gap >= 10 ? profile->nadir_gap : 0;
    return decide_stitch_flip(log, channel, is_port, &discovery, {}, skip);
}

bool has_candidate(const std::vector<StitchLayoutCandidate>& candidates, std::string_view id) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [id](const StitchLayoutCandidate& c) { return c.id == id; });
}

// Pair order matters: the first channel is scored and flipped as port, the second as starboard.
// The caller must make sure the id is not already taken.
StitchLayoutCandidate butterfly(const SonarLog& log, const ChannelDiscovery& discovery,
                                ChannelPair pair, std::string id, std::string label, float prior) {
    LayoutScore score =
        score_layout_pair(log, discovery.profiles, pair.port, pair.starboard, kButterfly, prior);
    StitchLayoutCandidate candidate;
    candidate.id = std::move(id);
    candidate.label = std::move(label);
    candidate.confidence = score.confidence;
    candidate.mode = kButterfly;
    candidate.port_channel = pair.port;
    candidate.star_channel = pair.starboard;
    candidate.warnings = std::move(score.warnings);
    candidate.port_flip = flip_for_wing(log, discovery, pair.port, true);
    candidate.star_flip = flip_for_wing(log, discovery, pair.starboard, false);
    return candidate;
}

// Both channels need a profile that passes is_valid_wing. This is stricter than
// pick_discovery_pair, which lets a channel without a profile through.
bool pair_has_valid_wings(const ChannelDiscovery& discovery, ChannelPair pair) {
    const ChannelProfile* port = find_profile(discovery.profiles, pair.port);
    const ChannelProfile* star = find_profile(discovery.profiles, pair.starboard);
    return port != nullptr && star != nullptr && is_valid_wing(*port) && is_valid_wing(*star);
}

} // namespace

// Starts from the prior and takes off 0.12 for each channel whose profile confidence is below
// 0.72; a missing side or profile costs nothing. A butterfly is then averaged with its ping
// balance. For example, prior 0.82 with two strong channels of 900 and 1000 pings gives 0.41 +
// 0.45 = 0.86.
LayoutScore score_layout_pair(const SonarLog& log, std::span<const ChannelProfile> profiles,
                              std::optional<std::uint32_t> port,
                              std::optional<std::uint32_t> starboard, std::string_view mode,
                              float prior) {
    LayoutScore score;
    float conf = prior;
    for (const auto& side : {port, starboard}) {
        if (!side) {
            continue;
        }
        const ChannelProfile* profile = find_profile(profiles, *side);
        if (profile == nullptr) {
            continue;
        }
        if (profile->confidence < 0.72F) {
            score.warnings.push_back(
                fmt::format("ch{} classification {}%", *side,
                            fixed_text(static_cast<double>(100.0F * profile->confidence), 0)));
            conf -= 0.12F;
        }
    }
    if (mode == kButterfly && port && starboard) {
        const auto counts = pings_per_channel(log);
        const std::uint64_t a = count_of(counts, *port);
        const std::uint64_t b = count_of(counts, *starboard);
        // The floor of 1 avoids dividing by zero when neither channel has pings; the balance is
        // then 0.
        const float balance = static_cast<float>(std::min(a, b)) /
                              static_cast<float>(std::max<std::uint64_t>(std::max(a, b), 1));
        // Averaging comes after the profile deductions, so a weak channel costs a butterfly 0.06
        // in the end. The imbalance deduction below follows the averaging and counts in full: 300
        // against 1000 pings at prior 0.82 gives 0.56 - 0.1 = 0.46.
        conf = 0.5F * conf + 0.5F * balance;
        if (balance < 0.5F) {
            score.warnings.push_back(
                fmt::format("ping imbalance ch{}={} ch{}={}", *port, a, *starboard, b));
            conf -= 0.1F;
        }
    }
    score.confidence = std::clamp(conf, 0.05F, 0.99F);
    return score;
}

std::optional<std::uint32_t> detect_gt51_layout(const SonarLog& log,
                                                const ChannelDiscovery& discovery) {
    if (discovery.beam_pair) {
        return std::nullopt;
    }
    const auto counts = pings_per_channel(log);
    // The layout is recognised by channels 4 and 6 having pings while channel 5 has none, and only
    // when no beam pair was found.
    if (!counts.contains(4) || !counts.contains(6) || counts.contains(5)) {
        return std::nullopt;
    }
    const ChannelProfile* wing = nullptr;
    for (const ChannelProfile& profile : discovery.profiles) {
        // Picks the valid wing with the most pings, the later profile on a tie. It may be any
        // profiled channel, not just 4 or 6.
        if (is_valid_wing(profile) && (wing == nullptr || profile.pings >= wing->pings)) {
            wing = &profile;
        }
    }
    if (wing == nullptr) {
        return std::nullopt;
    }
    diagnostic_note(
        fmt::format("[channel-probe] GT51 export layout: single-wing ch{} + downscan nadir fill",
                    wing->channel_id));
    return wing->channel_id;
}

// Returns the pair whose two ping counts are closest in proportion, or nothing if no pair
// qualifies. The beam pair skips the wing check but must still meet the ping minimum.
std::optional<ChannelPair> pick_discovery_pair(const SonarLog& log,
                                               const ChannelDiscovery& discovery) {
    const auto counts = pings_per_channel(log);
    std::optional<ChannelPair> kept;
    std::uint64_t kept_balance = 0;
    for (const ChannelPair& pair : discovery.pairs) {
        if (pair != discovery.beam_pair) {
            const ChannelProfile* port = find_profile(discovery.profiles, pair.port);
            const ChannelProfile* star = find_profile(discovery.profiles, pair.starboard);
            if ((port != nullptr && !is_valid_wing(*port)) ||
                (star != nullptr && !is_valid_wing(*star))) {
                diagnostic_note(
                    fmt::format("[channel-probe] skip pair ch{}+ch{} (downscan / non-wing channel)",
                                pair.port, pair.starboard));
                continue;
            }
        }
        const std::uint64_t a = count_of(counts, pair.port);
        const std::uint64_t b = count_of(counts, pair.starboard);
        // Besides dropping thin channels, this keeps the divisor below from being zero.
        if (a < 200 || b < 200) {
            continue;
        }
        // Balance in thousandths by integer division: 450 and 600 pings give 750. The strict
        // comparison below keeps the earlier pair on a tie.
        const std::uint64_t balance = std::min(a, b) * 1000 / std::max(a, b);
        if (!kept || balance > kept_balance) {
            kept = pair;
            kept_balance = balance;
        }
    }
    if (kept) {
        diagnostic_note(
            fmt::format("[channel-probe] discovery pair ch{}=port ch{}=star (balance={})",
                        kept->port, kept->starboard, kept_balance));
    }
    return kept;
}

StitchLayoutProposal propose_stitch_layouts(const SonarLog& log,
                                            const ChannelDiscovery& discovery) {
    std::vector<StitchLayoutCandidate> candidates;
    if (const auto wing = detect_gt51_layout(log, discovery)) {
        LayoutScore score =
            score_layout_pair(log, discovery.profiles, *wing, std::nullopt, kSingleWing, 0.88F);
        StitchLayoutCandidate candidate;
        candidate.id = fmt::format("gt51_ch{}", *wing);
        candidate.label = fmt::format("GT51 single-wing ch{} + downscan nadir fill", *wing);
        candidate.confidence = score.confidence;
        candidate.mode = kSingleWing;
        // The lone wing is entered and flipped as port, and no starboard channel is set, so
        // find_stitch_layout yields one alignment for it.
        candidate.port_channel = *wing;
        candidate.warnings = std::move(score.warnings);
        candidate.port_flip = flip_for_wing(log, discovery, *wing, true);
        candidates.push_back(std::move(candidate));
    }
    for (const ChannelPair& pair : discovery.pairs) {
        if (pair != discovery.beam_pair && !pair_has_valid_wings(discovery, pair)) {
            continue;
        }
        std::string id = fmt::format("butterfly_ch{}_ch{}", pair.port, pair.starboard);
        // The id is made from the two channels in order, so a pair listed twice is proposed once.
        if (has_candidate(candidates, id)) {
            continue;
        }
        candidates.push_back(butterfly(
            log, discovery, pair, std::move(id),
            fmt::format("Butterfly port ch{} + star ch{}", pair.port, pair.starboard), 0.82F));
    }
    if (const auto pair = pick_discovery_pair(log, discovery)) {
        // The different prefix lets this sit beside a butterfly of the same two channels. Its
        // prior is 0.02 lower, which averaging halves, so it ranks 0.01 behind that twin.
        std::string id = fmt::format("discovery_ch{}_ch{}", pair->port, pair->starboard);
        if (!has_candidate(candidates, id)) {
            candidates.push_back(butterfly(
                log, discovery, *pair, std::move(id),
                fmt::format("Discovery pair ch{} + ch{}", pair->port, pair->starboard), 0.80F));
        }
    }
    // Stable sorting leaves equal confidences in the order they were added, which keeps the
    // recommendation repeatable.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& x, const auto& y) { return x.confidence > y.confidence; });

    StitchLayoutProposal proposal;
    if (!candidates.empty()) {
        const float best = candidates[0].confidence;
        const float second = candidates.size() > 1 ? candidates[1].confidence : 0.0F;
        proposal.recommended_id = candidates[0].id;
        proposal.auto_confidence = best;
        // Asks for confirmation below 0.65, or when the runner-up is within 0.12 and the best is
        // under 0.8. So 0.75 against 0.65 asks, 0.86 against 0.85 does not. A lone candidate is
        // compared with 0, so only the 0.65 limit matters to it.
        proposal.needs_confirmation = best < 0.65F || (best - second < 0.12F && best < 0.8F);
    }
    // The move has to come last, since the recommendation above is read from candidates.
    proposal.candidates = std::move(candidates);
    return proposal;
}

// An id that is absent or matches no candidate falls back to the recommended one. If that is not
// found either, as with an empty proposal, the choice comes back without channels or alignments.
StitchLayoutChoice find_stitch_layout(const StitchLayoutProposal& proposal,
                                      std::optional<std::string_view> id) {
    // The pointer refers into proposal.candidates, so it is used only within this call and the
    // chosen values are copied out.
    const auto with_id = [&](std::string_view wanted) -> const StitchLayoutCandidate* {
        const auto found =
            std::find_if(proposal.candidates.begin(), proposal.candidates.end(),
                         [wanted](const StitchLayoutCandidate& c) { return c.id == wanted; });
        return found == proposal.candidates.end() ? nullptr : &*found;
    };
    const StitchLayoutCandidate* chosen = id ? with_id(*id) : nullptr;
    if (chosen == nullptr) {
        chosen = with_id(proposal.recommended_id);
    }
    StitchLayoutChoice choice;
    if (chosen == nullptr) {
        return choice;
    }
    choice.port_channel = chosen->port_channel;
    choice.star_channel = chosen->star_channel;
    if (chosen->port_channel) {
        choice.alignments.push_back(
            {*chosen->port_channel, "port_sidescan", "", chosen->port_flip, false});
    }
    if (chosen->star_channel) {
        choice.alignments.push_back(
            {*chosen->star_channel, "starboard_sidescan", "", chosen->star_flip, false});
    }
    return choice;
}

} // namespace kestrune
