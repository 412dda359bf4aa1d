#pragma once

#include "model/sonar_log.hpp"

#include <cmath>

namespace kestrune {

// A ping has a position fix when both coordinates are finite and not both exactly 0 (a ping
// on the equator or on the prime meridian alone still has one).
inline bool ping_has_fix(const SonarPing& ping) {
    return std::isfinite(ping.latitude) && std::isfinite(ping.longitude) &&
           !(ping.latitude == 0.0 && ping.longitude == 0.0);
}

} // namespace kestrune
