/*
 * Cuts the track into runs, draws a picture for each and writes them for the viewer. The side with
 * more fixed pings leads: its pings set the runs, their outlines and their rows, and the other
 * side is matched to each run by time. Drawing comes first, then the fit between neighbours, the
 * optional enhancement of the whole set and last the transparency, since each step works on the
 * colours left by the one before. Writing is a separate call that takes the finished strips,
 * encodes them in parallel and stores them as picture files and inside one script.
 */
#include "export/viewer/strips.hpp"

#include "export/echo_measures.hpp"
#include "export/output_paths.hpp"
#include "export/swath_strips.hpp"
#include "imaging/enhance.hpp"
#include "imaging/intensity.hpp"
#include "model/base64.hpp"
#include "model/diagnostics.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/parallel.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/overlay_align.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace kestrune {
namespace {

// No channel and a channel absent from the log both give an empty list, so callers need to test
// just for emptiness.
PingRefs fixed_pings_of(const PingsByChannel& channels, std::optional<std::uint32_t> channel) {
    if (!channel) {
        return {};
    }
    const auto found = channels.find(*channel);
    return found == channels.end() ? PingRefs{} : pings_with_fix(found->second);
}

// Used as the run limit in place of the max_pings from swath_segment_params, of which just the
// turn limit is taken.
constexpr std::size_t kMostRunPings = 40;
constexpr std::uint32_t kStripWidth = 256;
constexpr std::size_t kMostStripRows = 256;

// Computed once from all of a side's pings rather than per strip, so brightness does not jump from
// strip to strip. A side without pings has no levels.
std::optional<WingLevels> side_levels(const PingRefs& pings, std::optional<std::uint32_t> channel,
                                      const WebViewerRequest& request) {
    if (pings.empty()) {
        return std::nullopt;
    }
    return wing_levels(pings, channel_nadir_gap(request.discovery, channel), request.tuning);
}

// The pointer looks into the optional, which must outlive the wings that carry it.
const WingLevels* levels_of(const std::optional<WingLevels>& levels) {
    return levels ? &*levels : nullptr;
}

// The pictures of the runs of the reference side, each with the other side's pings of its
// time span, on the wings' fixed levels, fitted to the strip before and with their dark rows
// blanked.
std::vector<ViewerStrip> draw_strip_runs(const StripSides& sides, const WebViewerRequest& request) {
    const PingRefs& lead = sides.reference();
    const SwathSegmentParams params = swath_segment_params(lead);
    const std::vector<TrackStrip> runs = split_track_strips(lead, kMostRunPings, params.turn_rad);
    // Ranges, spans and edges all follow the order of the runs, and their indices refer to the
    // lead side's list; one index i below addresses the same run in each.
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const TrackStrip& run : runs) {
        ranges.emplace_back(run.start, run.end);
    }
    // Smoothed over the whole lead list before it is cut, so the median window is not broken at
    // run borders.
    const std::vector<std::uint64_t> onsets = running_median(echo_onset_indices(lead));
    const std::vector<std::span<const SonarPing* const>> spans = segment_ping_slices(ranges, lead);
    // One more boundary than runs: run i lies between edges i and i + 1. Neighbours share a
    // boundary, which leaves no gap between them on the map.
    const std::vector<SwathEdgePair> edges =
        swath_edge_points(spans, segment_value_medians(ranges, lead, onsets));

    const std::optional<WingLevels> port_levels =
        side_levels(sides.port, request.pair.port, request);
    const std::optional<WingLevels> starboard_levels =
        side_levels(sides.starboard, request.pair.starboard, request);
    const StripContext context{request.recording, request.discovery, request.alignments,
                               request.colormap, request.tuning};

    // Filled in step, one entry each per drawn run, so that equal positions belong together in the
    // loops below.
    std::vector<RgbPicture> pictures;
    std::vector<ViewerStrip> strips;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::span<const SonarPing* const> own = spans[i];
        if (own.empty()) {
            continue;
        }
        // The sides are matched by time because their ping counts may differ. The window runs from
        // the run's first ping to its last, and a wing without pings in it is acceptable to the
        // renderer.
        const PingRefs others =
            pings_in_time_window(sides.other(), own.front()->time_ms, own.back()->time_ms);
        const std::span<const SonarPing* const> port = sides.port_leads ? own : others;
        const std::span<const SonarPing* const> starboard = sides.port_leads ? others : own;
        const auto rows =
            static_cast<std::uint32_t>(std::clamp<std::size_t>(own.size(), 1, kMostStripRows));
        pictures.push_back(render_strip_picture(
            StripWing{port, request.pair.port, levels_of(port_levels)},
            StripWing{starboard, request.pair.starboard, levels_of(starboard_levels)}, kStripWidth,
            rows, context));
        const SwathEdgePair& first = edges[i];
        const SwathEdgePair& last = edges[i + 1];
        ViewerStrip strip;
        // The run number rather than the position in the list, so a skipped run leaves a gap in
        // the numbering.
        strip.run = static_cast<std::uint32_t>(i);
        // Starts with the later boundary because the writer turns the picture upside down: its
        // last row then comes out on top and lies along the far end of the run.
        strip.corners = {{{last.port_longitude, last.port_latitude},
                          {last.starboard_longitude, last.starboard_latitude},
                          {first.starboard_longitude, first.starboard_latitude},
                          {first.port_longitude, first.port_latitude}}};
        strips.push_back(std::move(strip));
    }

    const StripOverlapParams overlap{
        .min_correlation = 0.22, .overlap_rows = 48, .search_radius = 40, .blend_rows = 10};
    // Goes in run order, so a picture is fitted to a predecessor that has had its own fit. With
    // fewer than two pictures nothing happens.
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        align_strip_overlap(pictures[i - 1], pictures[i], overlap);
    }
    // Takes all pictures in one call, after the fit, so the set is treated as a whole. The result
    // is ignored, and the strips are finished whatever it was.
    if (mosaic_enhance_enabled()) {
        (void)equalize_palette_image(std::span(pictures), request.colormap, request.tuning);
    }
    // Alpha depends on brightness, so it must follow every step that changes colours. Feather 0
    // adds no fading at the borders, where strips meet.
    for (std::size_t i = 0; i < strips.size(); ++i) {
        strips[i].picture = overlay_rgba_from_luma(blank_dark_rows(pictures[i]), 0.0);
    }
    return strips;
}

// Copies whole rows, y to height - 1 - y: of three rows, 0 goes to 2 and 1 stays. Left and right
// are kept, so port stays on its side.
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

// WebP is tried first and PNG when that fails; with neither the result is none and the strip is
// dropped. Extension and media type are views of string literals, so they stay valid after the
// return.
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
    // A tie goes to starboard: 100 pings on both sides leave port_leads false.
    sides.port_leads = sides.port.size() > sides.starboard.size();
    return sides;
}

std::vector<ViewerStrip> viewer_strip_pictures(const WebViewerRequest& request) {
    if (!request.pair.port && !request.pair.starboard) {
        return {};
    }
    const StripSides sides = viewer_strip_sides(request.recording, request.pair);
    // The leading side is the longer one, so one side with enough pings suffices even if the other
    // has none.
    if (sides.reference().size() < kMinStripPings) {
        return {};
    }
    return draw_strip_runs(sides, request);
}

Result<nlohmann::json> write_viewer_strips(const std::filesystem::path& viewer_folder,
                                           std::span<const ViewerStrip> strips) {
    nlohmann::json list = nlohmann::json::array();
    // Returns before the folder is made, so no strips means no files.
    if (strips.empty()) {
        return list;
    }
    const std::filesystem::path folder = viewer_folder / "sonar";
    const Status made = kestrune::create_directories(folder);
    if (!made) {
        return fail(made.error().with_context("create viewer sonar dir"));
    }
    // The strips encode on the pool, then are written and listed in run order.
    std::vector<std::optional<EncodedStrip>> encodings(strips.size());
    // The list is sized beforehand and a task writes just the slot of its own index, so no lock is
    // needed and the order does not depend on which task ends first.
    parallel_for_each_index(strips.size(), [&](std::size_t i) {
        encodings[i] = encode_strip(upside_down(strips[i].picture));
    });
    std::string script = "window.KT_IMG=window.KT_IMG||{};\n";
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const ViewerStrip& strip = strips[i];
        std::optional<EncodedStrip>& encoded = encodings[i];
        // A strip that could not be encoded is left out of both the script and the list, which
        // keeps the two in agreement.
        if (!encoded) {
            continue;
        }
        // Run 7 as WebP becomes "sonar/seg_0007.webp". The name serves as file path, KT_IMG key
        // and url, and needs no escaping because it holds just letters, digits and plain
        // punctuation.
        const std::string name = fmt::format("sonar/seg_{:04}.{}", strip.run, encoded->extension);
        // The picture also travels inside strips.js, so a file that cannot be written is no loss
        // to the page.
        if (Status written = write_file_atomic(viewer_folder / name, encoded->bytes); !written) {
            diagnostic_note(
                fmt::format("[viewer] {} not written: {}", name, written.error().full_text()));
        }
        script += fmt::format("KT_IMG[\"{}\"]=\"data:{};base64,{}\";\n", name, encoded->media_type,
                              base64_encode(encoded->bytes));
        nlohmann::json entry = nlohmann::json::object();
        entry["coordinates"] = corners_json(strip.corners);
        entry["url"] = name;
        list.push_back(std::move(entry));
    }
    // Written after the loop has gathered every picture. A failure here is returned to the caller,
    // unlike that of a single picture file, and files written before it stay in the folder.
    if (Status written =
            viewer_write_error(write_file_atomic(folder / "strips.js", script), "sonar/strips.js");
        !written) {
        return fail(std::move(written.error()));
    }
    return list;
}

} // namespace kestrune
