/*
 * Measures the pings of one channel and turns the figures into a ChannelProfile. profile_channel
 * leads, taking ping positions from the index, thinning them and using medians, so that single odd
 * pings have little effect. The figures go to classify, which weighs them against priors tied to
 * the channel id. Channels with too few pings, or mostly without samples, leave early with a
 * partly filled profile. The nadir side is judged separately from loudness along the ping, with
 * the position of the first echo as fallback.
 */
#include "channels/channel_discovery.hpp"
#include "channels/channel_discovery/common.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

using discovery_detail::kMinEchoSamples;
using discovery_detail::upper_median;

// Below this count a channel is not classified; is_valid_wing asks for the same minimum.
constexpr std::size_t kMinPings = 10;
constexpr std::size_t kSampledPings = 100;

bool has_usable_position(const SonarPing& ping) {
    return ping.latitude != 0.0 && std::isfinite(ping.latitude) && ping.longitude != 0.0 &&
           std::isfinite(ping.longitude);
}

// The clamp covers an index past the end. The vector must not be empty, because size() - 1 would
// wrap.
std::uint16_t sorted_at(const std::vector<std::uint16_t>& sorted, std::size_t index) {
    return sorted[std::min(sorted.size() - 1, index)];
}

float mean_of(std::span<const std::uint16_t> samples) {
    if (samples.empty()) {
        return 0.0F;
    }
    double sum = 0.0;
    for (const std::uint16_t s : samples) {
        sum += s;
    }
    return static_cast<float>(sum / static_cast<double>(samples.size()));
}

// Floor of len x fraction computed in single precision.
std::size_t fraction_index(std::size_t len, float fraction) {
    return saturating_cast<std::size_t>(std::floor(static_cast<float>(len) * fraction));
}

struct PeakStats {
    float early_share = 0.0F;
    float median_position = 0.5F;
    double median_energy_ratio = 1.0;
};

// Describes where the energy of the pings lies: how often the strongest sample sits in the first
// quarter, the median place of that peak, and the median ratio of first-quarter to last-quarter
// energy. Short pings are skipped and do not count in the share.
PeakStats peak_stats(std::span<const SonarPing* const> pings) {
    std::vector<float> positions;
    std::vector<double> ratios;
    std::size_t early = 0;
    for (const SonarPing* ping : pings) {
        const auto& s = ping->samples;
        const std::size_t len = s.size();
        if (len < kMinEchoSamples) {
            continue;
        }
        std::size_t peak = 0;
        for (std::size_t i = 0; i < len; ++i) {
            // Accepts equal values, so the last of several equal maxima is taken as the peak.
            if (s[i] >= s[peak]) {
                peak = i;
            }
        }
        const float position = static_cast<float>(peak) / static_cast<float>(len);
        positions.push_back(position);
        // A peak at sample 50 of 400 gives 0.125 and counts as early.
        if (position < 0.25F) {
            ++early;
        }
        double head = 0.0;
        double tail = 0.0;
        for (std::size_t i = 0; i < len / 4; ++i) {
            head += static_cast<double>(s[i]) * static_cast<double>(s[i]);
        }
        for (std::size_t i = 3 * len / 4; i < len; ++i) {
            tail += static_cast<double>(s[i]) * static_cast<double>(s[i]);
        }
        // A silent last quarter would divide by zero, so the ratio is fixed: 100 if the first
        // quarter has energy, 1 if both are silent.
        if (tail == 0.0) {
            ratios.push_back(head > 0.0 ? 100.0 : 1.0);
        } else {
            ratios.push_back(head / tail);
        }
    }
    PeakStats stats;
    // Has to come before the next statement, which moves positions away.
    stats.early_share =
        static_cast<float>(early) / static_cast<float>(std::max<std::size_t>(positions.size(), 1));
    stats.median_position = upper_median(std::move(positions), 0.5F);
    stats.median_energy_ratio = upper_median(std::move(ratios), 1.0);
    return stats;
}

// Shannon entropy in bits over 256 levels scaled to the ping's own maximum, so overall loudness
// has little influence. It runs from 0, with the samples in one bin, to 8; half the samples at
// zero and half at the maximum give 1. The samples must not be empty, since the result of
// max_element is read directly.
double histogram_entropy(std::span<const std::uint16_t> samples) {
    std::uint16_t largest = *std::max_element(samples.begin(), samples.end());
    // Keeps a ping of zeros from dividing by zero.
    const float scale = largest < 2 ? 1.0F : static_cast<float>(largest);
    std::array<std::size_t, 256> bins{};
    for (const std::uint16_t s : samples) {
        const float scaled = std::round(static_cast<float>(s) / scale * 255.0F);
        bins[std::min<std::size_t>(saturating_cast<std::size_t>(scaled), 255)] += 1;
    }
    double entropy = 0.0;
    for (const std::size_t count : bins) {
        if (count > 0) {
            const double p = static_cast<double>(count) / static_cast<double>(samples.size());
            entropy -= p * std::log2(p);
        }
    }
    return entropy;
}

float mean_entropy(std::span<const SonarPing* const> pings) {
    double total = 0.0;
    std::size_t counted = 0;
    for (const SonarPing* ping : pings) {
        if (ping->samples.size() >= kMinEchoSamples) {
            total += histogram_entropy(ping->samples);
            ++counted;
        }
    }
    return counted == 0 ? 0.0F : static_cast<float>(total / static_cast<double>(counted));
}

std::string percent_text(float share) {
    return fixed_text(static_cast<double>(share * 100.0F), 0);
}

struct Verdict {
    ChannelClass channel_class = ChannelClass::Noise;
    float confidence = 0.0F;
    std::string reason;
};

// Adds up points for down-looking and side-looking and takes the larger sum; a tie goes to
// DownVuClearVu. With a gap of 30, 1000 samples, 10 percent early peaks, a median peak at 0.7 and
// an energy ratio of 1.0, side gets 2 + 2 + 1 + 0.8 + 1 = 6.8. That outvotes even the 5 points of
// a known downscan id, with a confidence of 6.8 / 11.8 = 0.58.
Verdict classify(std::uint32_t channel_id, std::uint64_t gap, std::uint64_t samples,
                 const PeakStats& peaks) {
    float down = 0.0F;
    float side = 0.0F;
    std::vector<std::string> evidence;
    if (is_known_downscan_id(channel_id)) {
        down = 5.0F;
        evidence.push_back(fmt::format("ch{}=known_downscan_id (strong prior)", channel_id));
    } else if (is_depth_temp_id(channel_id)) {
        // Such an id only adds weight for down-looking; the DepthTemp class itself is given by
        // profile_channel.
        down = 4.0F;
        evidence.push_back(fmt::format("ch{}=depth_temp_id", channel_id));
    } else if (is_legacy_downscan_id(channel_id)) {
        down = 3.5F;
        evidence.push_back(fmt::format("ch{}=legacy_downscan", channel_id));
    }

    if (gap >= 20) {
        side = 2.0F;
        evidence.push_back(fmt::format("nadir_gap={}≥20→SideVü", gap));
    } else if (gap >= 10) {
        side = 1.0F;
        evidence.push_back(fmt::format("nadir_gap={}≥10→SideVü(weak)", gap));
    } else if (gap >= 5) {
        down += 0.5F;
        evidence.push_back(fmt::format("nadir_gap={}∈[5,10)→ambiguous", gap));
    } else {
        down += 2.0F;
        evidence.push_back(fmt::format("nadir_gap={}<5→DownVü", gap));
    }

    if (samples >= 800) {
        side += 2.0F;
        evidence.push_back(fmt::format("samples={}≥800→long_swath", samples));
    } else if (samples >= 400) {
        side += 1.0F;
        evidence.push_back(fmt::format("samples={}≥400→moderate_swath", samples));
    } else if (samples >= 1 && samples <= 199) {
        // A length of 0 and lengths from 200 to 399 add no points to either side.
        down += 1.0F;
        evidence.push_back(fmt::format("samples={}<200→narrow_beam", samples));
    }

    const std::string early = percent_text(peaks.early_share);
    if (peaks.early_share > 0.6F) {
        down += 2.5F;
        evidence.push_back(fmt::format("early_peak={}%>60%→DownVü", early));
    } else if (peaks.early_share > 0.3F) {
        down += 1.0F;
        evidence.push_back(fmt::format("early_peak={}%→moderate", early));
    } else {
        side += 1.0F;
        evidence.push_back(fmt::format("early_peak={}%→distributed(SideVü)", early));
    }

    const std::string position = fixed_text(static_cast<double>(peaks.median_position), 2);
    if (peaks.median_position < 0.35F) {
        down += 1.0F;
        evidence.push_back(fmt::format("median_peak_pos={}<0.35→DownVü", position));
    } else if (peaks.median_position > 0.6F) {
        side += 0.8F;
        evidence.push_back(fmt::format("median_peak_pos={}>0.60→SideVü", position));
    }

    const std::string ratio = fixed_text(peaks.median_energy_ratio, 1);
    if (peaks.median_energy_ratio > 4.0) {
        down += 1.5F;
        evidence.push_back(fmt::format("energy_ratio={}>4→front_loaded", ratio));
    } else if (peaks.median_energy_ratio < 1.5) {
        side += 1.0F;
        evidence.push_back(fmt::format("energy_ratio={}<1.5→even/back", ratio));
    }

    Verdict verdict;
    verdict.channel_class = side > down ? ChannelClass::SideVu : ChannelClass::DownVuClearVu;
    // Share of the winning side in the points given, so it lies between 0.5 and 1.
    verdict.confidence = std::max(down, side) / std::max(down + side, 0.01F);
    verdict.reason = fmt::format("{}", fmt::join(evidence, "; "));
    return verdict;
}

// Limits how far a late first echo can push the gap. The cap is 9 percent of the length but at
// least 40: 1000 samples are capped at 90, 300 samples at 40.
std::uint64_t capped_gap(const SonarPing& ping) {
    const std::size_t len = ping.samples.size();
    if (len < kMinEchoSamples) {
        return 0;
    }
    const std::size_t cap = std::max<std::size_t>(len * 9 / 100, 40);
    return std::min(nadir_gap_index(ping.samples), cap);
}

} // namespace

// Lists ping positions per channel in log order. profile_channel relies on that order when it
// takes the first and last entries as start and end times, and first_times when it takes the
// leading ones.
ChannelPingIndex build_channel_ping_index(const SonarLog& log) {
    ChannelPingIndex index;
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        index[log.pings[i].channel_id].push_back(i);
    }
    return index;
}

// Finds where the echo begins, as the start of the first run of five samples above the threshold;
// one quiet sample resets the run, so short spikes are passed over. If samples 30 to 34 are that
// run, the fifth is met at i = 34 and 30 is returned. A result of 0 can mean an immediate echo, no
// echo or a ping that is too short.
std::size_t nadir_gap_index(std::span<const std::uint16_t> samples) {
    const std::size_t len = samples.size();
    if (len < kMinEchoSamples) {
        return 0;
    }
    std::vector<std::uint16_t> sorted(samples.begin(), samples.end());
    std::sort(sorted.begin(), sorted.end());
    const std::uint16_t threshold = discovery_detail::echo_threshold(sorted);
    std::size_t run = 0;
    for (std::size_t i = 0; i < len; ++i) {
        run = samples[i] > threshold ? run + 1 : 0;
        if (run == 5) {
            return i - 4;
        }
    }
    return 0;
}

// Compares the quiet stretch at the start of the pings with the one at their end, found by
// measuring a reversed copy. The longer one names the side. Medians of 40 and 20 pass 40 > 28 and
// give Left; 40 and 30 fail 40 > 42, but both exceed 20 and give Center.
NadirSide nadir_side_from_first_return(std::span<const SonarPing* const> pings) {
    std::vector<std::size_t> forward;
    std::vector<std::size_t> backward;
    std::vector<std::uint16_t> reversed;
    for (const SonarPing* ping : pings) {
        if (ping->samples.size() < kMinEchoSamples) {
            continue;
        }
        forward.push_back(nadir_gap_index(ping->samples));
        reversed.assign(ping->samples.rbegin(), ping->samples.rend());
        backward.push_back(nadir_gap_index(reversed));
    }
    if (forward.empty()) {
        return NadirSide::Unknown;
    }
    const auto f = static_cast<double>(upper_median(std::move(forward), std::size_t{0}));
    const auto b = static_cast<double>(upper_median(std::move(backward), std::size_t{0}));
    if (f > 25.0 && f > 1.4 * b) {
        return NadirSide::Left;
    }
    if (b > 25.0 && b > 1.4 * f) {
        return NadirSide::Right;
    }
    if (f > 20.0 && b > 20.0) {
        return NadirSide::Center;
    }
    // Smaller gaps are compared by difference: 18 against 5 gives Left, 18 against 12 stays
    // Unknown.
    if (f > b + 8.0) {
        return NadirSide::Left;
    }
    if (b > f + 8.0) {
        return NadirSide::Right;
    }
    return NadirSide::Unknown;
}

// Looks for the quietest zone among the first 15 percent, the middle 10 percent and the last 15
// percent of the pings, using medians of the zone means. The noise floor is returned along with
// the side.
NadirSideEstimate nadir_side_from_profile(std::span<const SonarPing* const> pings) {
    std::vector<std::uint16_t> noise;
    std::vector<float> heads;
    std::vector<float> middles;
    std::vector<float> tails;
    std::vector<std::uint16_t> sorted;
    for (const SonarPing* ping : pings) {
        const std::span<const std::uint16_t> s = ping->samples;
        const std::size_t len = s.size();
        if (len < kMinEchoSamples) {
            continue;
        }
        sorted.assign(s.begin(), s.end());
        std::sort(sorted.begin(), sorted.end());
        noise.push_back(sorted_at(sorted, len * 5 / 100));
        heads.push_back(mean_of(s.first(fraction_index(len, 0.15F))));
        const std::size_t middle_begin = fraction_index(len, 0.45F);
        const std::size_t middle_end = fraction_index(len, 0.55F);
        if (middle_begin < middle_end) {
            middles.push_back(mean_of(s.subspan(middle_begin, middle_end - middle_begin)));
        }
        // The minimum keeps the offset within the ping, as subspan requires.
        tails.push_back(mean_of(s.subspan(std::min(len, fraction_index(len, 0.85F)))));
    }
    if (noise.empty()) {
        return {NadirSide::Unknown, 0.0F};
    }
    const auto n = static_cast<float>(upper_median(std::move(noise), std::uint16_t{0}));
    const float h = upper_median(std::move(heads), 0.0F);
    const float m = upper_median(std::move(middles), 0.0F);
    const float t = upper_median(std::move(tails), 0.0F);
    // A zone below 1.2 times the noise floor counts as silent. The middle is tested first: with a
    // floor of 100, a middle of 115 gives Center even if the head is at 90.
    const float threshold = 1.2F * n;
    NadirSide side = NadirSide::Unknown;
    if (m < threshold) {
        side = NadirSide::Center;
    } else if (h < threshold) {
        side = NadirSide::Left;
    } else if (t < threshold) {
        side = NadirSide::Right;
    } else {
        const float v = std::fmin(h, std::fmin(m, t));
        // Reached with a noise floor of 0 and a zone mean of 0, where comparing by ratio says
        // nothing.
        if (v <= 0.0F) {
            side = nadir_side_from_first_return(pings);
        } else {
            // No zone is silent, so they are compared with one another. For 200, 210 and 300 in
            // head, middle and tail, near is 224; the head is below 0.92 x 300 = 276 and within
            // near, which gives Left.
            const float near = 1.12F * v;
            if (h < 0.92F * t && h <= near) {
                side = NadirSide::Left;
            } else if (t < 0.92F * h && t <= near) {
                side = NadirSide::Right;
            } else if (m <= 1.12F * std::min(h, t)) {
                side = NadirSide::Center;
            } else {
                side = nadir_side_from_first_return(pings);
            }
        }
    }
    return {side, n};
}

// The index must come from this same log, because its positions are used without a range check.
ChannelProfile profile_channel(std::uint32_t channel_id, const ChannelPingIndex& index,
                               const SonarLog& log, std::vector<std::string>& report) {
    std::vector<std::size_t> indices;
    if (const auto found = index.find(channel_id); found != index.end()) {
        indices = found->second;
    }
    const std::size_t n = indices.size();

    ChannelProfile profile;
    profile.channel_id = channel_id;
    profile.pings = n;
    // Counted over the whole channel and not the thinned sample, and before the early returns, so
    // those profiles carry the count too.
    for (const std::size_t i : indices) {
        if (has_usable_position(log.pings[i])) {
            ++profile.gps_pings;
        }
    }
    if (n > 0) {
        profile.first_time_ms = log.pings[indices.front()].time_ms;
        profile.last_time_ms = log.pings[indices.back()].time_ms;
    }

    if (n < kMinPings) {
        report.push_back(fmt::format("ch{}: only {} pings — classifying as Noise", channel_id, n));
        profile.reason = fmt::format("Too few pings ({}) to classify", n);
        return profile;
    }

    std::vector<const SonarPing*> sampled;
    for (const std::size_t i : discovery_detail::thin_evenly(indices, kSampledPings)) {
        sampled.push_back(&log.pings[i]);
    }
    const std::size_t m = sampled.size();

    std::vector<std::uint64_t> counts;
    std::vector<float> ratios;
    std::size_t short_pings = 0;
    for (const SonarPing* ping : sampled) {
        counts.push_back(ping->sample_count);
        // A ping with either field at 0 has no usable ratio; skipping it also avoids a division by
        // zero.
        if (ping->sample_bytes != 0 && ping->sample_count != 0) {
            ratios.push_back(static_cast<float>(ping->sample_bytes) /
                             static_cast<float>(ping->sample_count));
        }
        if (ping->samples.size() < kMinEchoSamples || ping->sample_bytes < 3) {
            ++short_pings;
        }
    }
    profile.samples = upper_median(std::move(counts), std::uint64_t{0});
    profile.bytes_per_sample = upper_median(std::move(ratios), 0.0F);

    const float short_share = static_cast<float>(short_pings) / static_cast<float>(m);
    // More than half must be short: 51 of 100 leads to DepthTemp, 50 of 100 goes on to the full
    // analysis. Gap, entropy and nadir side keep their initial values on this path.
    if (short_share > 0.5F) {
        report.push_back(fmt::format("ch{}: {}% pings have <{} samples — DepthTemp", channel_id,
                                     percent_text(short_share), kMinEchoSamples));
        profile.reason = fmt::format("{}% pings have no sonar samples", percent_text(short_share));
        profile.confidence = short_share;
        profile.channel_class = ChannelClass::DepthTemp;
        return profile;
    }

    std::vector<std::uint64_t> gaps;
    for (const SonarPing* ping : sampled) {
        gaps.push_back(capped_gap(*ping));
    }
    profile.nadir_gap = upper_median(std::move(gaps), std::uint64_t{0});

    const PeakStats peaks = peak_stats(sampled);
    profile.entropy = mean_entropy(sampled);
    Verdict verdict = classify(channel_id, profile.nadir_gap, profile.samples, peaks);
    profile.channel_class = verdict.channel_class;
    profile.confidence = verdict.confidence;
    profile.reason = std::move(verdict.reason);

    const NadirSideEstimate side = nadir_side_from_profile(sampled);
    profile.noise_floor = side.noise_floor;
    profile.nadir_side =
        side.side == NadirSide::Unknown ? nadir_side_from_first_return(sampled) : side.side;

    // An entropy of 0.5 or less keeps the tier's initial value. score_pair gives its tier bonus
    // when both channels land in the same known tier.
    if (profile.entropy > 5.2F) {
        profile.tier = FrequencyTier::Detail;
    } else if (profile.entropy > 0.5F) {
        profile.tier = FrequencyTier::Context;
    }

    report.push_back(fmt::format("ch{}: {} (conf={}) | gap={} | entropy={} | samples={} | "
                                 "ratio={} | {}",
                                 channel_id, channel_class_label(profile.channel_class),
                                 fixed_text(profile.confidence, 2), profile.nadir_gap,
                                 fixed_text(profile.entropy, 2), profile.samples,
                                 fixed_text(profile.bytes_per_sample, 2), profile.reason));
    return profile;
}

} // namespace kestrune
