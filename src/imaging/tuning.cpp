#include "imaging/tuning.hpp"

#include "imaging/depth_track.hpp"
#include "imaging/detail_sharpen.hpp"
#include "imaging/intensity.hpp"
#include "imaging/water_column.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace kestrune {
namespace {

constexpr float kNoDepthAtOrBelowM = 0.3F;
constexpr float kDefaultSpacingM = 0.01F;
constexpr std::size_t kMinimumRowOfUnlistedSidescan = 256;
constexpr std::uint64_t kMinimumRecordedLevelSamples = 100;

float finite_or(float value, float fallback) {
    return std::isfinite(value) ? value : fallback;
}

float limited(float value, float fallback, float lo, float hi) {
    return std::clamp(finite_or(value, fallback), lo, hi);
}

// The sample at index `rank` of the ascending order of every counted sample.
float histogram_rank(const std::vector<std::uint64_t>& counts, std::uint64_t rank) {
    std::uint64_t seen = 0;
    for (std::size_t value = 0; value < counts.size(); ++value) {
        seen += counts[value];
        if (seen > rank) {
            return static_cast<float>(value);
        }
    }
    return static_cast<float>(counts.size() - 1);
}

// Whether a ping's channel is a side-scan wing, each channel decided once, on the first of its
// pings with samples that is asked about.
class SidescanChannels {
  public:
    explicit SidescanChannels(const SonarLog& log) : log_(log) {}

    bool holds(const SonarPing& ping) {
        const auto [decided, inserted] = decided_.try_emplace(ping.channel_id, false);
        if (inserted) {
            decided->second = is_sidescan_channel(log_, ping);
        }
        return decided->second;
    }

  private:
    const SonarLog& log_;
    std::map<std::uint32_t, bool> decided_;
};

std::mutex published_mutex;
ImageTuning published_tuning;

constexpr std::uint64_t kBottomWindowMs = 8000;
constexpr std::size_t kBottomWindowValues = 200;
constexpr std::size_t kMinimumBottomMedianValues = 5;
constexpr float kBottomLow = 0.8F;
constexpr float kBottomHigh = 1.2F;
constexpr std::uint64_t kSamplesBelowBottom = 32;
constexpr std::size_t kMinimumProfilePings = 20;
constexpr std::size_t kProfilePings = 300;
constexpr std::size_t kMinimumProfilePairs = 10;
constexpr std::size_t kMinimumProfileValues = 5;
constexpr float kMinimumFlattenGain = 0.05F;
constexpr float kMaximumFlattenGain = 20.0F;
constexpr std::size_t kFlattenPingBlock = 256;
constexpr float kDeepWaterM = 25.0F;
constexpr float kDeepWaterCentreTrim = 0.35F;

float unit_value(float value) {
    return limited(value, 0.0F, 0.0F, 1.0F);
}

// Element floor(n / 2) of the ascending order; the values are reordered.
template <class T> T upper_median(std::vector<T>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Mean of the positive entries of [begin, end); 0 when there is none.
double positive_mean(std::span<const float> values, std::size_t begin, std::size_t end) {
    double sum = 0.0;
    std::size_t count = 0;
    for (std::size_t j = begin; j < end && j < values.size(); ++j) {
        if (values[j] > 0.0F) {
            sum += values[j];
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

using ProfiledChannel = RangeFlattenPlan::Channel;

// Every channel, ascending id, whose first ping with samples is a side-scan one and that yields
// a profile.
std::vector<ProfiledChannel> profiled_channels(const SonarLog& log) {
    std::map<std::uint32_t, std::vector<std::size_t>> channels;
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        std::vector<std::size_t>& indexes = channels[log.pings[i].channel_id];
        if (!log.pings[i].samples.empty()) {
            indexes.push_back(i);
        }
    }
    std::vector<ProfiledChannel> out;
    for (auto& [channel_id, indexes] : channels) {
        if (indexes.empty() || !is_sidescan_channel(log, log.pings[indexes.front()])) {
            continue;
        }
        std::vector<const SonarPing*> pings;
        pings.reserve(indexes.size());
        for (const std::size_t i : indexes) {
            pings.push_back(&log.pings[i]);
        }
        std::vector<std::uint64_t> bottoms = bottom_index_track(pings);
        std::optional<std::vector<float>> profile = along_range_profile(pings, bottoms);
        if (profile) {
            out.push_back({std::move(indexes), std::move(bottoms), std::move(*profile)});
        }
    }
    return out;
}

// Gain per profile entry that brings it to the median level K of the channel's middle half.
std::vector<float> flatten_gains(std::span<const float> profile, float strength) {
    const std::size_t h = profile.size();
    std::vector<float> gains(h, 1.0F);
    std::vector<float> middle;
    for (std::size_t j = h / 4; j < 3 * h / 4; ++j) {
        if (profile[j] > 0.0F) {
            middle.push_back(profile[j]);
        }
    }
    if (middle.empty()) {
        return gains;
    }
    const float k = upper_median(middle);
    for (std::size_t j = 0; j < h; ++j) {
        if (profile[j] > 0.0F) {
            gains[j] = std::pow(
                std::clamp(k / profile[j], kMinimumFlattenGain, kMaximumFlattenGain), strength);
        }
    }
    return gains;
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
    if (tuning.brightness == 0.0F && tuning.contrast == 0.0F && tuning.gamma == 1.0F) {
        return t;
    }
    const float u =
        std::clamp((t - 0.5F) * (1.0F + tuning.contrast) + 0.5F + tuning.brightness, 0.0F, 1.0F);
    return tuning.gamma != 1.0F ? std::pow(u, 1.0F / tuning.gamma) : u;
}

ImageTuning without_tone(ImageTuning tuning) {
    tuning.brightness = 0.0F;
    tuning.contrast = 0.0F;
    tuning.gamma = 1.0F;
    return tuning;
}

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
    if (first_ping.beam_side) {
        return *first_ping.beam_side == kBeamSidePort ||
               *first_ping.beam_side == kBeamSideStarboard;
    }
    const auto entry =
        std::find_if(log.channels.begin(), log.channels.end(), [&](const ChannelInfo& channel) {
            return channel.channel_id == first_ping.channel_id;
        });
    if (entry != log.channels.end() && entry->key) {
        return entry->key->find("sidescan") != std::string::npos;
    }
    return first_ping.samples.size() >= kMinimumRowOfUnlistedSidescan;
}

void set_recorded_gain_levels(const SonarLog& log, const OutputTuning& request,
                              ImageTuning& tuning) {
    tuning.recorded_levels_set = false;
    if (!request.recorded_gain) {
        return;
    }
    // A histogram gives the same order statistics as sorting every sample, in fixed memory.
    std::vector<std::uint64_t> counts(65536, 0);
    std::uint64_t collected = 0;
    SidescanChannels sidescan(log);
    for (const SonarPing& ping : log.pings) {
        if (ping.samples.empty() || !sidescan.holds(ping)) {
            continue;
        }
        const std::uint64_t end = usable_sample_count(ping);
        std::uint64_t start = 0;
        if (ping.depth_m > kNoDepthAtOrBelowM) {
            const float spacing = ping.sample_spacing_m && *ping.sample_spacing_m > 0.0F
                                      ? *ping.sample_spacing_m
                                      : kDefaultSpacingM;
            start = std::min(end, saturating_cast<std::uint64_t>(ping.depth_m / spacing));
        }
        for (std::uint64_t i = start; i < end; ++i) {
            const std::uint16_t sample = ping.samples[i];
            if (sample != 0) {
                ++counts[sample];
                ++collected;
            }
        }
    }
    if (collected < kMinimumRecordedLevelSamples) {
        return;
    }
    tuning.recorded_black = histogram_rank(counts, collected / 50);
    tuning.recorded_white = histogram_rank(counts, std::min(collected - 1, collected * 49 / 50));
    tuning.recorded_levels_set = true;
}

RangeFlattenSelection::RangeFlattenSelection(std::span<const SonarPing* const> pings,
                                             std::span<const std::uint64_t> bottoms,
                                             std::size_t step)
    : pings_(pings), bottoms_(bottoms), step_(std::max<std::size_t>(step, 1)),
      length_(std::min(pings.size(), bottoms.size())) {}

std::optional<BottomPick> RangeFlattenSelection::next() {
    while (position_ < length_) {
        const std::size_t p = position_;
        position_ = step_ < length_ - p ? p + step_ : length_;
        const std::uint64_t bottom = bottoms_[p];
        const std::uint64_t usable = usable_sample_count(*pings_[p]);
        if (bottom != 0 && bottom < usable && usable - bottom > kSamplesBelowBottom) {
            return BottomPick{pings_[p], bottom};
        }
    }
    return std::nullopt;
}

RangeFlattenSelection select_range_flatten_pings(std::span<const SonarPing* const> pings,
                                                 std::span<const std::uint64_t> bottoms,
                                                 std::size_t step) {
    return RangeFlattenSelection(pings, bottoms, step);
}

std::vector<std::uint64_t> bottom_index_track(std::span<const SonarPing* const> pings) {
    const std::size_t n = pings.size();
    if (n == 0) {
        return {};
    }
    const std::optional<float>& first_spacing = pings.front()->sample_spacing_m;
    const float spacing =
        first_spacing && *first_spacing > 0.0F ? *first_spacing : kDefaultSpacingM;
    const std::vector<double> depths = median_depth_track(pings, spacing, false);
    std::vector<std::uint64_t> raw(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // Compared in the sounder's single precision, as the depth track does.
        if (std::isfinite(depths[i]) && static_cast<float>(depths[i]) > kNoDepthAtOrBelowM) {
            raw[i] = saturating_cast<std::uint64_t>(depths[i] / spacing);
        }
    }

    // The window's ends only move forward; it always holds ping i itself, so a clock that
    // jumps back neither loses the ping nor turns the window inside out.
    std::vector<std::uint64_t> track(n, 0);
    std::vector<std::uint64_t> kept;
    std::size_t first = 0;
    std::size_t last = 0;
    constexpr std::uint64_t kLatest = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t t = pings[i]->time_ms;
        while (first < i && t >= kBottomWindowMs && pings[first]->time_ms < t - kBottomWindowMs) {
            ++first;
        }
        const std::uint64_t until = t > kLatest - kBottomWindowMs ? kLatest : t + kBottomWindowMs;
        last = std::max(last, i);
        while (last + 1 < n && pings[last + 1]->time_ms <= until) {
            ++last;
        }
        const std::size_t step = std::max<std::size_t>(1, (last - first) / kBottomWindowValues);
        kept.clear();
        for (std::size_t j = first; j <= last; j += step) {
            if (raw[j] != 0) {
                kept.push_back(raw[j]);
            }
        }
        if (kept.size() < kMinimumBottomMedianValues) {
            track[i] = raw[i];
            continue;
        }
        const std::uint64_t median = upper_median(kept);
        if (raw[i] == 0) {
            track[i] = median;
            continue;
        }
        const auto m = static_cast<float>(median);
        const float held = std::clamp(static_cast<float>(raw[i]), kBottomLow * m, kBottomHigh * m);
        track[i] = saturating_cast<std::uint64_t>(std::round(held));
    }
    return track;
}

std::optional<std::vector<float>> along_range_profile(std::span<const SonarPing* const> pings,
                                                      std::span<const std::uint64_t> bottoms) {
    if (pings.size() < kMinimumProfilePings) {
        return std::nullopt;
    }
    struct Pair {
        const SonarPing* ping;
        std::uint64_t bottom;
        std::uint64_t usable;
    };
    std::vector<Pair> pairs;
    RangeFlattenSelection selection = select_range_flatten_pings(
        pings, bottoms, std::max<std::size_t>(1, pings.size() / kProfilePings));
    while (const std::optional<BottomPick> pick = selection.next()) {
        pairs.push_back({pick->ping, pick->bottom, usable_sample_count(*pick->ping)});
    }
    if (pairs.size() < kMinimumProfilePairs) {
        return std::nullopt;
    }
    std::uint64_t h = 0;
    for (const Pair& pair : pairs) {
        h = std::max(h, pair.usable - pair.bottom);
    }

    std::vector<float> profile(h, 0.0F);
    std::vector<std::uint16_t> values;
    values.reserve(pairs.size());
    for (std::uint64_t j = 0; j < h; ++j) {
        values.clear();
        for (const Pair& pair : pairs) {
            if (pair.usable > pair.bottom + j) {
                const std::uint16_t sample = pair.ping->samples[pair.bottom + j];
                if (sample != 0) {
                    values.push_back(sample);
                }
            }
        }
        if (values.size() >= kMinimumProfileValues) {
            profile[j] = upper_median(values);
        }
    }

    // Box mean of the positive entries; the entries are whole numbers, so the prefix sums
    // are exact.
    const std::uint64_t w = h / 200 >= 4 ? h / 200 : 3;
    std::vector<double> sums(h + 1, 0.0);
    std::vector<std::uint64_t> counts(h + 1, 0);
    for (std::uint64_t j = 0; j < h; ++j) {
        const bool positive = profile[j] > 0.0F;
        sums[j + 1] = sums[j] + (positive ? profile[j] : 0.0);
        counts[j + 1] = counts[j] + (positive ? 1 : 0);
    }
    std::vector<float> smoothed(h, 0.0F);
    for (std::uint64_t j = 0; j < h; ++j) {
        const std::uint64_t lo = j - std::min(w, j);
        const std::uint64_t hi = std::min(h, j + w + 1);
        const std::uint64_t count = counts[hi] - counts[lo];
        if (count != 0) {
            smoothed[j] = static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(count));
        }
    }
    return smoothed;
}

RangeFlattenPlan plan_range_flatten(const SonarLog& log) {
    return RangeFlattenPlan{profiled_channels(log)};
}

void apply_range_flatten(SonarLog& log, float strength) {
    if (strength > 0.0F) {
        apply_range_flatten(log, strength, plan_range_flatten(log));
    }
}

void apply_range_flatten(SonarLog& log, float strength, const RangeFlattenPlan& plan) {
    if (!(strength > 0.0F)) {
        return;
    }
    strength = std::min(strength, 1.0F);
    for (const ProfiledChannel& channel : plan.channels) {
        const std::vector<float> gains = flatten_gains(channel.profile, strength);
        parallel_for_blocks(
            channel.indexes.size(), kFlattenPingBlock, [&](std::size_t begin, std::size_t end) {
                for (std::size_t k = begin; k < end; ++k) {
                    // A plan of another log names pings this one may not have.
                    if (channel.indexes[k] >= log.pings.size() || k >= channel.bottoms.size()) {
                        continue;
                    }
                    SampleList& samples = log.pings[channel.indexes[k]].samples;
                    const std::uint64_t b = channel.bottoms[k];
                    if (b == 0 || b >= samples.size()) {
                        continue;
                    }
                    const std::uint64_t count =
                        std::min<std::uint64_t>(gains.size(), samples.size() - b);
                    std::uint16_t* flattened = samples.data() + b;
                    for (std::uint64_t j = 0; j < count; ++j) {
                        flattened[j] = rounded_sample(static_cast<float>(flattened[j]) * gains[j]);
                    }
                }
            });
    }
}

void apply_detail(SonarLog& log, float detail) {
    const float strength = 2.0F * unit_value(detail);
    if (strength == 0.0F) {
        return;
    }
    SidescanChannels sidescan(log);
    std::vector<SonarPing*> rows;
    for (SonarPing& ping : log.pings) {
        if (!ping.samples.empty() && sidescan.holds(ping)) {
            rows.push_back(&ping);
        }
    }
    sharpen_ping_detail(rows, strength);
}

void apply_preview_tuning(SonarLog& log, const OutputTuning& tuning) {
    apply_range_flatten(log, unit_value(tuning.range_flatten));
    apply_detail(log, unit_value(tuning.detail));
}

OutputTuning suggest_output_tuning(const SonarLog& log) {
    double unevenness = 1.0;
    for (const ProfiledChannel& channel : profiled_channels(log)) {
        const std::span<const float> profile = channel.profile;
        const std::size_t h = profile.size();
        const double near = positive_mean(profile, 0, h / 10);
        const double middle = positive_mean(profile, h / 4, 3 * h / 4);
        const double far = positive_mean(profile, 9 * h / 10, h);
        if (middle > 0.0) {
            unevenness = std::max(unevenness, near / middle);
            if (far > 0.0 && !std::isnan(middle / far)) {
                unevenness = std::max(unevenness, middle / far);
            }
        }
    }

    OutputTuning tuning;
    tuning.range_flatten = unevenness >= 4.0 ? 1.0F : unevenness >= 2.0 ? 0.7F : 0.0F;

    std::vector<float> depths;
    for (const SonarPing& ping : log.pings) {
        if (std::isfinite(ping.depth_m) && ping.depth_m > kNoDepthAtOrBelowM) {
            depths.push_back(ping.depth_m);
        }
    }
    if (!depths.empty() && upper_median(depths) > kDeepWaterM) {
        tuning.centre_trim = kDeepWaterCentreTrim;
    }
    tuning.water_column = water_column_trackable(log) ? WaterColumn::remove : WaterColumn::keep;
    return tuning;
}

void publish_image_tuning(const ImageTuning& tuning) {
    std::lock_guard lock(published_mutex);
    published_tuning = tuning;
}

ImageTuning last_published_image_tuning() {
    std::lock_guard lock(published_mutex);
    return published_tuning;
}

} // namespace kestrune
