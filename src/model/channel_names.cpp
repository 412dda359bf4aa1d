/*
 * Finds a channel's key by id, and derives a side code from words in a name, falling back on the
 * id when no word matches.
 */
#include "model/channel_names.hpp"

#include "model/text.hpp"

#include <array>
#include <string>
#include <utility>

namespace kestrune {

std::string_view channel_key_text(std::span<const ChannelInfo> channels, std::uint32_t channel_id) {
    for (const ChannelInfo& channel : channels) {
        if (channel.channel_id == channel_id) {
            // The returned view borrows the key's text, so it must not outlive it.
            return channel.key ? std::string_view(*channel.key) : std::string_view("unknown");
        }
    }
    return "unknown";
}

std::uint8_t channel_side_from_name(std::string_view name, std::uint32_t channel_id) {
    const std::string lower = ascii_lowered(name);
    const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
    // The two-word tests come first; otherwise "side port" would stop at the plain "port" test and
    // return 0.
    if (has("port") && has("side")) {
        return 3;
    }
    if (has("starboard") && has("side")) {
        return 4;
    }
    if (has("port")) {
        return 0;
    }
    if (has("starboard") || has("star")) {
        return 1;
    }
    if (has("down") || has("clear") || has("nadir")) {
        return 2;
    }
    // Garmin channel numbering when the name says nothing.
    constexpr std::array<std::pair<std::uint32_t, std::uint8_t>, 10> kById{
        {{4, 0}, {5, 1}, {6, 5}, {7, 5}, {8, 5}, {9, 5}, {10, 0}, {11, 1}, {12, 2}, {13, 2}}};
    // Id 4 gives 0 (port); an id not listed, such as 20, falls through to 5.
    for (const auto& [id, code] : kById) {
        if (id == channel_id) {
            return code;
        }
    }
    return 5;
}

} // namespace kestrune
