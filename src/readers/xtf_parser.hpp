#pragma once

#include "model/bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>

// Triton XTF files: the channel descriptions of the file header.
namespace kestrune {

enum class XtfSide : std::uint8_t { port, starboard, none };

struct XtfChannelInfo {
    std::string name;        // empty when absent
    float frequency_khz = 0; // 0 when absent
};

// Name and frequency of channel `channel` from its CHANINFO block (channels 0 to 5).
XtfChannelInfo read_xtf_chaninfo(ByteSpan file, std::uint32_t channel);

// The side of a channel number: from the CHANINFO types when any of them says port or
// starboard, otherwise channel 0 port and channel 1 starboard.
XtfSide xtf_channel_side(ByteSpan file, std::uint32_t channel);

} // namespace kestrune
