#pragma once

#include <optional>
#include <span>
#include <string_view>

// The time zone of a geographic position, from zone-boundary data embedded at build time.
// At sea the data gives the nautical zones ("Etc/GMT+5" and the like).
namespace kestrune {

// The IANA zone name at a position in degrees (north and east positive); none when the
// position is not finite or lies outside +-90 / +-180. The data is loaded on first use.
std::optional<std::string_view> time_zone_at(double latitude, double longitude);

// Boundary data in the package's encoding: a quadtree over a 48 x 24 grid of 7.5-degree cells
// (row 0 at the north pole, column 0 at 180 W). Every cell is two characters '#'..'Z' giving
// a number in base 56; numbers from 3136 - zone count up name a zone, smaller ones point at a
// node of four children (north-west, north-east, south-west, south-east) stored after the grid,
// counted from the node after the parent (from node 0 for the grid).
struct TzBoundaryData {
    std::string_view cells;
    std::span<const char* const> zones;
};

// The zone of a position in `data`; none for an unusable position or malformed data.
std::optional<std::string_view> time_zone_in(const TzBoundaryData& data, double latitude,
                                             double longitude);

} // namespace kestrune
