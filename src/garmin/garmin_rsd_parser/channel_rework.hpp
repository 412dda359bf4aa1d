#pragma once

#include "model/sonar_log.hpp"

// Trusting the beam field (body field 12, kept in `beam_side`) over the channel number: extra
// beam types of a channel move to channels of their own, and a channel whose pings all carry
// one beam type takes that type's role. Decisions are written as "[channels]" diagnostics.
namespace kestrune {

// split_channels_by_beam, then relabel_channels_by_beam.
void build_garmin_channels(SonarLog& log);

// Pings of every beam type of a channel other than its main one move to channel
// beam x 1000 + channel, with a catalogue entry "<beam name> (from ch<channel>)".
void split_channels_by_beam(SonarLog& log);

// A channel whose pings all carry one beam type 1..4 gets that type's key and name unless its
// key already begins with that type's key.
void relabel_channels_by_beam(SonarLog& log);

} // namespace kestrune
