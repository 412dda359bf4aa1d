#pragma once

#include "imaging/egn.hpp"
#include "model/sonar_log.hpp"
#include "video/video_enhanced/config.hpp"

#include <cstdint>
#include <span>
#include <vector>

// The row steps and image filters of the waterfall video: time-varying gain, the assembly of
// one processed row, and the median and bilateral filters spread over the worker pool.
namespace kestrune {

// Gains of sample indices 0..n-1, in double: the formula overflows single precision a few
// thousand samples out.
std::vector<double> tvg_gain_curve(std::size_t n, const VideoConfig& config);

// sample x gain, where a zero sample stays 0 and a product beyond single precision is +inf.
float gained_sample(std::uint16_t sample, double gain);

std::vector<float> apply_tvg_row(std::span<const std::uint16_t> row, const VideoConfig& config);

// Every run of at least `gap_length` samples of 2 or less bridged linearly from its
// neighbours (a run at either end is filled flat from its one neighbour).
std::vector<std::uint16_t> interpolate_row_gaps(std::span<const std::uint16_t> row,
                                                std::size_t gap_length);

// Ping k of the channel: dropouts repaired inside the blanking zone, `skip` leading samples
// dropped, gaps bridged and the gain applied; empty beyond the pings.
std::vector<float> process_video_row(std::span<const SonarPing* const> pings, std::size_t k,
                                     const BlankingZone& zone, std::size_t skip,
                                     const VideoConfig& config, std::span<const double> gains);

// The median then the bilateral filter, each when its switch is on; rows in parallel.
std::vector<float> filter_video_image(std::span<const float> image, std::size_t width,
                                      std::size_t height, const VideoConfig& config);

} // namespace kestrune
