/*
 * Gives the output steps their reusable pieces: grey pixel rows for one- and two-wing ping
 * pictures, denoised channel pictures, palette tables, and the reading or wording of small
 * settings and reports. The two-wing path picks a ping per wing for a row, renders it at that
 * wing's width and joins the halves; the one-wing path renders ping by ping. Nothing is kept
 * between calls, so a long picture can be built in several blocks of rows, as long as the caller
 * passes the same wings, total row count and tuning for every block.
 */
#include "pipeline/outputs/step_routines.hpp"

#include "export/denoise.hpp"
#include "export/export_utils.hpp"
#include "export/intensity.hpp"
#include "export/waterfall.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr float kWingRowPower = 0.65F;
constexpr std::uint32_t kDenoisedWidthLimit = 4096;
constexpr std::uint32_t kDenoisedRowLimit = 8192;
constexpr double kMovedPassMetres = 0.05;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::uint64_t start_at(std::span<const std::uint64_t> starts, std::size_t i) {
    return i < starts.size() ? starts[i] : 0;
}

std::vector<std::uint8_t> wing_row(const WingRows& wing, std::uint64_t row,
                                   std::uint64_t total_rows, std::uint32_t columns,
                                   const ImageTuning& tuning) {
    // The wing must hold at least one ping, since count - 1 would wrap around at zero;
    // combine_wing_rows checks this before calling.
    const std::uint64_t count = wing.pings.size();
    const std::uint64_t k = std::max<std::uint64_t>(total_rows, 1);
    // Spreads the wing's pings evenly over the whole picture, so wings with different ping counts
    // still end on the same row. With 3 pings and 10 rows, row 9 gives 27 / 10 = 2, the last ping.
    // The min holds rows past the total on that last ping.
    const std::size_t index = static_cast<std::size_t>(std::min(count - 1, row * count / k));
    std::vector<std::uint8_t> values = render_ping_row(
        *wing.pings[index], start_at(wing.starts, index), columns, kWingRowPower,
        wing.black * wing.level_scale, wing.white * wing.level_scale, wing.gains, tuning);
    if (wing.mirror) {
        std::reverse(values.begin(), values.end());
    }
    // The caller copies the whole result into its half of the row, so a longer one would run into
    // the other wing or past the end.
    check_invariant(values.size() == columns, "rendered wing row width");
    return values;
}

} // namespace

DetectionMode parse_detection_mode(std::string_view text) {
    const std::string lower = ascii_lower(text);
    if (lower.empty() || lower == "off" || lower == "none") {
        return DetectionMode::off;
    }
    return lower == "advanced" ? DetectionMode::advanced : DetectionMode::basic;
}

std::string pass_alignment_summary(const PassAlignmentReport& report) {
    const auto locked = std::count_if(report.pairs.begin(), report.pairs.end(),
                                      [](const PassPairFit& fit) { return fit.used; });
    std::uint64_t moved = 0;
    double largest = 0.0;
    for (const PassShift& pass : report.passes) {
        // A pass moved by 0.06 m east and 0.08 m north has a length of 0.10 m and counts as moved
        // if it has a pair. A NaN length fails that comparison too, and the check below keeps it
        // out of the largest move.
        const double length = std::sqrt(pass.east_m * pass.east_m + pass.north_m * pass.north_m);
        if (pass.pairs > 0 && length > kMovedPassMetres) {
            ++moved;
        }
        if (!std::isnan(length)) {
            largest = std::max(largest, length);
        }
    }
    return fmt::format("{} of {} overlapping pass pairs locked \u00b7 {} passes moved \u00b7 "
                       "largest move {} m",
                       locked, report.pairs.size(), moved, fixed_text(largest, 1));
}

std::vector<std::vector<std::uint8_t>>
combine_wing_rows(std::uint64_t first_row, std::uint64_t count, std::uint64_t total_rows,
                  const WingRows& port, const WingRows& starboard, std::uint32_t half,
                  std::uint32_t width, const ImageTuning& tuning) {
    check_invariant(half <= width, "wing half width within the row");
    std::vector<std::vector<std::uint8_t>> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t r = first_row; r < first_row + count; ++r) {
        std::vector<std::uint8_t> row(width, 0);
        if (!port.pings.empty()) {
            const auto values = wing_row(port, r, total_rows, half, tuning);
            std::copy(values.begin(), values.end(), row.begin());
        }
        if (!starboard.pings.empty()) {
            // Starboard takes what port leaves, so an odd width loses no pixel: width 5 with half
            // 2 gives port 2 columns and starboard 3.
            const auto values = wing_row(starboard, r, total_rows, width - half, tuning);
            std::copy(values.begin(), values.end(), row.begin() + half);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::vector<std::uint8_t>>
channel_ping_rows(std::span<const SonarPing* const> pings, std::size_t first,
                  std::span<const std::uint64_t> starts, std::uint32_t width, float black,
                  float white, std::span<const float> gains, const ImageTuning& tuning) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::size_t i = first; i < pings.size(); ++i) {
        // The start offset is looked up by the ping's place in the full list: with first = 10, the
        // first row uses pings[10] and starts[10].
        rows.push_back(render_ping_row(*pings[i], start_at(starts, i), width, kWingRowPower, black,
                                       white, gains, tuning));
    }
    return rows;
}

std::optional<DenoisedPicture> denoise_channel_picture(const GrayPicture& picture, float threshold,
                                                       std::string_view label) {
    DenoisedImage denoised = curvelet_denoise_image(picture, threshold, label);
    return DenoisedPicture{std::move(denoised.picture), denoised.strength};
}

std::map<std::uint32_t, DenoisedPicture>
denoise_channel_pictures(const PingsByChannel& groups, float threshold, const ImageTuning& tuning) {
    std::map<std::uint32_t, DenoisedPicture> pictures;
    for (const auto& [channel_id, pings] : groups) {
        const GrayPicture picture =
            render_waterfall_image(pings, kDenoisedWidthLimit, kDenoisedRowLimit, tuning);
        if (auto denoised =
                denoise_channel_picture(picture, threshold, fmt::format("ch{}", channel_id))) {
            pictures.emplace(channel_id, std::move(*denoised));
        }
    }
    return pictures;
}

std::vector<std::pair<std::string, std::string>>
palette_lut_texts(std::span<const std::string> palettes) {
    std::vector<std::pair<std::string, std::string>> tables;
    for (const std::string& name : palettes) {
        std::vector<std::uint8_t> bytes;
        // 256 colours of 3 bytes; 768 divides by 3, so the Base64 text is 1024 characters without
        // padding.
        bytes.reserve(768);
        for (int k = 0; k < 256; ++k) {
            const Rgb colour = palette_color(name, static_cast<float>(k) / 255.0F);
            bytes.insert(bytes.end(), {colour.red, colour.green, colour.blue});
        }
        tables.emplace_back(name, base64_encode(bytes));
    }
    return tables;
}

} // namespace kestrune
