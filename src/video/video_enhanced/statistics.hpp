#pragma once

#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "video/video_enhanced/config.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The figures of a recording's primary channel that the waterfall video scales by.
namespace kestrune {

// A run of weak samples (below 5) at least the gap length long; indices inclusive.
struct SampleGap {
    std::uint64_t ping_index = 0; // among the primary channel's pings
    std::uint64_t first_sample = 0;
    std::uint64_t last_sample = 0;

    friend bool operator==(const SampleGap&, const SampleGap&) = default;
};

struct VideoStatistics {
    std::vector<SampleGap> gaps;
    std::uint64_t ping_count = 0;
    std::uint64_t max_samples = 0;
    std::array<std::uint32_t, 256> histogram{};
    std::uint32_t primary_channel = 0;
    float min = 0.0F;
    float max = 0.0F;
    float mean = 0.0F;
    float stdev = 0.0F;
    float p_low = 0.0F;
    float p_high = 0.0F;
};

// The primary channel is the one with the most pings (the lowest id among equals).
Result<VideoStatistics> compute_video_statistics(std::span<const SonarPing> pings,
                                                 const VideoConfig& config);

} // namespace kestrune
