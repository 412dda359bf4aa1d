/*
 * Evens out brightness along the range of side-scan pings, sharpens their detail and suggests
 * settings for both. For each channel, bottom_index_track finds the sample where the bottom
 * starts, along_range_profile takes the typical level at each offset below it, and flatten_gains
 * turns that profile into one gain per offset. The plan holds these profiles with ping indexes and
 * bottoms, and apply_range_flatten writes the scaled samples back into the log. Planning therefore
 * has to read the samples before they are changed. suggest_output_tuning uses the same profiles
 * but leaves the log as it is.
 */
#include "imaging/ping_tuning.hpp"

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

namespace kestrune {
namespace {

constexpr float kNoDepthAtOrBelowM = 0.3F;
constexpr float kDefaultSpacingM = 0.01F;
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

// Not finite reads as 0; limited to 0..1.
float unit_value(float value) {
    // The finite test is needed because clamp would pass a NaN through; positive infinity gives 0
    // as well, not 1.
    return std::isfinite(value) ? std::clamp(value, 0.0F, 1.0F) : 0.0F;
}

// Element floor(n / 2) of the ascending order; the values are reordered.
template <class T> T upper_median(std::vector<T>& values) {
    // The vector must not be empty. For 4, 1, 3, 2 the result is 3, the element at index 2 of the
    // sorted order.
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
    // Every channel gets an entry, even when none of its pings has samples, so an index list can
    // be empty below.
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
        // bottoms[k] belongs to the ping at indexes[k]; the plan keeps both lists in step and
        // apply_range_flatten relies on it.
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
    // Offsets without a level keep a gain of 1 and so leave their samples as they are.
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
            // The ratio is limited before the power, so a lower strength also narrows the range of
            // gains. With k at 200 and a profile entry of 50, the ratio is 4: strength 1 gives a
            // gain of 4, strength 0.5 a gain of 2.
            gains[j] = std::pow(
                std::clamp(k / profile[j], kMinimumFlattenGain, kMaximumFlattenGain), strength);
        }
    }
    return gains;
}

} // namespace

// A step of 0 becomes 1 so that next() moves on, and the shorter of the two lists sets the length
// so that one position is valid in both.
RangeFlattenSelection::RangeFlattenSelection(std::span<const SonarPing* const> pings,
                                             std::span<const std::uint64_t> bottoms,
                                             std::size_t step)
    : pings_(pings), bottoms_(bottoms), step_(std::max<std::size_t>(step, 1)),
      length_(std::min(pings.size(), bottoms.size())) {}

std::optional<BottomPick> RangeFlattenSelection::next() {
    while (position_ < length_) {
        const std::size_t p = position_;
        // The position moves before the ping is tested, so a rejected ping is not seen again.
        // Comparing the step with what is left avoids an overflow of p + step.
        position_ = step_ < length_ - p ? p + step_ : length_;
        const std::uint64_t bottom = bottoms_[p];
        const std::uint64_t usable = usable_sample_count(*pings_[p]);
        // bottom < usable has to be tested before the unsigned subtraction. With 1000 usable
        // samples a bottom of 967 leaves 33 and is accepted, while 968 leaves 32 and is not.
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

// Returns one bottom index per ping, 0 meaning unknown. Depths are first converted to raw indexes,
// then each is held close to the median of its neighbours in time, so single outliers do not shift
// the range origin.
std::vector<std::uint64_t> bottom_index_track(std::span<const SonarPing* const> pings) {
    const std::size_t n = pings.size();
    if (n == 0) {
        return {};
    }
    const std::optional<float>& first_spacing = pings.front()->sample_spacing_m;
    // The first ping's spacing converts the depths of all the pings: 5 m at 0.01 m is about index
    // 500.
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
        // The test against the window length keeps t - kBottomWindowMs from wrapping below 0 for
        // times in the first 8 seconds.
        while (first < i && t >= kBottomWindowMs && pings[first]->time_ms < t - kBottomWindowMs) {
            ++first;
        }
        const std::uint64_t until = t > kLatest - kBottomWindowMs ? kLatest : t + kBottomWindowMs;
        last = std::max(last, i);
        while (last + 1 < n && pings[last + 1]->time_ms <= until) {
            ++last;
        }
        // Thins a crowded window to limit the cost of the median: 1001 pings give a step of 5 and
        // 201 values. Up to 400 pings are read in full.
        const std::size_t step = std::max<std::size_t>(1, (last - first) / kBottomWindowValues);
        kept.clear();
        for (std::size_t j = first; j <= last; j += step) {
            if (raw[j] != 0) {
                kept.push_back(raw[j]);
            }
        }
        // Too few neighbours for a median, so the raw value stands, even if it is 0.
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
        // With a median of 1000, a raw index of 1500 is held to 1200 and one of 700 is raised to
        // 800; values between the limits stay.
        const float held = std::clamp(static_cast<float>(raw[i]), kBottomLow * m, kBottomHigh * m);
        track[i] = saturating_cast<std::uint64_t>(std::round(held));
    }
    return track;
}

// Takes the median of the non-zero samples at each offset below the bottom across a selection of
// pings, then smooths the result. Aligning on the bottom rather than on sample 0 lets pings of
// different depth be compared. Returns nothing when there are too few pings or too few usable
// ones.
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
    // The step spreads the selection over the whole channel: 1000 pings give a step of 3, so 334
    // are looked at.
    RangeFlattenSelection selection = select_range_flatten_pings(
        pings, bottoms, std::max<std::size_t>(1, pings.size() / kProfilePings));
    while (const std::optional<BottomPick> pick = selection.next()) {
        pairs.push_back({pick->ping, pick->bottom, usable_sample_count(*pick->ping)});
    }
    if (pairs.size() < kMinimumProfilePairs) {
        return std::nullopt;
    }
    // The longest ping sets the profile length. The selection accepts only pings with more than 32
    // samples below the bottom, so h is at least 33 and the subtraction cannot wrap.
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
        // Far offsets may be reached by only a few long pings; with fewer than five values the
        // entry stays 0, meaning no level.
        if (values.size() >= kMinimumProfileValues) {
            profile[j] = upper_median(values);
        }
    }

    // Box mean of the positive entries; the entries are whole numbers, so the prefix sums
    // are exact.
    const std::uint64_t w = h / 200 >= 4 ? h / 200 : 3;
    // Entry j holds the total of the profile entries before j, so any window costs two lookups. w
    // is the reach to each side: h of 1000 gives 5, a window of 11 entries.
    std::vector<double> sums(h + 1, 0.0);
    std::vector<std::uint64_t> counts(h + 1, 0);
    for (std::uint64_t j = 0; j < h; ++j) {
        const bool positive = profile[j] > 0.0F;
        sums[j + 1] = sums[j] + (positive ? profile[j] : 0.0);
        counts[j + 1] = counts[j] + (positive ? 1 : 0);
    }
    std::vector<float> smoothed(h, 0.0F);
    for (std::uint64_t j = 0; j < h; ++j) {
        // The window is cut at both ends, and min(w, j) keeps the unsigned subtraction from
        // wrapping.
        const std::uint64_t lo = j - std::min(w, j);
        const std::uint64_t hi = std::min(h, j + w + 1);
        const std::uint64_t count = counts[hi] - counts[lo];
        // An entry without a level takes the mean of its neighbours that have one, so small gaps
        // are filled; only a window with none stays 0.
        if (count != 0) {
            smoothed[j] = static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(count));
        }
    }
    return smoothed;
}

// The plan contains no strength, so one plan can serve several strengths.
RangeFlattenPlan plan_range_flatten(const SonarLog& log) {
    return RangeFlattenPlan{profiled_channels(log)};
}

void apply_range_flatten(SonarLog& log, float strength) {
    // Tested before planning, which is the costly part; a NaN fails the test too.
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
        // Blocks can run at the same time because a planned channel lists each ping once, so no
        // two blocks write the same samples. The gains are only read.
        parallel_for_blocks(
            channel.indexes.size(), kFlattenPingBlock, [&](std::size_t begin, std::size_t end) {
                for (std::size_t k = begin; k < end; ++k) {
                    // A plan of another log names pings this one may not have.
                    if (channel.indexes[k] >= log.pings.size() || k >= channel.bottoms.size()) {
                        continue;
                    }
                    SampleList& samples = log.pings[channel.indexes[k]].samples;
                    const std::uint64_t b = channel.bottoms[k];
                    // A bottom of 0 means it is unknown, and the second test keeps the subtraction
                    // below from wrapping. Samples above the bottom are not touched.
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
    // Detail 0 to 1 maps to strength 0 to 2, so 0.5 gives 1.
    const float strength = 2.0F * unit_value(detail);
    if (strength == 0.0F) {
        return;
    }
    SidescanChannels sidescan(log);
    // The pointers refer into log.pings, which must not be resized before the sharpening is done.
    std::vector<SonarPing*> rows;
    for (SonarPing& ping : log.pings) {
        if (!ping.samples.empty() && sidescan.holds(ping)) {
            rows.push_back(&ping);
        }
    }
    sharpen_ping_detail(rows, strength);
}

void apply_preview_tuning(SonarLog& log, const OutputTuning& tuning) {
    // Flattening goes first, so the profiles are measured on unsharpened samples and the
    // sharpening works on evened ones.
    apply_range_flatten(log, unit_value(tuning.range_flatten));
    apply_detail(log, unit_value(tuning.detail));
}

OutputTuning suggest_output_tuning(const SonarLog& log) {
    // The most uneven channel decides. Near, middle and far means of 900, 300 and 100 give two
    // ratios of 3, hence a flattening of 0.7.
    double unevenness = 1.0;
    for (const ProfiledChannel& channel : profiled_channels(log)) {
        const std::span<const float> profile = channel.profile;
        const std::size_t h = profile.size();
        // A profile has more than 32 entries, so a tenth of it is at least three.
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
    // The emptiness test must come first, since upper_median needs a value.
    if (!depths.empty() && upper_median(depths) > kDeepWaterM) {
        tuning.centre_trim = kDeepWaterCentreTrim;
    }
    tuning.water_column = water_column_trackable(log) ? WaterColumn::remove : WaterColumn::keep;
    return tuning;
}

} // namespace kestrune
