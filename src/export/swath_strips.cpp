/*
 * Prepares a sonar track for display on a map: it chooses how to cut the track into segments,
 * computes the left and right edge points between them, draws the port and starboard wings into
 * one picture and converts that picture to an overlay with transparency. Headings feed both the
 * segment choice and the edge points. Drawing goes from ping offsets to gains and levels, then to
 * grey rows that are mirrored or inverted as needed and coloured. The functions share no state;
 * levels may be computed beforehand with wing_levels and passed in through the wing.
 */
#include "export/swath_strips.hpp"

#include "imaging/waterfall_rows.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kStripRowPower = 0.65F;

// The absolute difference of two courses folded into 0..pi.
double turn_between(double a, double b) {
    // Courses of 350 and 10 degrees differ by 340, which folds to a turn of 20.
    const double d = std::fmod(std::fabs(a - b), 2.0 * kPi);
    return d > kPi ? 2.0 * kPi - d : d;
}

// Adds the two directions as unit vectors, because averaging the angles fails across north: 350
// and 10 degrees would average to 180 instead of 0. For opposite courses the sum nearly cancels
// and the result has no useful direction.
double mean_heading(double a, double b) {
    return std::atan2(std::sin(a) + std::sin(b), std::cos(a) + std::cos(b));
}

// A degree of longitude shrinks towards nothing at the poles; the floor of 1 m keeps edge_pair
// from dividing by zero.
double metres_per_degree_lon(double latitude) {
    return std::max(std::cos(degrees_to_radians(latitude)) * kMetresPerDegree, 1.0);
}

// The distance in pings over which a heading is measured: 10 up to 43 pings, then a quarter of the
// segment, at most 40. For 100 pings it is 25. Callers still have to limit it to the segment,
// which may be shorter than 10.
std::size_t look_ahead(std::size_t n) {
    return std::min<std::size_t>(n > 43 ? n / 4 : 10, 40);
}

double start_heading(std::span<const SonarPing* const> segment) {
    const std::size_t n = segment.size();
    return n < 2 ? 0.0 : swath_heading(*segment[0], *segment[std::min(n - 1, look_ahead(n))]);
}

double end_heading(std::span<const SonarPing* const> segment) {
    const std::size_t n = segment.size();
    if (n < 2) {
        return 0.0;
    }
    const std::size_t k = look_ahead(n);
    // Compared before subtracting, since n - 1 - k would wrap in a segment shorter than the
    // look-ahead.
    return swath_heading(*segment[n - 1 > k ? n - 1 - k : 0], *segment[n - 1]);
}

// The angle points to the right of the course. Heading north, the first point of the pair lies to
// the west and the second to the east, so the order is port, then starboard.
SwathEdgePair edge_pair(double latitude, double longitude, double heading, double half_width) {
    const double angle = heading + kPi / 2.0;
    const double dlon = half_width * std::sin(angle) / metres_per_degree_lon(latitude);
    const double dlat = half_width * std::cos(angle) / kMetresPerDegree;
    return {longitude - dlon, latitude - dlat, longitude + dlon, latitude + dlat};
}

WingLevels levels_from_offsets(std::span<const SonarPing* const> pings,
                               std::span<const std::uint64_t> offsets, const ImageTuning& tuning) {
    WingLevels out;
    // Gains come first because the intensity levels are measured with them applied.
    out.gains = column_gain_profile(pings, offsets, tuning);
    out.levels = intensity_levels(pings, offsets, out.gains, tuning);
    return out;
}

bool inverted(std::span<const ChannelAlignment> alignments, std::uint32_t channel) {
    const auto found =
        std::find_if(alignments.begin(), alignments.end(),
                     [&](const ChannelAlignment& entry) { return entry.channel_id == channel; });
    return found != alignments.end() && found->invert;
}

void put_pixel(RgbPicture& picture, std::uint32_t column, std::uint32_t row, Rgb colour) {
    std::uint8_t* pixel = &picture.pixels[(std::size_t{row} * picture.width + column) * 3];
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

struct WingPlacement {
    bool is_port = false;
    std::uint32_t first_column = 0;
    std::uint32_t columns = 0;
};

// The wing must have at least one ping, since n - 1 below would wrap; render_strip_picture skips
// empty wings.
void draw_wing(RgbPicture& picture, const StripWing& wing, WingPlacement place,
               const StripContext& context) {
    const std::span<const SonarPing* const> pings = wing.pings;
    const std::vector<std::uint64_t> offsets = ping_start_offsets(
        pings, true, channel_nadir_gap(context.discovery, wing.channel), context.tuning);
    // Levels passed in are used as they are, so several strips can share one brightness range.
    // Otherwise they are measured from this strip's pings alone.
    const WingLevels own =
        wing.levels != nullptr ? WingLevels{} : levels_from_offsets(pings, offsets, context.tuning);
    const WingLevels& levels = wing.levels != nullptr ? *wing.levels : own;
    // Without a known channel the port wing is mirrored so that its near range meets the
    // nadir; a starboard wing is drawn as stored.
    bool flip = place.is_port;
    bool invert = false;
    if (wing.channel) {
        flip = decide_stitch_flip(context.log, *wing.channel, place.is_port, context.discovery,
                                  context.alignments, median_u64(offsets));
        invert = inverted(context.alignments, *wing.channel);
    }
    const std::uint64_t n = pings.size();
    for (std::uint32_t r = 0; r < picture.height; ++r) {
        // Spreads the pings over the picture height. With 1000 pings and 250 rows, row 3 shows
        // ping 12; with 100 pings, rows repeat and row 5 shows ping 2.
        const std::size_t index = std::min(n - 1, std::uint64_t{r} * n / picture.height);
        const std::vector<std::uint8_t> row =
            render_ping_row(*pings[index], offsets[index], place.columns, kStripRowPower,
                            levels.levels.low, levels.levels.high, levels.gains, context.tuning);
        // A rendered row shorter than the wing leaves the remaining columns in the background
        // colour.
        for (std::uint32_t j = 0; j < place.columns && j < row.size(); ++j) {
            const std::uint8_t level = invert ? static_cast<std::uint8_t>(255 - row[j]) : row[j];
            const std::uint32_t along = flip ? place.columns - 1 - j : j;
            put_pixel(picture, place.first_column + along, r,
                      palette_color(context.colormap, static_cast<float>(level) / 255.0F));
        }
    }
}

// Eases 0..1 with no slope at either end: 0, 0.5 and 1 stay as they are, while 0.2 becomes 0.104.
// t must already lie in 0..1.
float smoothstep(float t) {
    return t * t * (3.0F - 2.0F * t);
}

} // namespace

// The result is in radians, clockwise from north. Recorded headings count only if both pings have
// a finite one; otherwise the course is taken from the positions, with the longitude difference
// scaled by the cosine of the latitude so that both axes use the same unit.
double swath_heading(const SonarPing& from, const SonarPing& to) {
    if (from.heading_deg && to.heading_deg && std::isfinite(*from.heading_deg) &&
        std::isfinite(*to.heading_deg)) {
        return mean_heading(degrees_to_radians(*from.heading_deg),
                            degrees_to_radians(*to.heading_deg));
    }
    return std::atan2(std::cos(degrees_to_radians(from.latitude)) * (to.longitude - from.longitude),
                      to.latitude - from.latitude);
}

SwathSegmentParams swath_segment_params(std::span<const SonarPing* const> pings) {
    const std::size_t n = pings.size();
    if (n < 20) {
        return {16, 0.22};
    }
    // Limits the work on long tracks by comparing courses over steps of s pings: 4000 pings give s
    // = 10 and 399 turns.
    const std::size_t s = std::max<std::size_t>(n / 400, 1);
    std::vector<double> turns;
    for (std::size_t a = s; a + s < n; a += s) {
        const double turn = turn_between(swath_heading(*pings[a], *pings[a + s]),
                                         swath_heading(*pings[a - s], *pings[a]));
        if (std::isfinite(turn)) {
            turns.push_back(turn);
        }
    }
    if (turns.empty()) {
        return {24, 0.26};
    }
    std::sort(turns.begin(), turns.end());
    const std::size_t k = turns.size();
    const auto at = static_cast<std::size_t>(std::floor(0.9 * static_cast<double>(k)));
    // The turn that about nine in ten stay below, so a few wild headings do not decide the result.
    // The sharper it is, the shorter the segments: 0.2 rad gives a length of 15 and a second value
    // of 0.21.
    const double f = turns[std::min(k - 1, at)];
    std::size_t length = 20;
    if (f > 0.35) {
        length = 8;
    } else if (f > 0.25) {
        length = 11;
    } else if (f > 0.18) {
        length = 15;
    }
    if (n > 50000) {
        length += 3;
    }
    return {length, std::clamp(1.05 * f, 0.1, 0.26)};
}

std::vector<SwathEdgePair>
swath_edge_points(std::span<const std::span<const SonarPing* const>> segments,
                  std::span<const double> half_widths) {
    std::vector<SwathEdgePair> pairs;
    if (segments.empty()) {
        return pairs;
    }
    // A segment without a given half width gets 30 m. Given ones are held to 10..300 m.
    std::vector<double> widths(segments.size(), 30.0);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        check_invariant(!segments[i].empty(), "empty swath segment");
        if (i < half_widths.size()) {
            widths[i] = std::clamp(half_widths[i], 10.0, 300.0);
        }
    }
    pairs.reserve(segments.size() + 1);
    const SonarPing& first = *segments.front().front();
    pairs.push_back(
        edge_pair(first.latitude, first.longitude, start_heading(segments.front()), widths[0]));
    // Neighbouring segments share one edge pair, placed midway between the last ping of one and
    // the first of the next, so the strips join without a gap. n segments give n + 1 pairs.
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const double before = end_heading(segments[i - 1]);
        const double after = start_heading(segments[i]);
        const SonarPing& last = *segments[i - 1].back();
        const SonarPing& next = *segments[i].front();
        // Narrows the edge in a turn so that the inner sides overlap less. A turn of 90 degrees
        // gives t = 0.5 and a factor of 0.575, which makes 40 m into 23 m; a full reversal leaves
        // 15 percent.
        const double t = std::clamp(turn_between(before, after) / kPi, 0.0, 1.0);
        const double half =
            (widths[i - 1] + widths[i]) / 2.0 * std::clamp(1.0 - 0.85 * t, 0.15, 1.0);
        pairs.push_back(edge_pair((last.latitude + next.latitude) / 2.0,
                                  (last.longitude + next.longitude) / 2.0,
                                  mean_heading(before, after), half));
    }
    const SonarPing& end = *segments.back().back();
    pairs.push_back(
        edge_pair(end.latitude, end.longitude, end_heading(segments.back()), widths.back()));
    return pairs;
}

WingLevels wing_levels(std::span<const SonarPing* const> pings,
                       std::optional<std::uint64_t> nadir_gap, const ImageTuning& tuning) {
    if (pings.empty()) {
        return {};
    }
    const std::vector<std::uint64_t> offsets = ping_start_offsets(pings, true, nadir_gap, tuning);
    return levels_from_offsets(pings, offsets, tuning);
}

std::optional<std::uint64_t> channel_nadir_gap(const ChannelDiscovery* discovery,
                                               std::optional<std::uint32_t> channel) {
    if (discovery == nullptr || !channel) {
        return std::nullopt;
    }
    const ChannelProfile* profile = find_profile(discovery->profiles, *channel);
    if (profile == nullptr) {
        return std::nullopt;
    }
    return profile->nadir_gap;
}

RgbPicture render_strip_picture(const StripWing& port, const StripWing& starboard,
                                std::uint32_t width, std::uint32_t height,
                                const StripContext& context) {
    RgbPicture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        std::copy(std::begin(kStripBackground), std::end(kStripBackground), &picture.pixels[i]);
    }
    const bool both = !port.pings.empty() && !starboard.pings.empty();
    // With an odd width the last column belongs to neither wing: at 101 each wing gets 50 columns,
    // starboard starts at 50 and column 100 keeps the background.
    const std::uint32_t wing_width = both ? width / 2 : width;
    if (wing_width == 0 || height == 0) {
        return picture;
    }
    if (!port.pings.empty()) {
        draw_wing(picture, port, {true, 0, wing_width}, context);
    }
    if (!starboard.pings.empty()) {
        draw_wing(picture, starboard, {false, both ? width / 2 : 0, wing_width}, context);
    }
    return picture;
}

RgbaPicture overlay_rgba_from_luma(const RgbPicture& picture, double feather) {
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    RgbaPicture out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    const bool feathered = feather > 0.0;
    // The fade is at least 2 columns wide, so narrow pictures get one too and the divisions below
    // have a nonzero divisor. A width of 100 with a feather of 0.05 fades 5 columns on each side.
    const double edge =
        feathered ? std::max(std::floor(static_cast<double>(w) * feather), 2.0) : 0.0;
    for (std::uint32_t y = 0; y < h; ++y) {
        // With feathering, the first and last row become fully transparent; there is no gradual
        // fade along the track.
        const float row_factor = feathered && (y == 0 || y + 1 == h) ? 0.0F : 1.0F;
        for (std::uint32_t x = 0; x < w; ++x) {
            float f = 1.0F;
            if (feathered) {
                double column = 1.0;
                if (x < edge) {
                    column = static_cast<double>(x) / edge;
                } else if (static_cast<double>(x) >= static_cast<double>(w) - edge) {
                    column = static_cast<double>(w - 1 - x) / edge;
                }
                f = smoothstep(static_cast<float>(std::min(column, 1.0))) * smoothstep(row_factor);
            }
            const std::uint8_t* from = &picture.pixels[(std::size_t{y} * w + x) * 3];
            std::uint8_t* to = &out.pixels[(std::size_t{y} * w + x) * 4];
            const float luma = 0.299F * from[0] + 0.587F * from[1] + 0.114F * from[2];
            // Near-black pixels fade out as well: a luma of 3 halves the alpha, and pure black is
            // fully transparent even without feathering.
            const float alpha = luma < 6.0F ? f * std::min(luma / 6.0F, 1.0F) : f;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = static_cast<std::uint8_t>(std::clamp(alpha * 255.0F, 0.0F, 255.0F));
        }
    }
    return out;
}

} // namespace kestrune
