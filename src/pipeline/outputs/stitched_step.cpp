/*
 * Draws the ungeoreferenced mosaics of a run, writes them as PNG files and records the outcome in
 * the run state's artifacts. The channel pictures come first and use the recorded pings or a
 * denoised picture the state already holds. The combined picture then joins the chosen port and
 * starboard wings, or draws port alone, from the state's layout and water column report. Once it
 * is drawn, it replaces that water column report, so the step changes what later steps read.
 */
#include "export/output_paths.hpp"
#include "export/waterfall.hpp"
#include "imaging/enhance.hpp"
#include "imaging/intensity.hpp"
#include "imaging/probe_mosaic.hpp"
#include "imaging/water_column.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/channel_names.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/sonar_log.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/outputs/picture_files.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "raster/encoding.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <string_view>

// The stitched channel and combined mosaics: ping-by-ping pictures, not georeferenced.
namespace kestrune {
namespace {

constexpr std::uint32_t kWidthLimit = 4096;
constexpr std::uint32_t kRowLimit = 8192;
constexpr float kRowPower = 0.65F;
// Rows handed to a worker at a time by parallel_for_blocks.
constexpr std::size_t kRowBlock = 32;
constexpr std::uint64_t kMinimumWingPings = 200;
// The smaller wing's ping count over the larger one's; a pair below this is not stitched.
constexpr double kMinimumWingRatio = 0.12;

std::string curvelet_note(float threshold) {
    return fmt::format(" \u00b7 curvelet-denoised (t={})", fixed_text(threshold, 3));
}

// One row a ping (evenly spaced pings past 8192), drawn as recorded with the channel's column
// gains and display levels and coloured with the run's palette.
RgbPicture channel_picture(std::span<const SonarPing* const> pings, std::string_view colormap,
                           const ImageTuning& tuning) {
    // Zero offsets keep the water column in. The gains, the levels and the row rendering must all
    // count from the same sample, or the column gains would land on the wrong columns.
    const std::vector<std::uint64_t> starts(pings.size(), 0);
    const std::vector<float> gains = column_gain_profile(pings, starts, tuning);
    // The levels are measured with the gains applied, so the gains have to be worked out first;
    // the rows below then use both.
    const DisplayLevels levels = intensity_levels(pings, starts, gains, tuning);
    const std::uint32_t width = waterfall_row_width(pings, kWidthLimit);
    const std::uint64_t n = pings.size();
    const auto height = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, kRowLimit));
    RgbPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    parallel_for_blocks(height, kRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::uint64_t r = begin; r < end; ++r) {
            // Up to 8192 pings, row r is ping r. Past that, pings are skipped evenly: with 20000
            // pings, the last row, 8191, shows ping 19997.
            const SonarPing& ping = *pings[std::min(n - 1, r * n / height)];
            const std::vector<std::uint8_t> row =
                render_ping_row(ping, 0, width, kRowPower, levels.low, levels.high, gains, tuning);
            // Blocks run in parallel without a lock because a row writes only to its own width * 3
            // bytes. This relies on render_ping_row returning exactly width values.
            std::uint8_t* out = &picture.pixels[r * width * 3];
            for (std::size_t i = 0; i < row.size(); ++i) {
                const Rgb colour = palette_color(colormap, static_cast<float>(row[i]) / 255.0F);
                out[i * 3] = colour.red;
                out[i * 3 + 1] = colour.green;
                out[i * 3 + 2] = colour.blue;
            }
        }
    });
    return picture;
}

// The grey picture through the denoiser, coloured; the note is empty when no denoiser ran.
RgbPicture denoised_picture(const GrayPicture& grey, const RunState& state, std::string_view label,
                            std::string& note) {
    const PipelineOptions& options = state.options();
    // The note is touched only on this branch, so callers pass in an empty string and can append
    // it to the details line either way.
    if (auto denoised = denoise_channel_picture(grey, options.curvelet_threshold, label)) {
        note = curvelet_note(options.curvelet_threshold);
        return colorize_luma(denoised->picture, options.colormap);
    }
    return colorize_luma(grey, options.colormap);
}

OutputArtifact write_picture(const std::filesystem::path& path, Product product,
                             const RgbPicture& picture, std::string details) {
    // A failed write becomes an artifact instead of ending the step, so the remaining pictures are
    // still made. The error text names only the file, while the artifact carries the whole path.
    if (Status written = write_png_file(path, picture); !written) {
        return failed_product(product, path_display_text(path),
                              fmt::format("ERROR writing {}: {}",
                                          path_display_text(path.filename()),
                                          written.error().full_text()));
    }
    return written_product(product, path_display_text(path), std::move(details));
}

void write_channel_mosaics(RunState& state) {
    const PipelineOptions& options = state.options();
    const SonarLog& working = state.working();
    for (const auto& [channel_id, pings] : group_channels_by_id(working)) {
        const std::string key(channel_key_text(working.channels, channel_id));
        // The match is on lower-case text in the channel's key. Other channels are passed over
        // silently, without even a skipped artifact.
        if (key.find("sidescan") == std::string::npos &&
            key.find("downscan") == std::string::npos) {
            continue;
        }
        // Tested before rendering, so a channel without echo costs no drawing or denoising. The
        // skipped artifact still names the file that would have been written.
        if (!pings_hold_echo(pings)) {
            state.artifacts.push_back(skipped_product(
                Product::channel_mosaic,
                path_display_text(state.folder / fmt::format("mosaic_ch{}.png", channel_id)),
                std::string(kNoEchoSkip)));
            continue;
        }
        RgbPicture picture;
        std::string note;
        if (options.curvelet_denoise) {
            // A picture already denoised for this channel only needs colouring. On a miss the
            // channel is rendered and denoised here, and the result is not put back into the
            // state.
            if (const auto held = state.denoised.find(channel_id); held != state.denoised.end()) {
                picture = colorize_luma(held->second.picture, options.colormap);
                note = curvelet_note(options.curvelet_threshold);
            } else {
                const GrayPicture grey =
                    render_waterfall_image(pings, kWidthLimit, kRowLimit, state.run.image);
                picture =
                    denoised_picture(grey, state, fmt::format("mosaic_ch{}", channel_id), note);
            }
        } else {
            picture = channel_picture(pings, options.colormap, state.run.image);
        }
        // Works on the coloured picture, hence the palette argument, and comes before the blank
        // check so that the check judges the pixels that would be written.
        if (mosaic_enhance_enabled()) {
            equalize_palette_image(picture, options.colormap, state.run.image);
        }
        const std::filesystem::path path =
            state.folder / fmt::format("mosaic_ch{}.png", channel_id);
        // A second test, on the drawn picture: pings that hold echo can still come out blank after
        // levels, denoising and equalizing.
        if (!picture_shows_echo(picture, options.colormap)) {
            state.artifacts.push_back(skipped_product(
                Product::channel_mosaic, path_display_text(path), std::string(kBlankPictureSkip)));
            continue;
        }
        state.artifacts.push_back(write_picture(
            path, Product::channel_mosaic, picture,
            fmt::format("Ch {} ({}) \u00b7 {}\u00d7{} \u00b7 {} palette{}", channel_id, key,
                        picture.width, picture.height, options.colormap, note)));
    }
}

// Why a pair is too unbalanced to stitch, if it is.
// Why a wing pair cannot be stitched: too few pings on a wing, or wings too far apart in
// ping count; none when they can.
std::optional<std::string> unstitchable_wings(std::uint32_t port_id, std::uint64_t port,
                                              std::uint32_t starboard_id, std::uint64_t starboard) {
    const std::uint64_t fewer = std::min(port, starboard);
    const std::uint64_t more = std::max(port, starboard);
    // This test has to come first: it guarantees that both counts are at least 200, so the
    // division below never has a zero divisor.
    if (fewer < kMinimumWingPings) {
        return fmt::format("Skipped stitched butterfly: too few pings (port ch{}={} pings, star "
                           "ch{}={} pings; at least {} a wing needed)",
                           port_id, port, starboard_id, starboard, kMinimumWingPings);
    }
    // With 200 pings on one wing, 1600 on the other gives 0.125 and is stitched, while 1700 gives
    // about 0.118 and is refused.
    if (static_cast<double>(fewer) / static_cast<double>(more) < kMinimumWingRatio) {
        return fmt::format("Skipped stitched butterfly due to channel imbalance: port ch{}={} "
                           "pings, star ch{}={} pings",
                           port_id, port, starboard_id, starboard);
    }
    return std::nullopt;
}

std::uint64_t channel_pings(const PingsByChannel& groups, std::uint32_t channel_id) {
    // A channel without pings has no group and counts as 0, so unstitchable_wings turns it down
    // with a readable reason.
    const auto found = groups.find(channel_id);
    return found == groups.end() ? 0 : found->second.size();
}

std::string butterfly_nadir_note(std::string_view nadir_mode, bool applied) {
    // Once a water column change is applied, the nadir mode is left out of the text, whatever it
    // is; water_column_note supplies the wording for that case.
    if (applied) {
        return {};
    }
    if (nadir_mode == "raw") {
        return " (nadir gap preserved)";
    }
    return nadir_mode == "fill" ? " + downscan nadir fill" : "";
}

void write_combined_mosaic(RunState& state) {
    const PipelineOptions& options = state.options();
    const SidescanPair& pair = state.layout.pair;
    // Without a port wing there is no combined picture and no artifact either, even if a starboard
    // wing is set.
    if (!pair.port) {
        return;
    }
    const std::filesystem::path path = state.folder / "mosaic_combined.png";
    const bool applied = state.water_column.applied != WaterColumn::keep;
    ProbeMosaicRequest request;
    request.colormap = options.colormap;
    request.adaptive = applied;
    request.alignments = state.layout.alignments;
    // A borrowed pointer into the run state, null when there was no discovery; the state outlives
    // the request.
    request.discovery = state.layout.discovery ? &*state.layout.discovery : nullptr;
    const bool single = !pair.starboard;
    // Port alone skips the ping count and balance tests, which compare two wings. Any nadir mode
    // other than "raw" is passed on as "fill" here, whereas a pair gets the option's text
    // unchanged.
    if (single) {
        request.nadir = options.nadir_mode == "raw" ? "raw" : "fill";
        request.channels = SidescanPair{pair.port, std::nullopt};
    } else {
        const PingsByChannel groups = group_channels_by_id(state.working());
        const std::uint64_t p = channel_pings(groups, *pair.port);
        const std::uint64_t s = channel_pings(groups, *pair.starboard);
        if (std::optional<std::string> skipped =
                unstitchable_wings(*pair.port, p, *pair.starboard, s)) {
            state.artifacts.push_back(skipped_product(
                Product::combined_mosaic, path_display_text(path), std::move(*skipped)));
            return;
        }
        request.nadir = options.nadir_mode;
        request.channels = pair;
    }
    ProbeMosaic mosaic =
        render_probe_mosaic(state.working(), request, state.water_column, state.run.image);
    // Leaves early with no artifact, and the state keeps its earlier water column report.
    if (!mosaic.picture) {
        return;
    }
    RgbPicture picture = std::move(*mosaic.picture);
    std::string note;
    if (options.curvelet_denoise) {
        // The denoiser takes a grey picture, so the colours are reduced to luma and put back from
        // the palette afterwards. Equalizing follows, so it works on the denoised pixels.
        picture = denoised_picture(rgb_to_luma(picture), state, "mosaic_combined", note);
    }
    if (mosaic_enhance_enabled()) {
        equalize_palette_image(picture, options.colormap, state.run.image);
    }
    // The line names the report the picture was asked for; the run goes on with the one it drew.
    const std::string water = water_column_note(state.water_column);
    const std::string details =
        single
            ? fmt::format("Single-wing ch{} + downscan nadir fill \u00b7 {}\u00d7{} \u00b7 {} "
                          "palette{}{}",
                          *pair.port, picture.width, picture.height, options.colormap, note, water)
            : fmt::format("Stitched port ch{} + star ch{}{} \u00b7 {}\u00d7{} \u00b7 {} "
                          "palette{}{}",
                          *pair.port, *pair.starboard,
                          butterfly_nadir_note(options.nadir_mode, applied), picture.width,
                          picture.height, options.colormap, note, water);
    state.artifacts.push_back(write_picture(path, Product::combined_mosaic, picture, details));
    // Runs even when the PNG could not be written, because write_picture returns an artifact in
    // both cases. It must stay below the details text, which is built from the earlier report. The
    // video step takes its water column mode from this same field.
    state.water_column = std::move(mosaic.report);
}

} // namespace

void write_stitched_mosaics_step(RunState& state) {
    // Puts the artifacts in order, channel pictures before the combined one. A skipped or failed
    // channel picture does not stop the combined mosaic.
    write_channel_mosaics(state);
    write_combined_mosaic(state);
}

} // namespace kestrune
