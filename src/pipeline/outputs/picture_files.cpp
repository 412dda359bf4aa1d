/*
 * Computes brightness statistics from a histogram of grey levels, writes an encoded picture with
 * its companions, and tells whether pings or drawn pictures hold anything to show. The statistics
 * treat a grey level as the square root of an intensity, so levels are squared before they meet a
 * white point. Failures to write end as diagnostic notes and do not reach the caller.
 */
#include "pipeline/outputs/picture_files.hpp"

#include "export/overlay_tiles.hpp"
#include "model/diagnostics.hpp"
#include "model/text_utf8.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

// Needs a total above zero, since it divides by it. With point 0.25, level 127 squares to about
// 0.248 and is left out, while level 128 gives about 0.252 and counts.
float share_at_or_above(const LevelHistogram& histogram, std::uint64_t total, double point) {
    std::uint64_t count = 0;
    for (std::size_t k = 1; k < histogram.size(); ++k) {
        const double level = static_cast<double>(k) / 255.0;
        if (level * level >= point) {
            count += histogram[k];
        }
    }
    return static_cast<float>(count) / static_cast<float>(total);
}

} // namespace

void fill_level_shares(const LevelHistogram& histogram, IntensityScale& scale) {
    std::uint64_t total = 0;
    for (std::size_t k = 1; k < histogram.size(); ++k) {
        total += histogram[k];
    }
    // Leaves before share_at_or_above would divide by zero.
    if (total == 0) {
        scale.p995 = 1.0F;
        scale.top_share_classic = 0.0F;
        scale.top_share_default = 0.0F;
        return;
    }
    scale.p995 = 1.0F;
    const double target = 0.995 * static_cast<double>(total);
    std::uint64_t running = 0;
    for (std::size_t k = 1; k < histogram.size(); ++k) {
        running += histogram[k];
        if (static_cast<double>(running) >= target) {
            // The half step takes the middle of the level: k = 127 gives 127.5 / 255 = 0.5, so
            // p995 is 0.25. Level 255 would pass 1, hence the cap.
            const double level = (static_cast<double>(k) + 0.5) / 255.0;
            scale.p995 = static_cast<float>(std::min(1.0, level * level));
            break;
        }
    }
    scale.top_share_classic = share_at_or_above(histogram, total, scale.classic_white);
    const float lifted = scale.classic_white + 0.05F;
    // A NaN classic white point makes the classic share 0, because no comparison with NaN holds;
    // the default white then falls back to p995.
    const float default_white =
        std::isnan(lifted) ? scale.p995 : std::min(1.0F, std::max(scale.p995, lifted));
    scale.top_share_default = share_at_or_above(histogram, total, default_white);
}

void write_intensity_picture(const std::filesystem::path& png_path,
                             const Result<std::vector<std::uint8_t>>& png,
                             std::optional<std::string_view> scale_json) {
    const Status written =
        png ? write_picture_with_script(png_path, *png, scale_json) : Status(fail(png.error()));
    if (!written) {
        diagnostic_note(fmt::format("[intensity] {} not written: {}",
                                    path_display_text(png_path.filename()),
                                    written.error().full_text()));
    }
}

bool pings_hold_echo(std::span<const SonarPing* const> pings) {
    return std::ranges::any_of(pings, [](const SonarPing* ping) {
        return std::ranges::any_of(ping->samples, [](std::uint16_t v) { return v != 0; });
    });
}

bool picture_shows_echo(const GrayPicture& picture) {
    return std::ranges::any_of(picture.pixels, [](std::uint8_t v) { return v != 0; });
}

bool picture_shows_echo(const RgbPicture& picture, std::string_view colormap) {
    const Rgb black = palette_color(colormap, 0.0F);
    // The bound keeps all three reads inside the buffer, and an empty picture gives false.
    for (std::size_t k = 0; k + 2 < picture.pixels.size(); k += 3) {
        if (Rgb{picture.pixels[k], picture.pixels[k + 1], picture.pixels[k + 2]} != black) {
            return true;
        }
    }
    return false;
}

} // namespace kestrune
