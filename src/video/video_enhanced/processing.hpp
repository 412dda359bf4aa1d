#pragma once

#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "video/video_enhanced/config.hpp"
#include "video/video_enhanced/palette.hpp"
#include "video/video_enhanced/statistics.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// The pings of a recording turned into the processed waterfall the waterfall video's frames
// are cut from: channel layout, blanking-aware gain, water-column skip, dropout and gap
// repair, a decibel level window from the data, filtering, colours and the scroll plan.
namespace kestrune {

// Columns [begin, end) of a row that hold samples.
struct VideoRowSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;

    friend bool operator==(const VideoRowSpan&, const VideoRowSpan&) = default;
};
// A row's columns with samples: the left side's and the right side's (the single layout uses
// the first). Beyond them a shorter ping has no data, which the frames leave black.
using VideoRowSpans = std::array<VideoRowSpan, 2>;

struct ProcessedWaterfall {
    std::vector<float> pixels; // rows x width levels in 0..1, row 0 first
    // One entry a row; empty when every column of every row holds data.
    std::vector<VideoRowSpans> row_spans;
    std::vector<std::uint64_t> frame_rows;
    VideoConfig config;
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
    std::uint64_t frame_height = 0;
    ColorTable palette{};
};

using ChannelGroups = std::map<std::uint32_t, std::vector<const SonarPing*>>;

std::vector<const SonarPing*> pings_of_channel(std::span<const SonarPing> pings,
                                               std::uint32_t channel);
std::vector<std::pair<std::uint32_t, std::uint64_t>>
channel_sample_totals(const ChannelGroups& groups);
std::vector<std::vector<std::uint16_t>> first_sample_rows(std::span<const SonarPing* const> pings,
                                                          std::size_t n);
// Upper median over the pings of the index of their first sample above 512 (0 without one).
std::uint64_t median_first_strong_sample(std::span<const SonarPing* const> pings);

// The low and high ends in dB of the window of the values between the percentiles; a
// percentile value of 0 (or no value) keeps the configured default. The frames take the window
// from the gained rows, so that it matches what is shown whatever the gain did.
std::pair<float, float> video_level_window(std::vector<float> values, const VideoConfig& config);
// The same window over the raw samples of the pings.
std::pair<float, float> video_level_window(std::span<const SonarPing* const> pings,
                                           const VideoConfig& config);

// Median metres per sample of the pings that give it (their spacing, else range over samples);
// none when no ping tells.
std::optional<double> median_sample_spacing_m(std::span<const SonarPing* const> pings);

// The gain of one side's rows of `length` columns after the first `skip` samples: the TVG law
// of `gain`, bounded at every column by the lift that brings the column's mean (of its
// non-zero samples over the pings, smoothed along the row) up to the brightest column's, and
// never below 1. A sounder that already levelled its range keeps
// its texture instead of a ramp of the law's tens of decibels.
std::vector<double> bounded_gain_curve(std::span<const SonarPing* const> pings, std::uint64_t skip,
                                       std::size_t length, const VideoConfig& gain);

Result<ProcessedWaterfall> process_video_frames(std::span<const SonarPing> pings,
                                                const VideoConfig& config,
                                                const VideoStatistics& stats);

} // namespace kestrune
