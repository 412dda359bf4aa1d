#pragma once

#include "model/sonar_log.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

// The per-ping pieces of the track KML: the depth placemarks and the track line's tuples.
namespace kestrune {

// "LON,LAT,ALT" with 7, 7 and 1 decimals; the altitude is minus the depth in metres floored at
// zero (a missing or non-positive depth gives "-0.0").
std::string kml_coordinate_tuple(const SonarPing& ping);

// One Placemark block (indented 4, lines joined by a line feed, none at the end) for each ping
// with a fix among pings 0, stride, 2 x stride, ...; at most `cap` pings are looked at, with
// or without a fix. A stride of 0 counts as 1.
std::vector<std::string> kml_ping_placemarks(std::span<const SonarPing> pings, std::size_t stride,
                                             std::size_t cap);

// The coordinate tuple of every ping with a fix, in list order.
std::vector<std::string> kml_track_coordinates(std::span<const SonarPing* const> pings);

} // namespace kestrune
