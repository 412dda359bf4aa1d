#pragma once

#include "imaging/water_column.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <string_view>

// Which channels are the side-scan wings when neither the stitch layout nor channel discovery
// says so.
namespace kestrune {

// The side-scan pair the recording's channels suggest: every pair of plausible imaging
// channels is scored on ping balance, time overlap, sample layout, GPS coverage, hardware
// generation and names; the best pair, or a single wing, or neither. Every decision is
// written to standard error as "[channel-probe] " lines.
SidescanPair probe_channel_pair(const SonarLog& log);

} // namespace kestrune
