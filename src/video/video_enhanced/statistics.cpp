/*
 * Finds the channel with the most pings and computes its figures from a flat copy of its samples.
 * One pass counts pings per channel, the next collects the samples and records weak runs. The
 * later passes need that vector filled: the extremes come first because the histogram scales by
 * them, and the sort for the percentiles comes at the end. Empty input and a primary channel
 * without samples come back as errors.
 */
#include "video/video_enhanced/statistics.hpp"

#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace kestrune {

namespace {

// A rank in a sorted list, rounded down: 50 percent of 4 gives index 2, and 100 percent gives 4,
// held to 3. count must not be zero, or count - 1 wraps.
std::size_t percentile_index(float percent, std::size_t count) {
    const float product = percent / 100.0F * static_cast<float>(count);
    const auto index = product <= 0.0F ? std::size_t{0} : saturating_cast<std::size_t>(product);
    return std::min(count - 1, index);
}

} // namespace

Result<VideoStatistics> compute_video_statistics(std::span<const SonarPing> pings,
                                                 const VideoConfig& config) {
    if (pings.empty()) {
        return fail("Cannot compute statistics on empty ping dataset");
    }
    std::map<std::uint32_t, std::size_t> counts;
    for (const SonarPing& ping : pings) {
        ++counts[ping.channel_id];
    }
    VideoStatistics stats;
    std::size_t most = 0;
    for (const auto& [channel, count] : counts) {
        if (count > most) {
            most = count;
            stats.primary_channel = channel;
        }
    }

    std::vector<float> samples;
    std::uint64_t ping_index = 0;
    for (const SonarPing& ping : pings) {
        if (ping.channel_id != stats.primary_channel) {
            continue;
        }
        stats.max_samples = std::max<std::uint64_t>(stats.max_samples, ping.samples.size());
        std::size_t run_start = 0;
        bool in_run = false;
        const std::size_t n = ping.samples.size();
        // Runs one step past the end so that a run reaching the last sample is closed too. Samples
        // 9, 1, 2, 3, 9 with a gap length of 3 open a run at 1 and close it at 4, which records
        // the gap 1 to 3.
        for (std::size_t i = 0; i <= n; ++i) {
            const bool weak = i < n && ping.samples[i] < 5;
            if (weak && !in_run) {
                in_run = true;
                run_start = i;
            } else if (!weak && in_run) {
                in_run = false;
                if (i - run_start >= config.gap_length) {
                    stats.gaps.push_back({ping_index, run_start, i - 1});
                }
            }
            if (i < n) {
                samples.push_back(static_cast<float>(ping.samples[i]));
            }
        }
        ++ping_index;
    }
    stats.ping_count = ping_index;
    if (samples.empty()) {
        return fail("No samples found in primary channel");
    }

    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    stats.min = *lo;
    stats.max = *hi;
    // Sums in double: single-precision sums over millions of samples drift badly.
    double sum = 0.0;
    for (float x : samples) {
        sum += x;
    }
    const double mean = sum / static_cast<double>(samples.size());
    double squares = 0.0;
    for (float x : samples) {
        squares += (x - mean) * (x - mean);
    }
    stats.mean = static_cast<float>(mean);
    stats.stdev = static_cast<float>(std::sqrt(squares / static_cast<double>(samples.size())));

    const float span = stats.max - stats.min;
    for (float x : samples) {
        std::size_t bin = 0;
        // Equal samples leave no span to divide by and all go to bin 0. Otherwise the bin is
        // rounded down: 50 between 0 and 100 gives 127.5, so bin 127.
        if (span > 0.0F) {
            const float t = std::clamp((x - stats.min) / span, 0.0F, 1.0F);
            bin = std::min<std::size_t>(255, saturating_cast<std::size_t>(t * 255.0F));
        }
        ++stats.histogram[bin];
    }

    std::sort(samples.begin(), samples.end());
    stats.p_low = samples[percentile_index(config.low_percentile, samples.size())];
    stats.p_high = samples[percentile_index(config.high_percentile, samples.size())];
    return stats;
}

} // namespace kestrune
