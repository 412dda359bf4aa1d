/*
 * Draws a port and a starboard side-scan channel as one picture, port in the left half and
 * starboard in the right, with time running down the rows and the two wings meeting at the centre.
 * The request is checked for enough pings, the wings are gain-corrected side by side, and a shared
 * width is chosen. The water column mode in the report is tried next; if it fails, its reason goes
 * into the report and the plain stitched picture is drawn instead. That stitched drawing sets
 * start offsets, then column gains, then display levels for each wing, because each step needs the
 * one before. Its rows are painted in parallel, and the seam is blended after they are finished.
 */
#include "imaging/probe_mosaic.hpp"

#include "imaging/intensity.hpp"
#include "imaging/seam.hpp"
#include "imaging/water_column_fill.hpp"
#include "imaging/water_column_picture.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/channel_names.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/sonar_log.hpp"
#include "model/trace_switches.hpp"
#include "raster/palettes.hpp"
#include "readers/channel_catalogs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <string>
#include <vector>

namespace kestrune {
namespace {

constexpr std::uint64_t kMinimumWingPings = 200;
constexpr double kMinimumWingRatio = 0.12;
// Stands in for the missing starboard width, so it acts as a floor for a single wing: a port
// channel 300 samples wide still gets 512 columns.
constexpr std::uint64_t kAbsentWingWidth = 512;
constexpr std::uint64_t kWidestWing = 2048;
constexpr std::uint64_t kMostRows = 8192;
constexpr std::uint32_t kRemovedWidth = 4096;
constexpr std::uint32_t kRemovedRows = 8192;
constexpr std::uint32_t kSeamBand = 28;
constexpr float kRowPower = 0.65F;
constexpr std::size_t kRowBlock = 16;
constexpr Rgb kBackground{5, 10, 20};

// One wing of the request: its own pings (file order) and their gain-corrected copies.
struct Wing {
    std::uint32_t channel_id = 0;
    std::vector<const SonarPing*> pings;
    CorrectedPingCache::Copies corrected;
    // Points into the copies held by `corrected`, so these pointers are valid only as long as
    // those copies are.
    std::vector<const SonarPing*> corrected_refs;
    bool far_range_first = false;
};

Wing prepare_wing(const SonarLog& log, std::uint32_t channel_id,
                  const std::vector<const SonarPing*>& pings, const ImageTuning& tuning,
                  CorrectedPingCache* cache) {
    Wing wing;
    wing.channel_id = channel_id;
    wing.pings = pings;
    const std::uint8_t side =
        channel_side_from_name(channel_key_text(log.channels, channel_id), channel_id);
    wing.corrected = gain_corrected_copies(cache, pings, side, tuning);
    wing.corrected_refs.reserve(wing.corrected->size());
    for (const SonarPing& ping : *wing.corrected) {
        wing.corrected_refs.push_back(&ping);
    }
    return wing;
}

// The request's removal cache when both wings are kept copies, whose pings stay as they are.
RemovalCache* removal_cache(const ProbeMosaicRequest& request, const Wing& port,
                            const std::optional<Wing>& starboard) {
    // Removal results may be reused only if the pings they were made from stay put. A wing whose
    // copies the correction cache does not keep therefore rules out the removal cache for both; an
    // absent starboard wing does not.
    if (request.removal == nullptr || request.corrected == nullptr ||
        !request.corrected->keeps(port.corrected) ||
        (starboard && !request.corrected->keeps(starboard->corrected))) {
        return nullptr;
    }
    return request.removal;
}

// The removal draws rows prepared near range first; a user's alignment that puts the wing's
// first sample at the outer edge of a wing stored near range first mirrors it there too.
bool removed_near_range_at_centre(std::span<const ChannelAlignment> alignments, const Wing& wing,
                                  bool port) {
    // The first entry for the channel decides, and without one the near range stays at the centre.
    // An unflipped port row starts at the outer edge and an unflipped starboard row at the centre,
    // hence the opposite readings of `flip`. For a port wing stored near range first, flip = true
    // gives true and flip = false gives false, which mirrors it.
    for (const ChannelAlignment& entry : alignments) {
        if (entry.channel_id == wing.channel_id) {
            const bool first_sample_at_centre = port ? entry.flip : !entry.flip;
            return first_sample_at_centre != wing.far_range_first;
        }
    }
    return true;
}

// Seabed tracking gets the pings as recorded while drawing gets the gain-corrected ones; both
// lists are in the same order. A null wing yields a side with nothing but its port flag set.
WaterColumnSide side_of(const Wing* wing, bool port, std::span<const ChannelAlignment> alignments) {
    WaterColumnSide side;
    side.port = port;
    if (wing != nullptr) {
        side.tracked_pings = wing->pings;
        side.drawn_pings = wing->corrected_refs;
        side.far_range_first = wing->far_range_first;
        side.near_range_at_centre = removed_near_range_at_centre(alignments, *wing, port);
    }
    return side;
}

bool norm_trace_on() {
    return trace_switches().norm_debug;
}

// How one wing (or the downscan) is drawn: start offsets, column gains and display levels.
struct WingDrawing {
    std::vector<std::uint64_t> offsets;
    // A single gain of 1 is the neutral default for a wing without pings.
    std::vector<float> gains{1.0F};
    DisplayLevels levels;

    // A ping beyond the end of the offsets starts at sample 0, so an empty list means no offset at
    // all.
    std::uint64_t offset(std::size_t i) const { return i < offsets.size() ? offsets[i] : 0; }
};

WingDrawing wing_drawing(std::span<const SonarPing* const> pings, bool adaptive,
                         const ChannelProfile* profile, const ImageTuning& tuning) {
    WingDrawing drawing;
    if (pings.empty()) {
        return drawing;
    }
    const std::optional<std::uint64_t> gap =
        profile != nullptr ? std::optional(profile->nadir_gap) : std::nullopt;
    // The order matters: the gains are measured from the start offsets, and the levels from
    // samples already shifted and gained. Without a channel profile the nadir gap is passed as
    // unknown rather than as 0.
    drawing.offsets = ping_start_offsets(pings, adaptive, gap, tuning);
    drawing.gains = column_gain_profile(pings, drawing.offsets, tuning);
    drawing.levels = intensity_levels(pings, drawing.offsets, drawing.gains, tuning);
    return drawing;
}

WingDrawing downscan_drawing(std::span<const SonarPing* const> pings, bool adaptive,
                             const ImageTuning& tuning) {
    WingDrawing drawing;
    if (pings.empty()) {
        return drawing;
    }
    // Adaptive drawing starts each downscan ping at its echo onset, with a running median evening
    // out single outliers; otherwise every ping starts at its first sample.
    drawing.offsets = adaptive ? running_median(echo_onset_indices(pings))
                               : std::vector<std::uint64_t>(pings.size(), 0);
    drawing.gains = column_gain_profile(pings, drawing.offsets, tuning);
    drawing.levels = intensity_levels(pings, drawing.offsets, drawing.gains, tuning);
    return drawing;
}

void write_norm_trace(std::uint32_t channel_id, std::span<const SonarPing* const> pings,
                      const WingDrawing& drawing) {
    const std::string line =
        fmt::format("[norm-debug] combined ch={} pings={} median_skip={} p2={} p98={}", channel_id,
                    pings.size(), median_u64(drawing.offsets), fixed_text(drawing.levels.low, 3),
                    fixed_text(drawing.levels.high, 3));
    diagnostic_note(line);
}

WingGeometry wing_geometry(const WingDrawing& drawing, bool near_range_at_centre) {
    return WingGeometry{drawing.offsets, drawing.gains, drawing.levels.low, drawing.levels.high,
                        near_range_at_centre};
}

std::vector<std::uint8_t> row_of(std::span<const SonarPing* const> pings, const WingDrawing& d,
                                 std::uint64_t r, std::uint64_t rows, std::uint32_t width,
                                 const ImageTuning& tuning) {
    const std::uint64_t n = pings.size();
    // Spreads the pings evenly over the rows: with 300 pings on 900 rows, row 450 shows ping 150
    // and each ping fills three rows. With more pings than rows some are skipped. The list must
    // not be empty, since n - 1 would wrap.
    const auto index = static_cast<std::size_t>(std::min(n - 1, n * r / rows));
    return render_ping_row(*pings[index], d.offset(index), width, kRowPower, d.levels.low,
                           d.levels.high, d.gains, tuning);
}

std::uint8_t* pixel_at(RgbPicture& picture, std::uint64_t column, std::uint64_t row) {
    // Three bytes a pixel, row by row. There is no bounds check here, so callers must keep the
    // column below the picture's width and the row below its height.
    return &picture.pixels[(row * picture.width + column) * 3];
}

void put(RgbPicture& picture, std::uint64_t column, std::uint64_t row, Rgb colour) {
    std::uint8_t* pixel = pixel_at(picture, column, row);
    pixel[0] = colour.red;
    pixel[1] = colour.green;
    pixel[2] = colour.blue;
}

std::uint8_t mix(float a, std::uint8_t fresh, std::uint8_t old) {
    // `a` is the share of the new colour: a = 0.25 with fresh 200 and old 100 gives 50 + 75 = 125.
    const float value = a * static_cast<float>(fresh) + (1.0F - a) * static_cast<float>(old);
    return static_cast<std::uint8_t>(std::clamp(value, 0.0F, 255.0F));
}

// Prints the failure, keeps it in the report's note, and leaves the picture to be drawn as
// recorded.
void note_not_applied(WaterColumnReport& report, WaterColumn mode, const Error& error) {
    const std::string text = error.full_text();
    diagnostic_note(
        fmt::format("[water-column] {} could not be applied ({}); rendering as recorded",
                    water_column_text(mode), text));
    report.note = "could not be applied: " + text;
}

void print_applied(const WaterColumnReport& report) {
    diagnostic_note("[water-column] " + water_column_summary(report));
}

} // namespace

// Returns no picture when both wings are empty; a single wing is enough. When `geometry` is given,
// it receives the offsets, gains, levels and orientation used here, so that a later step can map
// columns back to samples.
std::optional<RgbPicture> render_stitched_picture(const SonarLog& log,
                                                  const ChannelDiscovery* discovery,
                                                  const StitchedPictureInputs& in,
                                                  const ImageTuning& tuning,
                                                  StitchGeometry* geometry) {
    if (in.port.empty() && in.starboard.empty()) {
        return std::nullopt;
    }
    // The longer wing sets the height, up to 8192 rows, and the shorter one is stretched to match:
    // with 5000 and 1000 pings, each ping of the shorter wing covers five rows.
    const std::uint64_t rows =
        std::clamp<std::uint64_t>(std::max(in.port.size(), in.starboard.size()), 1, kMostRows);
    const std::span<const ChannelProfile> profiles =
        discovery != nullptr ? std::span<const ChannelProfile>(discovery->profiles)
                             : std::span<const ChannelProfile>();
    // Seam blending forces adaptive start offsets for the wings. The downscan strip further down
    // follows `in.adaptive` alone.
    const bool adaptive = in.adaptive || in.seam;
    const WingDrawing port =
        wing_drawing(in.port, adaptive, find_profile(profiles, in.port_channel), tuning);
    const WingDrawing starboard = wing_drawing(
        in.starboard, adaptive,
        in.starboard_channel ? find_profile(profiles, *in.starboard_channel) : nullptr, tuning);
    if (norm_trace_on()) {
        if (!in.port.empty()) {
            write_norm_trace(in.port_channel, in.port, port);
        }
        if (!in.starboard.empty()) {
            write_norm_trace(in.starboard_channel.value_or(0), in.starboard, starboard);
        }
    }

    const WingDrawing downscan = downscan_drawing(in.downscan, in.adaptive, tuning);
    const std::uint32_t w = in.wing_width;
    const bool both = !in.port.empty() && !in.starboard.empty();
    // The downscan strip is wider beside a single wing. With both wings and w = 1000, floor(160) /
    // 2 gives fill_half 80 and ramp 40, so the strip covers columns 920 to 1079. Very narrow wings
    // still get a half width of 8 and a ramp of 4.
    const double share = both ? 0.16 : 0.24;
    const std::int64_t fill_half =
        std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(w * share)) / 2, 8);
    const std::int64_t ramp = fill_half > 9 ? fill_half / 2 : 4;

    // The median start offset is handed to the flip decision, so the wing drawings must be
    // prepared before this point.
    const bool port_flip =
        !in.port.empty() && decide_stitch_flip(log, in.port_channel, true, discovery, in.alignments,
                                               median_u64(port.offsets));
    const bool starboard_flip = in.starboard_channel && !in.starboard.empty() &&
                                decide_stitch_flip(log, *in.starboard_channel, false, discovery,
                                                   in.alignments, median_u64(starboard.offsets));
    if (geometry != nullptr) {
        *geometry = StitchGeometry{};
        geometry->columns_per_side = w;
        geometry->rows = static_cast<std::uint32_t>(rows);
        if (!in.port.empty()) {
            // The two wings record their flips with opposite signs: port sample 0 lands at the
            // centre when flipped, starboard sample 0 when not flipped.
            geometry->port = wing_geometry(port, port_flip);
        }
        if (!in.starboard.empty()) {
            geometry->starboard = wing_geometry(starboard, !starboard_flip);
        }
    }

    RgbPicture picture{2 * w, static_cast<std::uint32_t>(rows), {}};
    picture.pixels.resize(std::uint64_t{picture.width} * rows * 3);
    // The background goes down first, so the half of an absent wing keeps this colour.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        picture.pixels[i] = kBackground.red;
        picture.pixels[i + 1] = kBackground.green;
        picture.pixels[i + 2] = kBackground.blue;
    }
    const auto colour = [&](std::uint8_t v) {
        return palette_color(in.colormap, static_cast<float>(v) / 255.0F);
    };
    // Each block writes only its own rows, so the blocks need no locking. Within a row the wings
    // must come before the downscan, whose edges are mixed with the wing pixels already there.
    parallel_for_blocks(rows, kRowBlock, [&](std::size_t begin, std::size_t end) {
        for (std::uint64_t r = begin; r < end; ++r) {
            if (!in.starboard.empty()) {
                const auto row = row_of(in.starboard, starboard, r, rows, w, tuning);
                for (std::uint64_t i = 0; i < row.size(); ++i) {
                    // Unflipped, sample i moves outward from the centre column w; flipped, sample
                    // 0 lies in the last column, 2w - 1.
                    put(picture, starboard_flip ? 2 * std::uint64_t{w} - 1 - i : w + i, r,
                        colour(row[i]));
                }
            }
            if (!in.port.empty()) {
                const auto row = row_of(in.port, port, r, rows, w, tuning);
                for (std::uint64_t i = 0; i < row.size(); ++i) {
                    // Mirror image of the starboard case: unflipped, sample 0 lies in column 0,
                    // and flipped, it lies in column w - 1 beside the centre.
                    put(picture, port_flip ? w - 1 - i : i, r, colour(row[i]));
                }
            }
            if (in.downscan.empty()) {
                continue;
            }
            const auto row = row_of(in.downscan, downscan, r, rows,
                                    static_cast<std::uint32_t>(2 * fill_half), tuning);
            for (std::int64_t j = 0; j < 2 * fill_half; ++j) {
                // Signed arithmetic is needed because the strip can be wider than the picture:
                // with w = 5 and fill_half 8 it starts at column -3. Columns left of the picture
                // are skipped, and the loop ends at the right edge.
                const std::int64_t column = std::int64_t{w} - fill_half + j;
                if (column >= 2 * std::int64_t{w}) {
                    break;
                }
                if (column < 0) {
                    continue;
                }
                const Rgb fresh = colour(row[static_cast<std::size_t>(j)]);
                // Distance to the nearer edge of the strip, so both sides fade alike. With ramp
                // 40, j = 0 gives a weight of 1/41, j = 39 gives 40/41, and from j = 40 the
                // downscan covers the wings fully.
                const std::int64_t d = std::min(j, 2 * fill_half - 1 - j);
                if (d >= ramp) {
                    put(picture, static_cast<std::uint64_t>(column), r, fresh);
                    continue;
                }
                const float a = static_cast<float>(d + 1) / static_cast<float>(ramp + 1);
                std::uint8_t* pixel = pixel_at(picture, static_cast<std::uint64_t>(column), r);
                pixel[0] = mix(a, fresh.red, pixel[0]);
                pixel[1] = mix(a, fresh.green, pixel[1]);
                pixel[2] = mix(a, fresh.blue, pixel[2]);
            }
        }
    });
    // Needs the finished rows of both wings, so it runs after the parallel loop; a single wing has
    // no seam to blend.
    if (both && in.seam) {
        blend_stitch_seam(picture, w, kSeamBand);
    }
    return picture;
}

// Without a port channel, or with too few pings, the result holds no picture and the report is
// returned as given. Otherwise the report changes only when a water column mode succeeds, which
// replaces it, or fails, which adds a note.
ProbeMosaic render_probe_mosaic(const SonarLog& log, const ProbeMosaicRequest& request,
                                const WaterColumnReport& report, const ImageTuning& tuning) {
    ProbeMosaic out{std::nullopt, report};
    if (!request.channels.port) {
        return out;
    }
    const PingsByChannel groups = group_channels_by_id(log);
    const std::uint32_t port_id = *request.channels.port;
    const auto port_pings = groups.find(port_id);
    if (port_pings == groups.end() || port_pings->second.empty()) {
        return out;
    }
    const std::optional<std::uint32_t> starboard_id = request.channels.starboard;
    std::vector<const SonarPing*> no_pings;
    const std::vector<const SonarPing*>* starboard_pings = &no_pings;
    // A starboard channel that is named but has no pings keeps the empty list and fails the count
    // test below, so it is not treated as a single-wing request.
    if (starboard_id) {
        if (const auto found = groups.find(*starboard_id); found != groups.end()) {
            starboard_pings = &found->second;
        }
        const double p = static_cast<double>(port_pings->second.size());
        const double s = static_cast<double>(starboard_pings->size());
        // Both wings need at least 200 pings, and the smaller at least 12% of the larger: 1000
        // against 9000 is 0.111 and is refused. Testing the count first means the division never
        // sees two zeros.
        if (std::min(p, s) < kMinimumWingPings ||
            std::min(p, s) / std::max(p, s) < kMinimumWingRatio) {
            return out;
        }
    } else if (port_pings->second.size() < kMinimumWingPings) {
        return out;
    }

    // The wings' corrections are independent: both are made at once.
    Wing port;
    std::optional<Wing> starboard;
    // Each task writes only its own wing, and both must be done before anything below reads them.
    run_beside(
        [&] { port = prepare_wing(log, port_id, port_pings->second, tuning, request.corrected); },
        [&] {
            if (starboard_id) {
                starboard =
                    prepare_wing(log, *starboard_id, *starboard_pings, tuning, request.corrected);
            }
        });
    if (!starboard_id) {
        diagnostic_note(fmt::format("[channel-probe] single-wing mosaic ch{} \u2014 GT51/export "
                                    "layout; downscan nadir fill if present",
                                    port_id));
    }

    std::vector<const SonarPing*> nadir_fill;
    // A single wing gets a downscan strip whatever the nadir setting; two wings get one only on
    // request. The strip uses the pings as recorded, without the gain correction applied to the
    // wings.
    if (!starboard_id || request.nadir == "fill") {
        std::map<std::uint32_t, std::uint64_t> counts;
        for (const auto& [id, pings] : groups) {
            counts[id] = pings.size();
        }
        const BusiestChannel busiest =
            busiest_downscan_channel(counts, log.channels, port_id, starboard_id, {});
        // A count of 0 means no downscan channel was found; the list then stays empty and no strip
        // is drawn.
        if (busiest.count > 0) {
            nadir_fill = groups.at(busiest.channel_id);
        }
    }

    const std::uint64_t port_width = widest_ping_samples(*port.corrected, 0);
    const std::uint64_t starboard_width =
        starboard ? widest_ping_samples(*starboard->corrected, 0) : kAbsentWingWidth;
    // Both halves share the width of the wider wing, up to 2048 columns: 1400 and 3000 samples
    // give 2048.
    const auto wing_width =
        static_cast<std::uint32_t>(std::min(std::max(port_width, starboard_width), kWidestWing));
    // Any nadir setting other than "raw" blends the seam, "fill" included.
    const bool seam = request.nadir != "raw";
    // Downscan, adaptive and seam start out empty or off so that the water column fill works on
    // plainly drawn wings; they are set just before the ordinary drawing. The spans refer to lists
    // owned by the wings and the request, which must outlive the inputs.
    StitchedPictureInputs inputs{port.corrected_refs,
                                 starboard
                                     ? std::span<const SonarPing* const>(starboard->corrected_refs)
                                     : std::span<const SonarPing* const>(),
                                 {},
                                 wing_width,
                                 request.colormap,
                                 false,
                                 false,
                                 request.alignments,
                                 port_id,
                                 starboard_id};
    // The port side is always first; a missing starboard wing still takes its place as an empty
    // side.
    const std::array<WaterColumnSide, 2> sides{
        side_of(&port, true, request.alignments),
        side_of(starboard ? &*starboard : nullptr, false, request.alignments)};

    if (report.applied == WaterColumn::remove) {
        Result<RemovedWaterColumn> removed =
            remove_water_column(sides, request.colormap, kRemovedWidth, kRemovedRows, tuning,
                                removal_cache(request, port, starboard));
        if (removed) {
            print_applied(removed->report);
            out.picture = std::move(removed->picture);
            out.report = std::move(removed->report);
            return out;
        }
        // Only the note is added to the report; control then falls through to the ordinary
        // drawing.
        note_not_applied(out.report, WaterColumn::remove, removed.error());
    } else if (report.applied == WaterColumn::downscanFill) {
        // Wrapping the steps gives every failure one path: no usable downscan pings, no stitched
        // picture, or a failed fill all arrive as an error in `filled`.
        Result<WaterColumnReport> filled = [&]() -> Result<WaterColumnReport> {
            const auto channel =
                report.downscan_channel ? groups.find(*report.downscan_channel) : groups.end();
            if (channel == groups.end() || channel->second.empty()) {
                return fail("this file has no downscan or 2D channel");
            }
            StitchGeometry geometry;
            std::optional<RgbPicture> drawn =
                render_stitched_picture(log, request.discovery, inputs, tuning, &geometry);
            if (!drawn) {
                return fail("no stitched picture");
            }
            const DownscanSource source{channel->second, channel->first};
            Result<WaterColumnReport> result = fill_water_column_from_downscan(
                *drawn, geometry, sides, source, request.colormap, tuning);
            if (result) {
                // The picture is handed over only once the fill has succeeded, so a half-filled
                // one never reaches the result.
                out.picture = std::move(*drawn);
            }
            return result;
        }();
        if (filled) {
            print_applied(*filled);
            out.report = std::move(*filled);
            return out;
        }
        note_not_applied(out.report, WaterColumn::downscanFill, filled.error());
    }

    // Reached when neither water column mode was asked for or the one tried has failed. The
    // settings held back earlier now take effect, and no geometry is needed because nothing is
    // drawn on top afterwards.
    inputs.downscan = nadir_fill;
    inputs.adaptive = request.adaptive;
    inputs.seam = seam;
    out.picture = render_stitched_picture(log, request.discovery, inputs, tuning, nullptr);
    return out;
}

} // namespace kestrune
