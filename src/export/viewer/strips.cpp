#include "export/viewer/strips.hpp"

#include "export/encoding.hpp"
#include "export/export_utils.hpp"
#include "export/output_paths.hpp"
#include "model/file_io.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace kestrune {
namespace {

PingRefs fixed_pings_of(const PingsByChannel& channels, std::optional<std::uint32_t> channel) {
    if (!channel) {
        return {};
    }
    const auto found = channels.find(*channel);
    return found == channels.end() ? PingRefs{} : pings_with_fix(found->second);
}

// The pictures of the runs of the reference side, each with the other side's pings of its
// time span, on the wings' fixed levels. They are drawn by the swath-strip renderer, which
// comes with later work: until then no run draws a strip.
std::vector<ViewerStrip> draw_strip_runs(const StripSides& /*sides*/,
                                         const WebViewerRequest& /*request*/) {
    return {};
}

RgbaPicture upside_down(const RgbaPicture& picture) {
    RgbaPicture out{picture.width, picture.height,
                    std::vector<std::uint8_t>(picture.pixels.size())};
    const std::size_t stride = std::size_t{picture.width} * 4;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::memcpy(out.pixels.data() + std::size_t{picture.height - 1 - y} * stride,
                    picture.pixels.data() + std::size_t{y} * stride, stride);
    }
    return out;
}

struct EncodedStrip {
    std::string_view extension;
    std::string_view media_type;
    std::vector<std::uint8_t> bytes;
};

std::optional<EncodedStrip> encode_strip(const RgbaPicture& picture) {
    if (Result<std::vector<std::uint8_t>> webp = encode_webp_rgba(picture)) {
        return EncodedStrip{"webp", "image/webp", std::move(*webp)};
    }
    if (Result<std::vector<std::uint8_t>> png = encode_png_rgba(picture)) {
        return EncodedStrip{"png", "image/png", std::move(*png)};
    }
    return std::nullopt;
}

nlohmann::json corners_json(const std::array<LonLat, 4>& corners) {
    nlohmann::json out = nlohmann::json::array();
    for (const LonLat& corner : corners) {
        out.push_back(nlohmann::json::array({finite_json(corner[0]), finite_json(corner[1])}));
    }
    return out;
}

} // namespace

StripSides viewer_strip_sides(const SonarLog& log, const SidescanPair& pair) {
    const PingsByChannel channels = group_channels_by_id(log);
    StripSides sides{fixed_pings_of(channels, pair.port), fixed_pings_of(channels, pair.starboard)};
    sides.port_leads = sides.port.size() > sides.starboard.size();
    return sides;
}

std::vector<ViewerStrip> viewer_strip_pictures(const WebViewerRequest& request) {
    if (!request.pair.port && !request.pair.starboard) {
        return {};
    }
    const StripSides sides = viewer_strip_sides(request.recording, request.pair);
    if (sides.reference().size() < kMinStripPings) {
        return {};
    }
    return draw_strip_runs(sides, request);
}

Result<nlohmann::json> write_viewer_strips(const std::filesystem::path& viewer_folder,
                                           std::span<const ViewerStrip> strips) {
    nlohmann::json list = nlohmann::json::array();
    if (strips.empty()) {
        return list;
    }
    const std::filesystem::path folder = viewer_folder / "sonar";
    const Status made = kestrune::create_directories(folder);
    if (!made) {
        return fail(made.error().with_context("create viewer sonar dir"));
    }
    std::string script = "window.KT_IMG=window.KT_IMG||{};\n";
    for (const ViewerStrip& strip : strips) {
        std::optional<EncodedStrip> encoded = encode_strip(upside_down(strip.picture));
        if (!encoded) {
            continue;
        }
        const std::string name = fmt::format("sonar/seg_{:04}.{}", strip.run, encoded->extension);
        // The picture also travels inside strips.js, so a file that cannot be written is no loss
        // to the page.
        (void)write_file_atomic(viewer_folder / name, encoded->bytes);
        script += fmt::format("KT_IMG[\"{}\"]=\"data:{};base64,{}\";\n", name, encoded->media_type,
                              base64_encode(encoded->bytes));
        nlohmann::json entry = nlohmann::json::object();
        entry["coordinates"] = corners_json(strip.corners);
        entry["url"] = name;
        list.push_back(std::move(entry));
    }
    (void)write_file_atomic(folder / "strips.js", script);
    return list;
}

} // namespace kestrune
