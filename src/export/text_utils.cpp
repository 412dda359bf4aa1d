/*
 * Stateless helpers that work from their arguments alone. Position bounds come from a single pass
 * that drops pings without a usable fix, and both XML escapers run the same loop with quotes
 * switched on or off. The channel median and the JSON lookup read containers the caller owns, and
 * the lookup hands back a pointer into them.
 */
#include "export/text_utils.hpp"

#include "model/text_utf8.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

// NaN and infinite values fail the finite test. Latitude 0 with longitude 10 still counts as a
// fix, since just the exact pair 0, 0 is rejected.
bool has_fix(const SonarPing& ping) {
    return std::isfinite(ping.latitude) && std::isfinite(ping.longitude) &&
           !(ping.latitude == 0.0 && ping.longitude == 0.0);
}

// Reads the input once and writes to a separate string, so an inserted ampersand is not escaped
// again. Text that was escaped before the call is escaped a second time.
std::string escape_markup(std::string_view text, bool attribute) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += attribute ? "&quot;" : "\"";
            break;
        case '\'':
            out += attribute ? "&#39;" : "'";
            break;
        default:
            out.push_back(c);
            break;
        }
    }
    return out;
}

} // namespace

std::optional<PositionBounds> position_bounds(std::span<const SonarPing> pings) {
    std::optional<PositionBounds> bounds;
    for (const SonarPing& ping : pings) {
        if (!has_fix(ping)) {
            continue;
        }
        if (!bounds) {
            // The first fix seeds all four limits. Starting from the zero defaults would stretch
            // the box to 0, 0.
            bounds = PositionBounds{ping.latitude, ping.latitude, ping.longitude, ping.longitude};
            continue;
        }
        bounds->min_latitude = std::min(bounds->min_latitude, ping.latitude);
        bounds->max_latitude = std::max(bounds->max_latitude, ping.latitude);
        bounds->min_longitude = std::min(bounds->min_longitude, ping.longitude);
        bounds->max_longitude = std::max(bounds->max_longitude, ping.longitude);
    }
    return bounds;
}

std::string xml_escape(std::string_view text) {
    return escape_markup(text, false);
}

std::string xml_escape_attribute(std::string_view text) {
    return escape_markup(text, true);
}

std::string_view mosaic_layout_label(bool butterfly) {
    return butterfly ? "butterfly" : "single_wing";
}

std::string enhanced_video_path(const std::filesystem::path& output_folder) {
    return path_display_text(output_folder / "sonar_waterfall_enhanced.mp4");
}

std::uint64_t median_channel_sample_count(const PingsByChannel& pings, std::uint32_t channel_id) {
    const auto it = pings.find(channel_id);
    if (it == pings.end() || it->second.empty()) {
        return 0;
    }
    const std::size_t count = std::min<std::size_t>(500, it->second.size());
    // A copy of the counts, because nth_element reorders what it works on and the channel's pings
    // must keep their file order.
    std::vector<std::uint64_t> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = it->second[i]->sample_count;
    }
    // The count is at least 1 here, so the position is valid. Counts 10, 20, 30, 40 give position
    // 2 and the result 30.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The result points into the caller's values and is valid no longer than they are; null means no
// match.
const nlohmann::json* find_by_index(std::span<const nlohmann::json> values, std::uint64_t index) {
    for (const nlohmann::json& value : values) {
        if (!value.is_object()) {
            continue;
        }
        const auto member = value.find("index");
        if (member == value.end()) {
            continue;
        }
        if (member->is_number_unsigned() && member->get<std::uint64_t>() == index) {
            return &value;
        }
        // The JSON library stores signed and unsigned integers as separate kinds, and its integer
        // test accepts both. The sign is checked before the cast, or -1 would match the largest
        // 64-bit index. A floating-point 3.0 matches nothing.
        if (member->is_number_integer() && !member->is_number_unsigned()) {
            const auto signed_value = member->get<std::int64_t>();
            if (signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == index) {
                return &value;
            }
        }
    }
    return nullptr;
}

} // namespace kestrune
