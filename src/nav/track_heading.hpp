#pragma once

#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Headings from the GPS track for pings that carry none: a bearing from nearby fixes of the
// same channel, smoothed over neighbouring pings and interpolated across stops.
namespace kestrune {

struct HeadingFill {
    std::uint64_t filled = 0;       // pings that received a heading
    std::uint64_t interpolated = 0; // of those, headings taken from neighbouring pings

    friend bool operator==(const HeadingFill&, const HeadingFill&) = default;
};

// Writes `heading_deg` of every ping that has none and whose channel has a usable track.
HeadingFill fill_heading_from_track(std::vector<SonarPing>& pings);

// The "[track] heading from the GPS track on N pings (M interpolated across stops)" line the
// readers print to standard error after the fill.
void print_track_heading_line(const HeadingFill& fill);

// The building blocks, over one channel given as indexes into `pings` (positions local to
// that list).
//
// First position at least 5 m from the fix at `position`, walking by `step` (-1 or +1) over
// at most 400 positions; none when the walk ends without one.
std::optional<std::size_t> find_track_neighbour(std::span<const SonarPing> pings,
                                                std::span<const std::size_t> channel,
                                                std::size_t position, int step);
// Raw chord bearing of every position from `first` on (index 0 of the result is `first`).
std::vector<std::optional<double>> assign_track_heading(std::span<const SonarPing> pings,
                                                        std::span<const std::size_t> channel,
                                                        std::size_t first = 0);
// Circular mean of the raw bearings within 3 positions either side, from `first` on.
std::vector<std::optional<double>> smooth_bearings(std::span<const std::optional<double>> raw,
                                                   std::size_t first = 0);

} // namespace kestrune
