#pragma once

#include <cstdint>
#include <string>

namespace kestrune {

// A per-channel stitch override from the page: which wing the channel serves as and whether
// its picture is flipped across the track or inverted.
struct ChannelAlignment {
    std::uint32_t channel_id = 0;
    std::string role;       // "port_sidescan" or "starboard_sidescan"
    std::string generation; // may be empty
    bool flip = false;
    bool invert = false;

    friend bool operator==(const ChannelAlignment&, const ChannelAlignment&) = default;
};

} // namespace kestrune
