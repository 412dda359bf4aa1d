/*
 * Writes a grey waterfall PNG for the channels with echo, along with an intensity picture and its
 * scale for re-stretching in the page. For a channel, the pings are gain-corrected if it has a
 * known side, then drawn or replaced by a picture denoised beforehand, checked for blankness,
 * optionally marked where payloads run long, and saved. Results come back as a list of artifacts,
 * one per channel, and a failed waterfall write does not stop the next channel. The denoise
 * helpers at the end produce pictures keyed by channel id, the form in which the waterfall writer
 * looks them up.
 */
#include "pipeline/outputs/waterfall_step.hpp"

#include "export/channel_probe.hpp"
#include "export/output_paths.hpp"
#include "export/overlay_tiles.hpp"
#include "export/waterfall.hpp"
#include "imaging/denoise.hpp"
#include "imaging/intensity.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/channel_names.hpp"
#include "model/file_io.hpp"
#include "model/number_text.hpp"
#include "model/sonar_log.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/outputs/picture_files.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace kestrune {
namespace {

// The same limits as the waterfalls below, so a picture denoised ahead of time fits wherever a
// freshly rendered one would.
constexpr std::uint32_t kDenoisedWidthLimit = 4096;
constexpr std::uint32_t kDenoisedRowLimit = 8192;

constexpr std::uint32_t kWidthLimit = 4096;
constexpr std::uint32_t kRowLimit = 8192;
// Compared with the side that channel_side_from_name returns; channels with this value skip the
// gain correction.
constexpr std::uint8_t kUnassigned = 5;
// Only reported, in the intensity scale and the details line; no pixel in this code is computed
// with it.
constexpr float kClassicGamma = 0.7F;
// Used both to draw the intensity rows and in the scale saved with them. The two must agree, or a
// reader of the scale would decode the pixels wrongly.
constexpr float kEncodeGamma = 0.5F;

// Copies the grey value into all three channels, which leaves the look unchanged but lets the
// payload overlay paint in magenta.
RgbPicture gray_to_rgb(const GrayPicture& gray) {
    RgbPicture rgb{gray.width, gray.height, std::vector<std::uint8_t>(gray.pixels.size() * 3)};
    for (std::size_t i = 0; i < gray.pixels.size(); ++i) {
        rgb.pixels[i * 3] = gray.pixels[i];
        rgb.pixels[i * 3 + 1] = gray.pixels[i];
        rgb.pixels[i * 3 + 2] = gray.pixels[i];
    }
    return rgb;
}

float unit_position(float level, float low, float range) {
    // With low 100 and range 1000, a level of 300 gives 0.2; levels outside the range stick at 0
    // or 1. The range must be above zero, which the caller ensures.
    return std::clamp((level - low) / range, 0.0F, 1.0F);
}

// The intensity picture of a channel and its scale: rows drawn with power 0.5 between the
// 0.1 % and 99.95 % quantiles, so the page can re-stretch them.
void write_intensity_set(std::span<const SonarPing* const> pings, const ImageTuning& run_image,
                         const std::filesystem::path& folder, std::uint32_t channel_id) {
    // Works on a copy, because the switch applies to the gains, levels and rows of this picture
    // only; the main waterfall keeps the run's own tuning.
    ImageTuning image = run_image;
    image.wide_levels = false;
    const std::vector<std::uint64_t> starts(pings.size(), 0);
    const std::vector<float> gains = column_gain_profile(pings, starts, image);
    const DisplayLevels classic = intensity_levels(pings, starts, gains, image);
    const std::vector<double> levels{0.001, 0.9995, 0.995};
    const std::vector<float> quantiles = gain_sample_quantiles(pings, starts, gains, levels);
    const float low = quantiles[0];
    // Keeps a flat channel from having an empty range: if both quantiles are 12, high becomes 13.
    const float high = std::max(quantiles[1], low + 1.0F);

    const std::uint32_t width = waterfall_row_width(pings, kWidthLimit);
    const std::uint64_t p = pings.size();
    const auto rows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(p, 1, kRowLimit));
    GrayPicture picture{width, rows, std::vector<std::uint8_t>(std::size_t{width} * rows)};
    LevelHistogram histogram{};
    for (std::uint32_t r = 0; r < rows; ++r) {
        // Needs at least one ping, as p - 1 would wrap otherwise; the caller checks for that. With
        // 10000 pings on 8192 rows, row 4096 shows ping 5000.
        const std::size_t index = static_cast<std::size_t>(std::min(p - 1, r * p / rows));
        const std::vector<float> values =
            resample_ping_row(*pings[index], 0, width, kEncodeGamma, low, high, gains, image);
        std::vector<std::uint8_t> bytes(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The clamp comes before the cast because converting an out-of-range float to an
            // integer is undefined. The cast cuts off the fraction: 0.5 becomes 127.5 and is
            // stored as 127.
            bytes[i] = static_cast<std::uint8_t>(std::clamp(values[i] * 255.0F, 0.0F, 255.0F));
        }
        const std::vector<std::uint8_t> smoothed = smooth_row_adaptive(bytes);
        std::copy(smoothed.begin(), smoothed.end(),
                  picture.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{r} * width));
        // Counted after smoothing, so the histogram describes the bytes that go into the PNG.
        for (const std::uint8_t v : smoothed) {
            ++histogram[v];
        }
    }
    // Black pixels are dropped so that empty parts of the picture do not weigh on the level shares
    // computed below.
    histogram[0] = 0;

    IntensityScale scale;
    scale.encode_gamma = kEncodeGamma;
    scale.low = low;
    scale.high = high;
    // The floor is applied again because a float of 2^24 or more can swallow the + 1 above, which
    // would leave a range of zero to divide by.
    const float range = std::max(high - low, 1.0F);
    scale.classic_black = unit_position(classic.low, low, range);
    scale.classic_white = unit_position(classic.high, low, range);
    scale.classic_gamma = kClassicGamma;
    fill_level_shares(histogram, scale);
    scale.equalized = false;

    const std::string stem = fmt::format("waterfall_ch{}_i", channel_id);
    write_intensity_picture(folder / (stem + ".png"), encode_png_gray(picture),
                            write_intensity_scale_json(scale));
}

std::string payload_note(const PayloadOverlay& overlay) {
    // A zero delta also means no marked rows, since a row is marked only when its ping holds at
    // least one sample more than stated.
    if (overlay.largest_delta == 0) {
        return {};
    }
    return fmt::format(" \u00b7 payload-delta max={} samples (magenta rows={})",
                       overlay.largest_delta, overlay.marked_rows);
}

} // namespace

PayloadOverlay paint_payload_overlay(RgbPicture& picture, std::span<const SonarPing* const> pings) {
    PayloadOverlay overlay;
    const std::uint64_t p = pings.size();
    const std::uint64_t w = picture.width;
    const std::uint64_t h = picture.height;
    // Guards p - 1 and the division by h below.
    if (p == 0 || w == 0 || h == 0) {
        return overlay;
    }
    for (std::uint64_t r = 0; r < h; ++r) {
        // Picks the ping the same way as the intensity rows do, so the list passed in should be
        // the one the picture was drawn from, in the same order.
        const SonarPing& ping = *pings[static_cast<std::size_t>(std::min(p - 1, r * p / h))];
        const std::uint64_t stated = ping.sample_count;
        const std::uint64_t held = ping.samples.size();
        // A stated count of 0 is treated as nothing to compare with. Past this line held is larger
        // than stated, so the subtraction cannot wrap and held is not zero.
        if (stated == 0 || stated >= held) {
            continue;
        }
        overlay.largest_delta = std::max(overlay.largest_delta, held - stated);
        // Magenta starts where the stated samples end: 750 stated of 1000 held on a 1000-pixel row
        // paints from pixel 750. As stated is below held, at least one pixel is always painted.
        const std::uint64_t x0 = std::min(w, w * stated / held);
        std::uint8_t* row = picture.pixels.data() + r * w * 3;
        for (std::uint64_t x = x0; x < w; ++x) {
            row[x * 3] = 255;
            row[x * 3 + 1] = 0;
            row[x * 3 + 2] = 255;
        }
        // Counts picture rows, not pings. When pings outnumber rows, those that no row shows are
        // neither counted nor measured for the largest delta.
        ++overlay.marked_rows;
    }
    return overlay;
}

std::vector<OutputArtifact> write_waterfall_images(const WaterfallStepInputs& inputs) {
    std::vector<OutputArtifact> artifacts;
    const PingsByChannel groups = group_channels_by_id(inputs.working);
    for (const auto& [channel_id, group] : groups) {
        const std::string file_name = fmt::format("waterfall_ch{}.png", channel_id);
        if (!pings_hold_echo(group)) {
            artifacts.push_back(skipped_product(Product::waterfall,
                                                path_display_text(inputs.folder / file_name),
                                                std::string(kNoEchoSkip)));
            continue;
        }
        const std::string name(channel_key_text(inputs.working.channels, channel_id));
        const std::uint8_t role = channel_side_from_name(name, channel_id);

        std::optional<std::vector<SonarPing>> normalised;
        if (role != kUnassigned) {
            normalised = gain_corrected_pings(group, role, inputs.image);
        }
        // These pointers refer to the corrected copies in normalised, so they are taken only after
        // that vector is complete, and it must stay unchanged while they are in use.
        std::vector<const SonarPing*> normalised_refs;
        if (normalised) {
            normalised_refs.reserve(normalised->size());
            for (const SonarPing& ping : *normalised) {
                normalised_refs.push_back(&ping);
            }
        }
        const std::span<const SonarPing* const> pings =
            normalised ? std::span<const SonarPing* const>(normalised_refs)
                       : std::span<const SonarPing* const>(group);

        // Set only when the picture was denoised; its presence decides whether the details line
        // mentions it.
        std::optional<float> threshold;
        GrayPicture raw;
        // A held picture is copied in place of a new rendering. The gain-corrected pings then
        // serve only the overlay and the intensity set.
        if (const auto held = inputs.denoised.find(channel_id);
            inputs.options.curvelet_denoise && held != inputs.denoised.end()) {
            raw = held->second.picture;
            threshold = held->second.threshold;
        } else {
            raw = render_waterfall_image(pings, kWidthLimit, kRowLimit, inputs.image);
            if (inputs.options.curvelet_denoise) {
                if (auto denoised =
                        denoise_channel_picture(raw, inputs.options.curvelet_threshold,
                                                fmt::format("waterfall_ch{}", channel_id))) {
                    raw = std::move(denoised->picture);
                    threshold = denoised->threshold;
                }
            }
        }
        // Done on the grey picture, before the overlay, so magenta marks cannot pass for echo.
        // Leaving here also means a blank channel gets no intensity files.
        if (!picture_shows_echo(raw)) {
            artifacts.push_back(skipped_product(Product::waterfall,
                                                path_display_text(inputs.folder / file_name),
                                                std::string(kBlankPictureSkip)));
            continue;
        }
        RgbPicture rgb = gray_to_rgb(raw);
        PayloadOverlay overlay;
        if (inputs.options.show_payload_debug_overlay) {
            overlay = paint_payload_overlay(rgb, pings);
        }
        // write_intensity_set cannot handle an empty list. It runs before the waterfall is saved,
        // so its files do not depend on that write succeeding.
        if (!pings.empty()) {
            write_intensity_set(pings, inputs.image, inputs.folder, channel_id);
        }

        const std::filesystem::path path = inputs.folder / file_name;
        // Starts out as a success with empty details; the branches below either fill those in or
        // replace the whole artifact with a failed one.
        OutputArtifact artifact = written_product(Product::waterfall, path_display_text(path), {});
        if (Status written = write_png_file(path, rgb); written) {
            const std::string denoise_note =
                threshold
                    ? fmt::format(" \u00b7 curvelet-denoised (t={})", fixed_text(*threshold, 3))
                    : std::string();
            artifact.details =
                fmt::format("Ch {} ({}) \u00b7 {}\u00d7{} \u00b7 per-ping 2\u201398% stretch "
                            "\u00b7 \u03b3{}{}{}",
                            channel_id, name, raw.width, raw.height, fixed_text(kClassicGamma, 2),
                            denoise_note, payload_note(overlay));
        } else {
            artifact = failed_product(
                Product::waterfall, path_display_text(path),
                fmt::format("ERROR writing {}: {}", file_name, written.error().full_text()));
        }
        artifacts.push_back(std::move(artifact));
    }
    return artifacts;
}

std::optional<DenoisedPicture> denoise_channel_picture(const GrayPicture& picture, float threshold,
                                                       std::string_view label) {
    DenoisedImage denoised = curvelet_denoise_image(picture, threshold, label);
    // Carries the strength the denoiser reports, not the threshold asked for, and that is the
    // value the waterfall's details line prints.
    return DenoisedPicture{std::move(denoised.picture), denoised.strength};
}

std::map<std::uint32_t, DenoisedPicture>
denoise_channel_pictures(const PingsByChannel& groups, float threshold, const ImageTuning& tuning) {
    std::map<std::uint32_t, DenoisedPicture> pictures;
    for (const auto& [channel_id, pings] : groups) {
        // Draws the channel within the shared size limits before denoising it, so the stored
        // picture is ready to use without another rendering.
        const GrayPicture picture =
            render_waterfall_image(pings, kDenoisedWidthLimit, kDenoisedRowLimit, tuning);
        if (auto denoised =
                denoise_channel_picture(picture, threshold, fmt::format("ch{}", channel_id))) {
            pictures.emplace(channel_id, std::move(*denoised));
        }
    }
    return pictures;
}

} // namespace kestrune
