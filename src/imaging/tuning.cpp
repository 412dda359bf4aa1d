/*
 * Bounds requested output settings, applies brightness, contrast and gamma to a tone, and takes
 * black and white levels from the recorded sidescan samples. capture_image_tuning clamps a request
 * and copies its image part, but leaves the recorded levels alone; set_recorded_gain_levels fills
 * those from the log in a separate call. That call relies on SidescanChannels to pick the pings,
 * and recorded_levels_set tells whether usable levels were found.
 */
#include "imaging/tuning.hpp"

#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr float kNoDepthAtOrBelowM = 0.3F;
constexpr float kDefaultSpacingM = 0.01F;
constexpr std::size_t kMinimumRowOfUnlistedSidescan = 256;
constexpr std::uint64_t kMinimumRecordedLevelSamples = 100;

float finite_or(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

// Finiteness is checked first because clamp would let NaN through. An infinite value therefore
// gets the fallback, not the nearer limit.
float limited(float value, float fallback, float lo, float hi) {
    return std::clamp(finite_or(value, fallback), lo, hi);
}

// The sample at index `rank` of the ascending order of every counted sample.
float histogram_rank(const std::vector<std::uint64_t>& counts, std::uint64_t rank) {
    std::uint64_t seen = 0;
    for (std::size_t value = 0; value < counts.size(); ++value) {
        seen += counts[value];
        // Ranks start at 0: with two samples of value 0 and three of value 1, rank 1 gives 0 and
        // rank 2 gives 1.
        if (seen > rank) {
            return static_cast<float>(value);
        }
    }
    // Reached only when the rank is not below the number of counted samples.
    return static_cast<float>(counts.size() - 1);
}

} // namespace

std::string_view water_column_text(WaterColumn mode) {
    switch (mode) {
    case WaterColumn::keep:
        return "keep";
    case WaterColumn::remove:
        return "remove";
    case WaterColumn::downscanFill:
        return "downscanFill";
    }
    return "keep";
}

std::optional<WaterColumn> parse_water_column(std::string_view text) {
    if (text == "keep") {
        return WaterColumn::keep;
    }
    if (text == "remove") {
        return WaterColumn::remove;
    }
    if (text == "downscanFill") {
        return WaterColumn::downscanFill;
    }
    return std::nullopt;
}

float apply_tone(float t, const ImageTuning& tuning) {
    // Neutral settings return t untouched, even outside 0 to 1; any other setting clamps it.
    if (tuning.brightness == 0.0F && tuning.contrast == 0.0F && tuning.gamma == 1.0F) {
        return t;
    }
    // Contrast pivots on mid-grey, then brightness shifts: t 0.75 with contrast 0.5 and brightness
    // 0.1 gives 0.375 + 0.6 = 0.975. The clamp also keeps the base of the power below from being
    // negative.
    const float u =
        std::clamp((t - 0.5F) * (1.0F + tuning.contrast) + 0.5F + tuning.brightness, 0.0F, 1.0F);
    // A gamma above 1 brightens: 0.25 at gamma 2 becomes 0.5. Gamma must not be 0, which
    // clamp_output_tuning ensures for captured settings.
    return tuning.gamma != 1.0F ? std::pow(u, 1.0F / tuning.gamma) : u;
}

ImageTuning without_tone(ImageTuning tuning) {
    tuning.brightness = 0.0F;
    tuning.contrast = 0.0F;
    tuning.gamma = 1.0F;
    return tuning;
}

// Starts from a copy, so fields without a limit pass through unchanged. A non-finite equalize
// falls back to 1, full strength, where most others fall back to 0.
OutputTuning clamp_output_tuning(const OutputTuning& tuning) {
    OutputTuning out = tuning;
    out.range_flatten = limited(tuning.range_flatten, 0.0F, 0.0F, 1.0F);
    out.brightness = limited(tuning.brightness, 0.0F, -1.0F, 1.0F);
    out.contrast = limited(tuning.contrast, 0.0F, -1.0F, 1.0F);
    out.gamma = limited(tuning.gamma, 1.0F, 0.3F, 3.0F);
    out.equalize = limited(tuning.equalize, 1.0F, 0.0F, 1.0F);
    out.centre_trim = limited(tuning.centre_trim, 0.0F, 0.0F, 1.5F);
    out.detail = limited(tuning.detail, 0.0F, 0.0F, 1.0F);
    return out;
}

ImageTuning capture_image_tuning(const OutputTuning& tuning) {
    const OutputTuning clamped = clamp_output_tuning(tuning);
    ImageTuning out;
    out.brightness = clamped.brightness;
    out.contrast = clamped.contrast;
    out.gamma = clamped.gamma;
    out.equalize = clamped.equalize;
    out.centre_trim = clamped.centre_trim;
    out.recorded_gain = clamped.recorded_gain;
    return out;
}

bool is_sidescan_channel(const SonarLog& log, const SonarPing& first_ping) {
    // A recorded beam side settles the matter, even when it is neither port nor starboard; the
    // channel list is not consulted then.
    if (first_ping.beam_side) {
        return *first_ping.beam_side == kBeamSidePort ||
               *first_ping.beam_side == kBeamSideStarboard;
    }
    const auto entry =
        std::find_if(log.channels.begin(), log.channels.end(), [&](const ChannelInfo& channel) {
            return channel.channel_id == first_ping.channel_id;
        });
    // A listed channel without a key is treated like an unlisted one and judged by its row length.
    if (entry != log.channels.end() && entry->key) {
        return entry->key->find("sidescan") != std::string::npos;
    }
    return first_ping.samples.size() >= kMinimumRowOfUnlistedSidescan;
}

bool SidescanChannels::holds(const SonarPing& ping) {
    // The first ping seen of a channel decides for all later ones, whatever their own side or
    // length. The inserted false is a placeholder, replaced at once.
    const auto [decided, inserted] = decided_.try_emplace(ping.channel_id, false);
    if (inserted) {
        decided->second = is_sidescan_channel(log_, ping);
    }
    return decided->second;
}

void set_recorded_gain_levels(const SonarLog& log, const OutputTuning& request,
                              ImageTuning& tuning) {
    // Cleared before anything else, so every early return leaves the levels marked as not set.
    tuning.recorded_levels_set = false;
    if (!request.recorded_gain) {
        return;
    }
    // A histogram gives the same order statistics as sorting every sample, in fixed memory.
    std::vector<std::uint64_t> counts(65536, 0);
    std::uint64_t collected = 0;
    SidescanChannels sidescan(log);
    for (const SonarPing& ping : log.pings) {
        // The empty check comes first, so a ping without samples never decides its channel's kind.
        if (ping.samples.empty() || !sidescan.holds(ping)) {
            continue;
        }
        const std::uint64_t end = usable_sample_count(ping);
        std::uint64_t start = 0;
        if (ping.depth_m > kNoDepthAtOrBelowM) {
            const float spacing = ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F
                                      ? *ping.sample_spacing_m
                                      : kDefaultSpacingM;
            // Skips the samples before the bottom depth: 5 m at 0.25 m spacing starts at sample
            // 20. The cap at end makes the loop empty when the depth lies past the usable samples.
            start = std::min(end, saturating_cast<std::uint64_t>(ping.depth_m / spacing));
        }
        for (std::uint64_t i = start; i < end; ++i) {
            const std::uint16_t sample = ping.samples[i];
            // Zeros are left out of both the counts and the total, so they cannot drag the black
            // level down.
            if (sample != 0) {
                ++counts[sample];
                ++collected;
            }
        }
    }
    if (collected < kMinimumRecordedLevelSamples) {
        return;
    }
    // Black and white sit 2 % in from either end, which keeps a few extreme samples from setting
    // the range: of 1000 samples, ranks 20 and 980.
    tuning.recorded_black = histogram_rank(counts, collected / 50);
    tuning.recorded_white = histogram_rank(counts, std::min(collected - 1, collected * 49 / 50));
    tuning.recorded_levels_set = true;
}

} // namespace kestrune
