#include "readers/channel_catalogs.hpp"

#include "model/number_text.hpp"
#include "readers/xtf_parser.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrune {
namespace {

struct Entry {
    std::string_view name;
    std::optional<std::string_view> key;
};

ChannelInfo make_channel(std::string name, std::optional<std::string_view> key,
                         std::string_view generation, std::uint32_t id) {
    ChannelInfo info;
    info.name = std::move(name);
    if (key) {
        info.key = std::string(*key);
    }
    info.generation = std::string(generation);
    info.channel_id = id;
    info.kind = 1;
    return info;
}

template <class Rule>
std::vector<ChannelInfo> catalog(ChannelIds ids, std::string_view generation, Rule rule) {
    std::vector<ChannelInfo> out;
    out.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        const auto [name, key] = rule(id);
        out.push_back(make_channel(std::move(name), key, generation, id));
    }
    return out;
}

std::pair<std::string, std::optional<std::string_view>> port_or_starboard(std::string_view maker,
                                                                          std::uint32_t id) {
    if (id == 0) {
        return {std::string(maker) + " Port", "port_sidescan"};
    }
    return {std::string(maker) + " Starboard", "starboard_sidescan"};
}

} // namespace

std::vector<ChannelInfo> dvs_channel_catalog(ChannelIds ids) {
    return catalog(ids, "dvs",
                   [](std::uint32_t id) { return port_or_starboard("DeepVision", id); });
}

std::vector<ChannelInfo> starfish_channel_catalog(ChannelIds ids) {
    return catalog(ids, "starfish",
                   [](std::uint32_t id) { return port_or_starboard("StarFish", id); });
}

std::vector<ChannelInfo> jsf_channel_catalog(ChannelIds ids) {
    static constexpr std::array<Entry, 7> table = {{
        {"Port Low-Freq", "port_sidescan"},
        {"Star Low-Freq", "starboard_sidescan"},
        {"Port High-Freq", "port_sidescan"},
        {"Star High-Freq", "starboard_sidescan"},
        {"SBP", "chirp_downscan"},
        {"Port SS 2", "port_sidescan"},
        {"Star SS 2", "starboard_sidescan"},
    }};
    return catalog(ids, "jsf", [](std::uint32_t id) {
        const std::uint32_t code = id & 0xFFU;
        const Entry entry = code < table.size() ? table[code] : Entry{"Unknown", "unknown"};
        return std::pair{"JSF " + std::string(entry.name), entry.key};
    });
}

std::vector<ChannelInfo> xtf_channel_catalog(ChannelIds ids, ByteSpan file) {
    return catalog(ids, "xtf", [file](std::uint32_t id) {
        std::string_view word = "Aux";
        std::string_view key = "unknown";
        switch (xtf_channel_side(file, id)) {
        case XtfSide::port:
            word = "Port";
            key = "port_sidescan";
            break;
        case XtfSide::starboard:
            word = "Starboard";
            key = "starboard_sidescan";
            break;
        case XtfSide::none:
            break;
        }
        const XtfChannelInfo info = read_xtf_chaninfo(file, id);
        std::string name = "XTF " + std::string(word);
        if (!info.name.empty()) {
            name += ' ';
            name += info.name;
        }
        if (info.frequency_khz > 0.0F) {
            name += ' ';
            name += fixed_text(static_cast<double>(info.frequency_khz), 0);
            name += " kHz";
        }
        return std::pair{std::move(name), std::optional<std::string_view>(key)};
    });
}

std::vector<ChannelInfo> cerulean_channel_catalog(ChannelIds ids) {
    return catalog(ids, "cerulean", [](std::uint32_t id) {
        switch (id) {
        case 0:
            return std::pair{std::string("Ping1D (single-beam echosounder)"),
                             std::optional<std::string_view>("primary")};
        case 1:
            return std::pair{std::string("Ping360 (scanning sonar)"),
                             std::optional<std::string_view>("chirp_downscan")};
        default:
            return std::pair{std::string("Unknown Cerulean channel"),
                             std::optional<std::string_view>()};
        }
    });
}

std::vector<ChannelInfo> humminbird_channel_catalog(ChannelIds ids) {
    static constexpr std::array<Entry, 5> table = {{
        {"Primary 83 kHz", "primary"},
        {"Secondary 200 kHz", "secondary"},
        {"Port Sidescan", "port_sidescan"},
        {"Starboard Sidescan", "starboard_sidescan"},
        {"Downscan", "chirp_downscan"},
    }};
    return catalog(ids, "humminbird-BE", [](std::uint32_t id) {
        const Entry entry = id < table.size() ? table[id] : Entry{"Unknown", std::nullopt};
        return std::pair{"Humminbird " + std::string(entry.name), entry.key};
    });
}

std::vector<std::uint32_t> channel_ids_of(const std::map<std::uint32_t, std::uint64_t>& counts) {
    std::vector<std::uint32_t> ids;
    ids.reserve(counts.size());
    for (const auto& [id, count] : counts) {
        ids.push_back(id);
    }
    return ids;
}

BusiestChannel busiest_downscan_channel(const std::map<std::uint32_t, std::uint64_t>& ping_counts,
                                        std::span<const ChannelInfo> channels,
                                        std::uint32_t excluded,
                                        std::optional<std::uint32_t> excluded_second,
                                        BusiestChannel start) {
    static constexpr std::array<std::uint32_t, 9> known_downscan = {2,  6,  10,  12,  16,
                                                                    18, 20, 993, 1487};
    BusiestChannel best = start;
    for (const auto& [id, count] : ping_counts) {
        if (id == excluded || (excluded_second && id == *excluded_second)) {
            continue;
        }
        const auto entry = std::find_if(channels.begin(), channels.end(),
                                        [id](const ChannelInfo& c) { return c.channel_id == id; });
        const std::string_view label =
            entry != channels.end() && entry->key ? std::string_view(*entry->key) : "unknown";
        const bool candidate =
            label.find("downscan") != std::string_view::npos ||
            std::find(known_downscan.begin(), known_downscan.end(), id) != known_downscan.end();
        if (candidate && count >= best.count) {
            best = {count, id};
        }
    }
    return best;
}

BusiestChannel busiest_beam_channel(const BeamPingCounts& counts, std::uint8_t beam,
                                    BusiestChannel start) {
    BusiestChannel best = start;
    for (const auto& [key, count] : counts) {
        if (key.second == beam && count >= best.count) {
            best = {count, key.first};
        }
    }
    return best;
}

} // namespace kestrune
