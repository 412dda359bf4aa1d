/*
 * Measures how well one sonar channel's picture can be aligned with itself: it cuts pairs of
 * overlapping tiles from the pings, matches their corners and compares the shift found with the
 * known step between the tiles. run_vireon_check gathers the channel's pings, stops if they fall
 * short, and spreads the pair starts over the recording. A parallel loop then renders, matches and
 * draws the pairs; its workers share the report and the contact sheet but write separate parts.
 * Totals and score come last, from the finished pairs.
 */
#include "mosaic/vireon/vireon_check.hpp"

#include "model/parallel.hpp"
#include "mosaic/vireon/tile_match.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>

namespace kestrune {
namespace {

// The three detection values serve both the corner search in check_tile_pair and
// vireon_match_options, so the feature lists agree with the options the matcher is given.
constexpr std::uint8_t kFastThreshold = 20;
constexpr std::uint32_t kMinCornerDistance = 8;
constexpr std::size_t kMaxFeatures = 500;
constexpr std::uint64_t kMinTileSamples = 64;
// The parts of a strip must fit in kContactSheetWidth: status bar in columns 0 to 9, first tile 12
// to 491, second tile 494 to 973, with two background columns after each.
constexpr std::uint32_t kSheetTileWidth = 480;
constexpr std::uint32_t kSheetTileAColumn = 12;
constexpr std::uint32_t kSheetTileBColumn = 494;
constexpr std::uint32_t kStatusColumns = 10;
constexpr Rgb kSheetBackground{12, 18, 28};
constexpr Rgb kVerifiedColour{46, 204, 113};
constexpr Rgb kGoodColour{241, 196, 15};
constexpr Rgb kFailedColour{231, 76, 60};

TileMatchOptions vireon_match_options() {
    TileMatchOptions options;
    options.max_features = kMaxFeatures;
    options.min_corner_distance = kMinCornerDistance;
    options.fast_threshold = kFastThreshold;
    options.ratio = 0.75F;
    options.inlier_threshold_px = 3.0;
    options.confidence = 0.99;
    options.min_inliers = 8;
    return options;
}

// Mean of the samples falling into each of `width` bins, as its square root.
void bin_ping(const SonarPing& ping, std::uint64_t width, float* row) {
    const std::uint64_t f = ping.samples.size();
    if (f == 0) {
        return;
    }
    for (std::uint64_t c = 0; c < width; ++c) {
        const std::uint64_t first = f * c / width;
        // The lower bound of first + 1 gives each bin at least one sample, so a short ping is
        // stretched without gaps: with 3 samples and 6 columns the bins read samples 0, 0, 1, 1,
        // 2, 2.
        const std::uint64_t last = std::min(std::max(f * (c + 1) / width, first + 1), f);
        std::uint64_t sum = 0;
        for (std::uint64_t s = first; s < last; ++s) {
            sum += ping.samples[s];
        }
        const double mean = static_cast<double>(sum) / static_cast<double>(last - first);
        row[c] = static_cast<float>(std::sqrt(mean));
    }
}

// Triangle-filter resampling of each row to `out_width` columns (rows unchanged).
std::vector<std::uint8_t> resize_rows(const GrayPicture& picture, std::uint32_t out_width) {
    std::vector<std::uint8_t> out(std::size_t{out_width} * picture.height);
    const double scale = static_cast<double>(picture.width) / static_cast<double>(out_width);
    // When shrinking, the filter widens with the scale so that no source column is skipped: from
    // 1024 to 480 columns both are about 2.13. When enlarging, it keeps a reach of one source
    // column to each side.
    const double support = std::max(scale, 1.0);
    struct Tap {
        std::uint32_t first = 0;
        std::vector<double> weights;
    };
    std::vector<Tap> taps(out_width);
    for (std::uint32_t x = 0; x < out_width; ++x) {
        const double centre = (static_cast<double>(x) + 0.5) * scale;
        const auto first = static_cast<std::int64_t>(std::floor(centre - support));
        const auto last = static_cast<std::int64_t>(std::ceil(centre + support));
        Tap& tap = taps[x];
        tap.first = static_cast<std::uint32_t>(std::max<std::int64_t>(first, 0));
        const std::int64_t end = std::min<std::int64_t>(last, picture.width);
        double total = 0.0;
        for (std::int64_t i = tap.first; i < end; ++i) {
            const double distance = std::abs((static_cast<double>(i) + 0.5 - centre) / support);
            const double weight = std::max(0.0, 1.0 - distance);
            tap.weights.push_back(weight);
            total += weight;
        }
        // At the left and right edges part of the triangle is cut off; dividing by the total
        // brings the weights back to a sum of 1, so the edge columns do not darken.
        for (double& weight : tap.weights) {
            weight = total > 0.0 ? weight / total : 0.0;
        }
    }
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels.data() + std::size_t{y} * picture.width;
        for (std::uint32_t x = 0; x < out_width; ++x) {
            const Tap& tap = taps[x];
            double value = 0.0;
            for (std::size_t k = 0; k < tap.weights.size(); ++k) {
                value += tap.weights[k] * row[tap.first + k];
            }
            out[std::size_t{y} * out_width + x] =
                static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
        }
    }
    return out;
}

void put_pixel(RgbPicture& sheet, std::uint32_t x, std::uint32_t y, Rgb colour) {
    std::uint8_t* p = sheet.pixels.data() + (std::size_t{y} * sheet.width + x) * 3;
    p[0] = colour.red;
    p[1] = colour.green;
    p[2] = colour.blue;
}

using LevelColours = std::array<Rgb, 256>;

// The sheet's colour of every 8-bit level, looked up once instead of per pixel.
const LevelColours& amber_levels() {
    // C++ initialises a function-local static once, even when several workers of the parallel loop
    // arrive here together.
    static const LevelColours colours = [] {
        LevelColours table{};
        for (std::size_t level = 0; level < table.size(); ++level) {
            table[level] = palette_color("amber", static_cast<float>(level) / 255.0F);
        }
        return table;
    }();
    return colours;
}

void draw_tile(RgbPicture& sheet, const GrayPicture& tile, std::uint32_t column,
               std::uint32_t top) {
    const auto resized = resize_rows(tile, kSheetTileWidth);
    const LevelColours& colours = amber_levels();
    for (std::uint32_t y = 0; y < tile.height; ++y) {
        for (std::uint32_t x = 0; x < kSheetTileWidth; ++x) {
            put_pixel(sheet, column + x, top + y,
                      colours[resized[std::size_t{y} * kSheetTileWidth + x]]);
        }
    }
}

void draw_strip(RgbPicture& sheet, std::uint64_t index, const GrayPicture& tile_a,
                const GrayPicture& tile_b, Rgb status) {
    const auto top = static_cast<std::uint32_t>(index * kContactSheetStrip);
    for (std::uint32_t y = 0; y < kVireonTileHeight; ++y) {
        for (std::uint32_t x = 0; x < kStatusColumns; ++x) {
            put_pixel(sheet, x, top + y, status);
        }
    }
    draw_tile(sheet, tile_a, kSheetTileAColumn, top);
    draw_tile(sheet, tile_b, kSheetTileBColumn, top);
}

// The shift decides before the quality limits: a pair with the right shift is shown as verified
// even when is_good_tile_pair rejected it. A pair without a match has both flags false.
Rgb status_colour(const VireonTilePair& pair) {
    if (pair.shift_ok) {
        return kVerifiedColour;
    }
    return pair.good ? kGoodColour : kFailedColour;
}

// The caller must provide kVireonPairSpan pings from start on. The tiles are handed back through
// the references so that the sheet can show them even when matching fails.
VireonTilePair check_tile_pair(std::span<const SonarPing* const> channel_pings, std::uint64_t index,
                               std::uint64_t start, std::uint64_t width, GrayPicture& tile_a,
                               GrayPicture& tile_b) {
    tile_a = render_vireon_tile(channel_pings.subspan(start, kVireonTileHeight), width);
    // The second tile starts 16 pings later, so ping 16 of the pair is row 16 of the first tile
    // and row 0 of the second. A correct match therefore moves points by -16 along the tile, the
    // value is_tile_shift_ok tests for.
    tile_b = render_vireon_tile(channel_pings.subspan(start + kVireonTileStep, kVireonTileHeight),
                                width);

    VireonTilePair pair;
    pair.index = index;
    const SonarPing& first = *channel_pings[start];
    pair.latitude = first.latitude;
    pair.longitude = first.longitude;
    pair.ping_start = first.sequence;
    pair.ping_end = channel_pings[start + kVireonPairSpan - 1]->sequence;

    const auto selected = select_strong_corners(detect_fast_corners(tile_a, kFastThreshold),
                                                kMinCornerDistance, kMaxFeatures);
    pair.features = selected.size();
    const auto options = vireon_match_options();
    const auto reference = describe_corners(tile_a, selected);
    const auto target =
        describe_corners(tile_b, select_strong_corners(detect_fast_corners(tile_b, kFastThreshold),
                                                       kMinCornerDistance, kMaxFeatures));
    const auto match = match_feature_lists(options, reference, target);
    if (!match) {
        pair.error = match.error().full_text();
        return pair;
    }
    pair.inliers = match->inliers;
    pair.matches = match->matches;
    pair.inlier_ratio = match->inlier_ratio;
    pair.mean_error_px = match->mean_error_px;
    pair.roll_deg = match->rotation_deg;
    // A homography can also turn or scale, so the shift depends on where it is measured. At width
    // 1024 the centre is (512, 32); if it maps to (513, 17), the shift is (1, -15), which passes.
    const PixelPoint centre{static_cast<double>(width) / 2.0,
                            static_cast<double>(kVireonTileHeight) / 2.0};
    const PixelPoint mapped = map_point(match->homography, centre);
    pair.shift_px = {mapped.x - centre.x, mapped.y - centre.y};
    pair.good = is_good_tile_pair(pair.inliers, pair.inlier_ratio, pair.mean_error_px);
    pair.shift_ok = is_tile_shift_ok(pair.shift_px[0], pair.shift_px[1]);
    return pair;
}

} // namespace

std::vector<std::uint64_t> vireon_tile_starts(std::uint64_t pings, std::uint64_t requested_pairs) {
    if (pings < kVireonPairSpan) {
        return {};
    }
    const std::uint64_t room = pings - kVireonPairSpan;
    // The count is limited so that starts lie at least kVireonTileStep apart. With 200 pings the
    // room is 120, which allows 120 / 16 + 1 = 8 pairs, so a request for 20 is cut to 8.
    const std::uint64_t count =
        requested_pairs == 0
            ? 1
            : std::min({requested_pairs, room / kVireonTileStep + 1, kVireonMaxPairs});
    std::vector<std::uint64_t> starts(count, 0);
    for (std::uint64_t j = 1; j < count; ++j) {
        // The last pair ends on the last ping: 200 pings and 5 pairs give starts 0, 30, 60, 90 and
        // 120. A count of 1 skips the loop, and with it a division by zero.
        starts[j] = j * room / (count - 1);
    }
    return starts;
}

GrayPicture render_vireon_tile(std::span<const SonarPing* const> pings, std::uint64_t width) {
    const std::size_t rows = kVireonTileHeight;
    const auto w = static_cast<std::size_t>(width);
    std::vector<float> values(rows * w, 0.0F);
    for (std::size_t r = 0; r < rows && r < pings.size(); ++r) {
        bin_ping(*pings[r], width, values.data() + r * w);
    }
    GrayPicture tile{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows),
                     std::vector<std::uint8_t>(rows * w, 0)};

    std::vector<float> positive;
    positive.reserve(values.size());
    // Zeros are left out so that empty bins and missing rows do not pull the contrast limits down.
    std::copy_if(values.begin(), values.end(), std::back_inserter(positive),
                 [](float v) { return v > 0.0F; });
    const std::size_t k = positive.size();
    if (k == 0) {
        return tile;
    }
    // The limits cut off about 2 % at either end: 1000 positive values give indices 980 and 20.
    const std::size_t high_index = std::min(k - 1, 49 * k / 50);
    const std::size_t low_index = k / 50;
    std::nth_element(positive.begin(), positive.begin() + static_cast<std::ptrdiff_t>(high_index),
                     positive.end());
    const float high = positive[high_index];
    // The first nth_element has already put the values no greater than the high limit in front of
    // it, so the low limit is searched for in that part only.
    std::nth_element(positive.begin(), positive.begin() + static_cast<std::ptrdiff_t>(low_index),
                     positive.begin() + static_cast<std::ptrdiff_t>(high_index));
    const float low = low_index == high_index ? high : positive[low_index];
    // The floor keeps the division below defined when the two limits are equal.
    const float span = std::max(high - low, 1e-6F);

    // Smoothing averages the 3 x 3 neighbourhood, and the divisor shrinks with it at the borders.
    // The limits come from the unsmoothed values. With limits 10 and 30, a mean of 20 gives 0.5 *
    // 255 = 127.5, stored as 127.
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t r0 = r == 0 ? 0 : r - 1;
        const std::size_t r1 = std::min(r + 1, rows - 1);
        for (std::size_t c = 0; c < w; ++c) {
            const std::size_t c0 = c == 0 ? 0 : c - 1;
            const std::size_t c1 = std::min(c + 1, w - 1);
            float sum = 0.0F;
            for (std::size_t y = r0; y <= r1; ++y) {
                for (std::size_t x = c0; x <= c1; ++x) {
                    sum += values[y * w + x];
                }
            }
            const float mean = sum / static_cast<float>((r1 - r0 + 1) * (c1 - c0 + 1));
            const float level = std::clamp((mean - low) / span, 0.0F, 1.0F) * 255.0F;
            tile.pixels[r * w + c] = static_cast<std::uint8_t>(level);
        }
    }
    return tile;
}

namespace {

// Holds pointers into the log's pings, so the log must outlive it and its ping list must not
// change meanwhile.
struct ChannelPings {
    std::vector<const SonarPing*> pings; // with samples, file order
    std::uint64_t longest = 0;
};

ChannelPings channel_pings(const SonarLog& log, std::uint32_t channel) {
    ChannelPings out;
    for (const SonarPing& ping : log.pings) {
        if (ping.channel_id == channel && !ping.samples.empty()) {
            out.pings.push_back(&ping);
            out.longest = std::max<std::uint64_t>(out.longest, ping.samples.size());
        }
    }
    return out;
}

std::optional<std::string> shortfall_of(const ChannelPings& found, std::uint32_t channel) {
    if (found.pings.size() < kVireonPairSpan) {
        return fmt::format("channel {} has {} pings; Vireon needs at least {}", channel,
                           found.pings.size(), kVireonPairSpan);
    }
    if (found.longest < kMinTileSamples) {
        return fmt::format("channel {} has no sonar samples to align", channel);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> vireon_channel_shortfall(const SonarLog& log, std::uint32_t channel) {
    return shortfall_of(channel_pings(log, channel), channel);
}

Result<VireonCheck> run_vireon_check(const SonarLog& log, std::uint32_t channel,
                                     std::uint64_t requested_pairs) {
    const ChannelPings found = channel_pings(log, channel);
    if (std::optional<std::string> shortfall = shortfall_of(found, channel)) {
        return fail(std::move(*shortfall));
    }
    const std::vector<const SonarPing*>& pings = found.pings;
    const std::uint64_t longest = found.longest;
    const std::uint64_t width = std::min(longest, kVireonMaxTileWidth);
    const auto starts = vireon_tile_starts(pings.size(), requested_pairs);

    VireonCheck check;
    check.report.channel = channel;
    check.report.tile_width = width;
    // Slots and sheet get their final size before the loop, because the workers write into them
    // and nothing may reallocate then.
    check.report.pairs.resize(starts.size());
    RgbPicture& sheet = check.contact_sheet;
    sheet.width = kContactSheetWidth;
    sheet.height = static_cast<std::uint32_t>(starts.size() * kContactSheetStrip);
    sheet.pixels.resize(std::size_t{sheet.width} * sheet.height * 3);
    for (std::size_t i = 0; i < sheet.pixels.size(); i += 3) {
        sheet.pixels[i] = kSheetBackground.red;
        sheet.pixels[i + 1] = kSheetBackground.green;
        sheet.pixels[i + 2] = kSheetBackground.blue;
    }

    // Pairs are independent and each writes only its own slot and its own strip of the sheet.
    parallel_for_each_index(starts.size(), [&](std::size_t j) {
        GrayPicture tile_a;
        GrayPicture tile_b;
        VireonTilePair& pair = check.report.pairs[j];
        pair = check_tile_pair(pings, j, starts[j], width, tile_a, tile_b);
        draw_strip(sheet, j, tile_a, tile_b, status_colour(pair));
    });
    // Needs the finished flags of the pairs, so it must follow the loop.
    summarise_vireon_pairs(check.report);
    return check;
}

} // namespace kestrune
