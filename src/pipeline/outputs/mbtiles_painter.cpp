/*
 * Turns side-looking sonar pings into strips of grey samples laid across the ship's track and
 * paints them into square map tiles. mbtiles_swath picks the channels, renders one row per
 * positioned ping, evens out the greys and joins each row to its position and course.
 * make_mbtiles_swath adds the colour table and a longitude index, and paint_mbtiles_tile then
 * draws from that finished swath without changing it, so one swath serves many tiles.
 * sonar_map_rows wraps the same work and adds the reason when no sonar would land on a map. Rows,
 * courses and pairing flags are matched by index, so their order must hold throughout.
 */
#include "pipeline/outputs/mbtiles_painter.hpp"

#include "export/busiest.hpp"
#include "export/echo_measures.hpp"
#include "export/output_paths.hpp"
#include "imaging/enhance.hpp"
#include "imaging/intensity.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/channel_names.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/engine.hpp"
#include "mosaic/grid.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrune {
namespace {

// Must stay equal to kWingSamples: a wing of 128 samples covers the half width because the samples
// lie half width / 128 apart. At a half width of 64 m that is 0.5 m a sample; changing one
// constant alone would stretch or shrink the swath on the map.
constexpr double kSamplesPerHalfWidth = 128.0;
constexpr std::uint32_t kWingSamples = 128;
constexpr std::uint64_t kFixedSkipCap = 30;
constexpr double kNoDepthMetres = 5.0;
// Shared by both ways of drawing rows, so a lone wing and a pair are rendered with the same power.
constexpr float kWingRowPower = 0.65F;
constexpr double kPi = std::numbers::pi;

// An unset channel and a channel without pings both give an empty list, so callers need just the
// one test for empty. The pointers do not own the pings.
std::vector<const SonarPing*> pings_of(const PingsByChannel& groups,
                                       std::optional<std::uint32_t> channel) {
    if (!channel) {
        return {};
    }
    const auto found = groups.find(*channel);
    return found == groups.end() ? std::vector<const SonarPing*>{} : found->second;
}

// Keeps the order of the pings, on which the courses and the pairing of neighbours depend.
std::vector<const SonarPing*> filtered(std::span<const SonarPing* const> pings,
                                       bool (*keep)(const SonarPing&)) {
    std::vector<const SonarPing*> kept;
    for (const SonarPing* ping : pings) {
        if (keep(*ping)) {
            kept.push_back(ping);
        }
    }
    return kept;
}

// Tests for finite numbers and nothing more, so a ping at latitude 0, longitude 0 passes.
bool has_finite_position(const SonarPing& ping) {
    return std::isfinite(ping.latitude) && std::isfinite(ping.longitude);
}

// Samples skipped at the start of each ping: the smoothed first returns when the water column
// was taken out, else one fixed offset (single wing) or none (two wings).
std::vector<std::uint64_t> skip_values(std::span<const SonarPing* const> pings, bool adaptive,
                                       bool single) {
    // Takes precedence over the single-wing rule. The running median lets the skip follow the
    // bottom along the track while a stray first return is smoothed away.
    if (adaptive) {
        return running_median(echo_onset_indices(pings));
    }
    if (!single) {
        return std::vector<std::uint64_t>(pings.size(), 0);
    }
    // One value for the whole wing: a median onset of 12 samples skips 12, a median of 45 skips
    // the cap of 30.
    const std::uint64_t fixed = std::min(median_u64(echo_onset_indices(pings)), kFixedSkipCap);
    return std::vector<std::uint64_t>(pings.size(), fixed);
}

// One wing's pings with their skip values, gains and levels, kept alive for the row drawing.
struct WingList {
    // The skip at an index belongs to the ping at that index, so neither list may be filtered or
    // sorted alone.
    std::vector<const SonarPing*> pings;
    std::vector<std::uint64_t> skips;
    std::vector<float> gains;
    DisplayLevels levels;
};

// The order is fixed: the gains are worked out from the skips, and the levels from both. The pings
// are moved into the result first, so the later steps must read wing.pings and not the emptied
// parameter.
WingList wing_list(std::vector<const SonarPing*> pings, bool adaptive, bool single,
                   const ImageTuning& image) {
    WingList wing;
    wing.pings = std::move(pings);
    wing.skips = skip_values(wing.pings, adaptive, single);
    wing.gains = column_gain_profile(wing.pings, wing.skips, image);
    wing.levels = intensity_levels(wing.pings, wing.skips, wing.gains, image);
    return wing;
}

WingRows wing_rows(const WingList& wing, bool reversed) {
    WingRows rows;
    rows.pings = wing.pings;
    rows.starts = wing.skips;
    rows.gains = wing.gains;
    rows.black = wing.levels.low;
    rows.white = wing.levels.high;
    // The per-wing gain would come from a channel level that discovery does not measure.
    rows.level_scale = 1.0F;
    // Just noted here; wing_row does the turning once the samples are rendered.
    rows.mirror = reversed;
    return rows;
}

// Decided once for the whole wing, with the median of its skips standing for all its pings, so a
// wing cannot change direction partway along the track.
bool wing_reversed(const MbtilesRowInputs& inputs, std::uint32_t channel_id, bool is_port,
                   const WingList& wing) {
    return decide_stitch_flip(inputs.working, channel_id, is_port, inputs.discovery,
                              inputs.alignments, median_u64(wing.skips));
}

// Indices of the rows with a value whose position lies within the radius of the centre in
// both directions, in row order. The longitude index narrows the search; the test decides.
std::vector<std::size_t> rows_within(const MbtilesSwath& swath, double centre_latitude,
                                     double centre_longitude, double metres_per_degree,
                                     double radius) {
    // The radius in degrees of longitude: 600 m at 60000 m a degree gives 0.01.
    const double reach = radius / metres_per_degree;
    // Widens the search by a hair so that rounding in the division cannot drop a row that the
    // exact test in metres below would accept.
    const double slack = std::abs(reach) * 1e-9 + 1e-12;
    const auto longitude_of = [&](std::size_t i) { return swath.rows[i].longitude; };
    // Binary search, which works because make_mbtiles_swath leaves by_longitude sorted by the
    // longitude of the rows it points to.
    const auto first = std::lower_bound(
        swath.by_longitude.begin(), swath.by_longitude.end(), centre_longitude - reach - slack,
        [&](std::size_t i, double value) { return longitude_of(i) < value; });
    const auto last =
        std::upper_bound(first, swath.by_longitude.end(), centre_longitude + reach + slack,
                         [&](double value, std::size_t i) { return value < longitude_of(i); });
    std::vector<std::size_t> found;
    for (auto it = first; it != last; ++it) {
        const SwathRow& row = swath.rows[*it];
        if (std::abs(row.latitude - centre_latitude) * kMetresPerDegree <= radius &&
            std::abs(row.longitude - centre_longitude) * metres_per_degree <= radius &&
            !row.values.empty()) {
            found.push_back(*it);
        }
    }
    // Back from longitude order to row order. The painter compares each sample with the colour
    // already in the pixel, so the order of the rows can change the picture.
    std::sort(found.begin(), found.end());
    return found;
}

bool channel_key_has(const MbtilesRowInputs& inputs, std::uint32_t channel, std::string_view word) {
    return channel_key_text(inputs.working.channels, channel).find(word) != std::string_view::npos;
}

// Whether a channel's pings look to the side: a port or starboard beam, or a side-scan key.
bool looks_sideways(const MbtilesRowInputs& inputs, const SonarPing& ping) {
    // A known beam side settles the matter alone: a ping marked with some other side is turned
    // down even if its channel belongs to the pair.
    if (ping.beam_side) {
        return *ping.beam_side == kBeamSidePort || *ping.beam_side == kBeamSideStarboard;
    }
    // Comparing with an unset optional gives false, so a missing port or starboard channel matches
    // no ping.
    return channel_key_has(inputs, ping.channel_id, "sidescan") ||
           ping.channel_id == inputs.pair.port || ping.channel_id == inputs.pair.starboard;
}

// The side a lone wing looks to: -1 port, +1 starboard, 0 when nothing tells.
int wing_side(const MbtilesRowInputs& inputs, const SonarPing& ping) {
    // Port is tested first and wins when clues for both sides are present. The 0 at the end is
    // also what a swath of two wings carries, so the painter centres such a row on the track.
    const std::uint32_t channel = ping.channel_id;
    if (channel == inputs.pair.port || ping.beam_side == kBeamSidePort ||
        channel_key_has(inputs, channel, "port")) {
        return -1;
    }
    if (channel == inputs.pair.starboard || ping.beam_side == kBeamSideStarboard ||
        channel_key_has(inputs, channel, "starboard")) {
        return 1;
    }
    return 0;
}

// Per ping, whether the mosaic engine pairs it with a neighbour: of the pings it draws
// (positioned, with samples), the one before or after it at most kMosaicPairGapMs away.
std::vector<bool> paired_pings(std::span<const SonarPing* const> pings) {
    std::vector<bool> paired(pings.size(), false);
    std::optional<std::size_t> previous;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        const SonarPing& ping = *pings[i];
        // Passed over without touching previous, so the gap is measured across such pings: with
        // usable pings at 1000 and 1200 ms and an unusable one between them, it is 200 ms.
        if (!ping_is_mappable(ping) || ping.samples.empty()) {
            continue;
        }
        if (previous) {
            // A step back in time counts as no gap, as the engine has it.
            const std::uint64_t before = pings[*previous]->time_ms;
            // The times are unsigned, so a plain subtraction of 1000 from 900 would wrap to a huge
            // gap; the test turns it into 0 and the two count as paired.
            const std::uint64_t gap = ping.time_ms > before ? ping.time_ms - before : 0;
            if (gap <= kMosaicPairGapMs) {
                paired[*previous] = true;
                paired[i] = true;
            }
        }
        // Moves on even when the gap was too long, so that the ping can still pair with the one
        // after it.
        previous = i;
    }
    return paired;
}

// A skip list that is empty or shorter than the ping list means no skip for the pings beyond its
// end.
std::uint64_t start_at(std::span<const std::uint64_t> starts, std::size_t i) {
    return i < starts.size() ? starts[i] : 0;
}

// Renders the ping that stands for an output row. The wing must have at least one ping, since
// count - 1 would wrap around for an empty one; combine_wing_rows tests this before calling.
std::vector<std::uint8_t> wing_row(const WingRows& wing, std::uint64_t row,
                                   std::uint64_t total_rows, std::uint32_t columns,
                                   const ImageTuning& tuning) {
    const std::uint64_t count = wing.pings.size();
    const std::uint64_t k = std::max<std::uint64_t>(total_rows, 1);
    // Spreads the pings evenly over the rows: with 3 pings and 6 rows, row 1 takes ping 0 and row
    // 4 takes ping 2. Pings repeat when there are fewer than rows and are passed over when there
    // are more. The minimum keeps a row past the end on the last ping.
    const std::size_t index = static_cast<std::size_t>(std::min(count - 1, row * count / k));
    std::vector<std::uint8_t> values = render_ping_row(
        *wing.pings[index], start_at(wing.starts, index), columns, kWingRowPower,
        wing.black * wing.level_scale, wing.white * wing.level_scale, wing.gains, tuning);
    // Turned after rendering, because the skip and the gains count from the start of the ping.
    if (wing.mirror) {
        std::reverse(values.begin(), values.end());
    }
    // combine_wing_rows copies the whole result into its part of the row, so a longer one would
    // run into the other wing or past the end.
    check_invariant(values.size() == columns, "rendered wing row width");
    return values;
}

} // namespace

// Builds the lookup data that painting needs. The rows must not be reordered or removed
// afterwards, because by_longitude refers to them by index.
MbtilesSwath make_mbtiles_swath(std::vector<SwathRow> rows, double half_width_m,
                                std::string_view colormap, int side) {
    MbtilesSwath swath;
    swath.rows = std::move(rows);
    swath.half_width_m = half_width_m;
    swath.side = side;
    for (std::size_t v = 0; v < swath.colours.size(); ++v) {
        // Entry v is the palette colour at v / 255, so 51 takes the colour at 0.2 and 255 the one
        // at 1. Painting then needs a table lookup per sample instead of a palette call.
        swath.colours[v] = palette_color(colormap, static_cast<float>(v) / 255.0F);
    }
    swath.by_longitude.resize(swath.rows.size());
    for (std::size_t i = 0; i < swath.rows.size(); ++i) {
        swath.by_longitude[i] = i;
    }
    // Sorts indices and leaves the rows in track order; rows of equal longitude keep their order.
    // The comparison needs longitudes that are not NaN.
    std::stable_sort(swath.by_longitude.begin(), swath.by_longitude.end(),
                     [&](std::size_t a, std::size_t b) {
                         return swath.rows[a].longitude < swath.rows[b].longitude;
                     });
    return swath;
}

// Draws over whatever the picture already holds and returns true when this call set at least one
// pixel. The picture must already have the tile's size with four bytes a pixel.
bool paint_mbtiles_tile(const MbtilesSwath& swath, const TileAddress& tile, RgbaPicture& picture) {
    check_invariant(picture.width == kMbtilesTileSize && picture.height == kMbtilesTileSize &&
                        picture.pixels.size() ==
                            std::size_t{kMbtilesTileSize} * kMbtilesTileSize * 4,
                    "MBTiles tile picture size");
    // The number of tiles along one side of the world map, 2 to the power of the zoom: 8 at zoom
    // 3.
    const double n = std::ldexp(1.0, static_cast<int>(tile.zoom));
    const double size = kMbtilesTileSize;
    const double west = tile_x_longitude(tile.x, n);
    const double east = tile_x_longitude(tile.x + 1.0, n);
    const double north = tile_y_latitude(tile.y, n);
    const double south = tile_y_latitude(tile.y + 1.0, n);
    const double centre_latitude = (north + south) / 2.0;
    const double centre_longitude = (west + east) / 2.0;
    // One scale, taken at the tile's centre, serves the whole tile. At 60 degrees the cosine
    // halves a degree of longitude; the floor of 0.01 keeps the scale from shrinking towards zero
    // near the poles, where it is divided by.
    const double metres_per_degree =
        std::max(std::cos(degrees_to_radians(centre_latitude)), 0.01) * kMetresPerDegree;
    const double tile_width = (east - west) * metres_per_degree;
    const double pixel = tile_width / size;
    // A ping outside the tile can still reach into it with its wing, so the half width is added. A
    // tile 100 m wide and a half width of 60 m search 210 m from the centre.
    const double radius = 1.5 * tile_width + swath.half_width_m;
    const double spacing = swath.half_width_m / kSamplesPerHalfWidth;

    bool painted = false;
    for (const std::size_t index :
         rows_within(swath, centre_latitude, centre_longitude, metres_per_degree, radius)) {
        const SwathRow& row = swath.rows[index];
        // Pixel rows count down from the north edge and columns from the west edge, so a ping
        // beyond the tile gets a coordinate outside 0 to size and can still contribute samples.
        const double py = (north - row.latitude) / (north - south) * size;
        const double px = (row.longitude - west) / (east - west) * size;
        // A quarter turn clockwise from the course points to starboard. Heading north with pixels
        // of 0.5 m, a sample at d = 10 m lands 20 pixels to the right and none down; heading east,
        // it lands 20 pixels down.
        const double across = row.course_rad + kPi / 2.0;
        const double down = std::cos(across) / pixel;
        const double right = std::sin(across) / pixel;
        // In a row of 256 samples from two wings, sample 128 lies on the track. A lone wing starts
        // at the track with sample 0, and the sign of the spacing sends it to port or starboard.
        const double centre = swath.side == 0 ? static_cast<double>(row.values.size() / 2) : 0.0;
        const double outwards = swath.side < 0 ? -spacing : spacing;
        for (std::size_t s = 0; s < row.values.size(); ++s) {
            const std::uint8_t v = row.values[s];
            // Zero stands for no echo and leaves the pixel as it was, transparent if nothing has
            // been drawn there.
            if (v == 0) {
                continue;
            }
            const double d = (static_cast<double>(s) - centre) * outwards;
            const double r = std::round(py - d * down);
            const double c = std::round(px + d * right);
            // Written as a negated range test so that NaN is turned down as well; converting NaN
            // or a negative value to an index below would be undefined.
            if (!(r >= 0.0 && r < size && c >= 0.0 && c < size)) {
                continue;
            }
            const std::size_t at =
                (static_cast<std::size_t>(r) * kMbtilesTileSize + static_cast<std::size_t>(c)) * 4;
            std::uint8_t* pixel_bytes = picture.pixels.data() + at;
            const unsigned mean = (unsigned{pixel_bytes[0]} + pixel_bytes[1] + pixel_bytes[2]) / 3;
            // Where rows overlap, a sample replaces a drawn pixel when its grey value exceeds the
            // mean of the colour there. Over the colour 90, 60, 30 with mean 60, a sample of 61 is
            // painted and one of 60 is not. An empty pixel takes any sample that is not zero.
            if (pixel_bytes[3] != 0 && mean >= v) {
                continue;
            }
            const Rgb colour = swath.colours[v];
            pixel_bytes[0] = colour.red;
            pixel_bytes[1] = colour.green;
            pixel_bytes[2] = colour.blue;
            pixel_bytes[3] = 255;
            painted = true;
        }
    }
    return painted;
}

// Gives each ping the course to the next one, in radians clockwise from north. Fewer than two
// pings give no direction, and the course stays 0.
std::vector<double> track_headings(std::span<const SonarPing* const> pings) {
    std::vector<double> courses(pings.size(), 0.0);
    if (pings.size() < 2) {
        return courses;
    }
    // A degree of longitude is shorter than one of latitude by the cosine of the latitude:
    // without it every course off the cardinal directions turns the swath askew, and passes in
    // opposite directions place the same feature twice.
    const auto course = [&](std::size_t from, std::size_t to) {
        const double middle =
            degrees_to_radians((pings[to]->latitude + pings[from]->latitude) / 2.0);
        // East comes first and north second, which makes 0 north. At latitude 60, equal steps of
        // longitude and latitude give atan2(0.5, 1), about 27 degrees and not 45. Two pings at the
        // same place give 0.
        return std::atan2((pings[to]->longitude - pings[from]->longitude) * std::cos(middle),
                          pings[to]->latitude - pings[from]->latitude);
    };
    for (std::size_t i = 0; i + 1 < pings.size(); ++i) {
        courses[i] = course(i, i + 1);
    }
    // The last ping has no successor and takes the course of the leg that leads to it.
    courses.back() = course(pings.size() - 2, pings.size() - 1);
    return courses;
}

// Measures with the running median of the echo onsets even when the rows themselves are drawn with
// a fixed skip or with none.
double mbtiles_half_width(std::span<const SonarPing* const> pings) {
    return segment_median(pings, running_median(echo_onset_indices(pings)));
}

// Returns nothing when no ping of the leading channel has a fix, or when a lone channel does not
// look sideways. Otherwise the swath has one row for each positioned ping of that channel, in
// track order.
std::optional<MbtilesSwath> mbtiles_swath(const MbtilesRowInputs& inputs) {
    const PingsByChannel groups = group_channels_by_id(inputs.working);
    std::vector<const SonarPing*> port = pings_of(groups, inputs.pair.port);
    std::vector<const SonarPing*> starboard = pings_of(groups, inputs.pair.starboard);
    const bool two_wings = !port.empty() && !starboard.empty();
    // The leading channel supplies the positions, the courses and the number of rows, for a pair
    // as well. It is the port channel when that has pings, else the one primary_sidescan_channel
    // names.
    const std::vector<const SonarPing*> primary =
        !port.empty() ? port
                      : pings_of(groups, primary_sidescan_channel(groups, inputs.working.channels));
    std::vector<const SonarPing*> fixed = filtered(primary, ping_has_fix);
    if (fixed.empty()) {
        return std::nullopt;
    }
    const int side = two_wings ? 0 : wing_side(inputs, *fixed.front());
    // Samples are laid out across the track, so a channel that looks elsewhere would be drawn over
    // ground it did not cover.
    if (!two_wings && !looks_sideways(inputs, *fixed.front())) {
        return std::nullopt;
    }
    // Goes by what was applied, not by what was requested: a request that ended as keep still
    // draws with the plain skips.
    const bool adaptive = inputs.water_column.applied != WaterColumn::keep;

    std::vector<std::vector<std::uint8_t>> rows;
    if (two_wings) {
        // Reading both ids is sound here, because pings_of gives an empty list for an unset id and
        // two_wings needs both lists filled.
        const std::uint32_t port_id = *inputs.pair.port;
        const std::uint32_t starboard_id = *inputs.pair.starboard;
        const WingList port_wing =
            wing_list(filtered(port, has_finite_position), adaptive, false, inputs.image);
        const WingList starboard_wing =
            wing_list(filtered(starboard, has_finite_position), adaptive, false, inputs.image);
        const bool port_reversed = wing_reversed(inputs, port_id, true, port_wing);
        const bool starboard_reversed = wing_reversed(inputs, starboard_id, false, starboard_wing);
        // The wings may hold a different number of pings from the leading list, so they are spread
        // over its rows: with 200 rows and 190 starboard pings, row 100 shows starboard ping 95.
        rows = combine_wing_rows(0, fixed.size(), fixed.size(), wing_rows(port_wing, port_reversed),
                                 wing_rows(starboard_wing, starboard_reversed), kWingSamples,
                                 2 * kWingSamples, inputs.image);
    } else {
        const WingList single = wing_list(fixed, adaptive, true, inputs.image);
        rows = channel_ping_rows(single.pings, 0, single.skips, kWingSamples, single.levels.low,
                                 single.levels.high, single.gains, inputs.image);
    }
    check_invariant(rows.size() == fixed.size(), "one MBTiles row per fixed ping");
    // The layers are views of the rows, so the greys are evened in place. It has to happen before
    // the rows are moved into the swath below.
    if (mosaic_enhance_enabled()) {
        std::vector<std::span<std::uint8_t>> layers(rows.begin(), rows.end());
        equalize_gray_layers(layers, inputs.image);
    }

    // Taken from the same list as the rows, so one index fits the position, course, samples and
    // pairing flag of a ping.
    const std::vector<double> courses = track_headings(fixed);
    const std::vector<bool> paired = paired_pings(fixed);
    std::vector<SwathRow> swath_rows;
    swath_rows.reserve(fixed.size());
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        swath_rows.push_back(
            {fixed[i]->latitude, fixed[i]->longitude, courses[i], std::move(rows[i]), paired[i]});
    }
    return make_mbtiles_swath(std::move(swath_rows), mbtiles_half_width(fixed), inputs.colormap,
                              side);
}

// Without a swath the pointer is null and the reason is set. With one, the swath is returned even
// when a reason is given, so callers must look at the reason and not just the pointer.
SonarMapRows sonar_map_rows(const MbtilesRowInputs& inputs) {
    std::optional<MbtilesSwath> swath = mbtiles_swath(inputs);
    if (!swath) {
        return {nullptr, kNoPositionedPingSkip};
    }
    const auto has_echo = [](const SwathRow& row) {
        return std::ranges::any_of(row.values, [](std::uint8_t v) { return v != 0; });
    };
    // One row must be both paired and have an echo. A paired row without echo and an unpaired row
    // with echo do not add up to sonar on the map.
    const bool lands = std::ranges::any_of(
        swath->rows, [&](const SwathRow& row) { return row.paired && has_echo(row); });
    std::optional<std::string_view> skip;
    if (!lands) {
        // With an echo in some row the pairing is to blame; with none in the whole swath, the
        // missing sonar is.
        skip = std::ranges::any_of(swath->rows, has_echo) ? kNoPingPairSkip : kNoSonarPixelSkip;
    }
    // The reason is worked out before this move empties the local swath. The result is shared and
    // constant, so holders can keep it without copying the rows.
    return {std::make_shared<const MbtilesSwath>(std::move(*swath)), skip};
}

// Draws a window of rows, port in the first half columns and starboard in the rest. Pings are
// chosen against total_rows and not count, so a picture drawn in several windows matches one drawn
// in a single go.
std::vector<std::vector<std::uint8_t>>
combine_wing_rows(std::uint64_t first_row, std::uint64_t count, std::uint64_t total_rows,
                  const WingRows& port, const WingRows& starboard, std::uint32_t half,
                  std::uint32_t width, const ImageTuning& tuning) {
    // A half above the width would make width - half wrap around to a huge starboard width.
    check_invariant(half <= width, "wing half width within the row");
    std::vector<std::vector<std::uint8_t>> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t r = first_row; r < first_row + count; ++r) {
        // Starts at zero, so the part of a wing without pings stays empty, which the tile painter
        // reads as no echo.
        std::vector<std::uint8_t> row(width, 0);
        if (!port.pings.empty()) {
            const auto values = wing_row(port, r, total_rows, half, tuning);
            std::copy(values.begin(), values.end(), row.begin());
        }
        if (!starboard.pings.empty()) {
            const auto values = wing_row(starboard, r, total_rows, width - half, tuning);
            std::copy(values.begin(), values.end(), row.begin() + half);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Renders one row per ping from first to the end of the list, without the spreading that wing_row
// does. The skips are looked up by the position in the whole list, so starts must cover the pings
// before first too. A first at or past the end gives no rows.
std::vector<std::vector<std::uint8_t>>
channel_ping_rows(std::span<const SonarPing* const> pings, std::size_t first,
                  std::span<const std::uint64_t> starts, std::uint32_t width, float black,
                  float white, std::span<const float> gains, const ImageTuning& tuning) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::size_t i = first; i < pings.size(); ++i) {
        rows.push_back(render_ping_row(*pings[i], start_at(starts, i), width, kWingRowPower, black,
                                       white, gains, tuning));
    }
    return rows;
}

} // namespace kestrune
