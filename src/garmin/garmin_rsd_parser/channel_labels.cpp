/*
 * Turns the generation and role keys of the channel id table into display text and builds
 * catalogue entries from them. Names are composed in one place, which the catalogue builder calls
 * for ids the table knows; other ids get a numbered placeholder name.
 */
#include "garmin/garmin_rsd_parser/channel_labels.hpp"

#include "garmin/garmin_rsd_parser/record_format.hpp"

#include <fmt/format.h>

namespace kestrune {

// Matches exact lower-case keys; the returned views point at string literals, so they stay valid
// for the whole run.
std::string_view garmin_generation_display(std::string_view generation) {
    if (generation == "classic") {
        return "Classic";
    }
    if (generation == "uhd") {
        return "UHD";
    }
    if (generation == "uhd2") {
        return "UHD2";
    }
    return {};
}

std::string_view garmin_role_display(std::string_view key) {
    if (key == "port_sidescan") {
        return "Port Sidescan";
    }
    if (key == "starboard_sidescan") {
        return "Starboard Sidescan";
    }
    if (key == "chirp_downscan") {
        return "Chirp Downscan";
    }
    if (key == "depth_temp") {
        return "Depth/Temp";
    }
    return {};
}

std::optional<std::string> garmin_channel_display_name(std::uint32_t channel_id) {
    const auto kind = garmin_channel_kind(channel_id);
    if (!kind) {
        return std::nullopt;
    }
    // An unrecognised generation or role adds empty text, but the space between the two stays.
    return fmt::format("{} {}", garmin_generation_display(kind->generation),
                       garmin_role_display(kind->key));
}

std::vector<ChannelInfo> garmin_channel_labels(std::span<const std::uint32_t> channel_ids) {
    std::vector<ChannelInfo> channels;
    channels.reserve(channel_ids.size());
    for (const std::uint32_t id : channel_ids) {
        ChannelInfo info;
        info.channel_id = id;
        info.kind = 1;
        if (const auto kind = garmin_channel_kind(id)) {
            // The dereference relies on the display name being absent only when
            // garmin_channel_kind finds nothing, which the condition above has just ruled out for
            // this id.
            info.name = *garmin_channel_display_name(id);
            info.key = std::string(kind->key);
            info.generation = std::string(kind->generation);
        } else {
            info.name = fmt::format("Channel {} (unknown)", id);
        }
        channels.push_back(std::move(info));
    }
    return channels;
}

} // namespace kestrune
