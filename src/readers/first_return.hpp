#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

// First-return tracking of side-scan pings: where the bottom echo starts in each ping. Readers
// use it for depth a format does not record; the water-column handling builds on it.
namespace kestrune {

// The pings of one side-scan channel, in file order, handed to first-return tracking.
struct PingGroup {
    std::vector<const SonarPing*> pings;
    bool far_range_first = false; // rows stored far range first: the last sample is nearest
};

// Per-ping first-return distances of one group (metres of slant range) and how they came.
struct FirstReturnTrack {
    std::vector<double> distances;
    std::uint64_t tracked = 0; // own first return found
    std::uint64_t bridged = 0; // none, but a tracked time lies within the gap limit
    std::uint64_t carried = 0; // the rest: carried from the smoothed track

    friend bool operator==(const FirstReturnTrack&, const FirstReturnTrack&) = default;
};

// The smoothed first-return distances over time of all groups.
struct FirstReturnSeries {
    std::vector<std::uint64_t> times; // ascending
    std::vector<double> values;
    std::uint64_t gap_limit_ms = 0;
};

// Tracks the first return of every ping of every group, first near its sounder depth, then
// near the smoothed track of the pings that succeeded. One track per group, same order.
std::vector<FirstReturnTrack> track_first_returns(std::span<const PingGroup> groups);

// The first-return distance of one ping, searched around expected_m.
std::optional<double> first_return_in_ping(std::span<const PingGroup> groups,
                                           std::size_t group_index, std::size_t ping_index,
                                           double expected_m);

// The sample index of the step from a darker into a lasting brighter stretch near the expected
// distance, in a row that begins at the transducer.
std::optional<double> find_bottom_edge(std::span<const std::uint16_t> row, double expected_m,
                                       double spacing_m);

// (score, level) at sample k over box width w, from prefix sums of the first m samples.
std::pair<double, double> edge_contrast(std::span<const std::uint64_t> prefix_sums, std::uint64_t m,
                                        std::uint64_t w, std::uint64_t k);

// The smoothed series of the present first-pass values of every group; none without any.
std::optional<FirstReturnSeries>
first_return_series(std::span<const PingGroup> groups,
                    std::span<const std::vector<std::optional<double>>> tracks);

// Index of the series entry whose time is nearest to t (the earlier one on a tie).
std::size_t nearest_series_index(const FirstReturnSeries& series, std::uint64_t t);

struct ChannelFirstReturns {
    std::vector<double> distances;
    std::uint64_t tracked = 0;
    std::uint64_t untracked = 0; // bridged + carried
};

// First-return tracking of one channel's pings on their own.
ChannelFirstReturns first_return_track_for_channel(std::span<const SonarPing* const> pings,
                                                   bool far_range_first);

// The index of the first track that fails the trackability test (each track needs at least 8
// tracked or bridged pings, at least half of its pings so, and all tracks together at least 8
// tracked pings); none when the tracks pass.
std::optional<std::size_t> first_untrackable_track(std::span<const FirstReturnTrack> tracks);

// Whether the sounder recorded a depth; 0.3 m and less count as none.
bool has_sounder_depth(const SonarPing& ping);

} // namespace kestrune
