/*
 * Overwrites the columns next to the centre line of an already stitched picture with downscan
 * samples stretched to fit. The work takes two passes: GapFiller::plan first measures the gap of
 * each side and row, picks its downscan ping and notes the brightness of both sources, and only
 * then can match_levels balance them by block and the second pass paint. The prepared downscan is
 * built once and read by both passes. Each failure is returned before the first pixel is written,
 * so a failed fill leaves the picture as it was.
 */
#include "imaging/water_column_fill.hpp"

#include "imaging/intensity.hpp"
#include "imaging/water_column_common.hpp"
#include "imaging/waterfall_rows.hpp"
#include "model/diagnostics.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/trace_switches.hpp"
#include "raster/palettes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <utility>

// The gap between the centre line and each wing's first return in a stitched picture, painted
// from a downscan channel.
namespace kestrune {
namespace {

using namespace water_column_common;

constexpr std::size_t kMinimumDownscanPings = 8;
// The limit is inclusive: a ping exactly 1500 ms away still serves.
constexpr std::uint64_t kNearestPingLimitMs = 1500;
constexpr std::uint64_t kLevelBlockRows = 128;
// Ends the stretch a little short of the first return, so the bright bottom is not drawn into the
// gap.
constexpr double kFillDepthShare = 0.985;

// The downscan channel ready for the fill: in time order, capped at the recorded range, with
// its own first returns, column gains and display levels.
struct PreparedDownscan {
    // pings, times, found_m and track_m run in parallel, one entry a ping in time order; gains is
    // indexed by sample instead.
    std::vector<SonarPing> pings;
    std::vector<std::uint64_t> times;
    // The ping's own bottom edge in metres, none where the search found nothing; track_m then
    // stands in for it.
    std::vector<std::optional<double>> found_m;
    std::vector<double> track_m;
    std::vector<float> gains;
    double spacing_m = kDefaultSpacingM;
    float low = 0.0F;
    float high = 1.0F;
};

Result<PreparedDownscan> prepare_downscan(const DownscanSource& source, const ImageTuning& tuning) {
    std::vector<const SonarPing*> ordered = source.pings;
    // nearest_downscan searches the times by bisection, so they must be in rising order. Pings
    // with equal times keep their source order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const SonarPing* a, const SonarPing* b) {
        return a->time_ms < b->time_ms;
    });
    if (ordered.size() < kMinimumDownscanPings) {
        return fail("too few downscan pings");
    }
    PreparedDownscan out;
    // The first ping's spacing converts between samples and metres for the whole channel; without
    // a positive one, 0.01 m is used.
    const std::optional<float> spacing = ordered.front()->sample_spacing_m;
    if (spacing && *spacing > 0.0F) {
        out.spacing_m = static_cast<double>(*spacing);
    }
    out.pings.reserve(ordered.size());
    for (const SonarPing* ping : ordered) {
        out.pings.push_back(prepare_side_ping(*ping, false));
        out.times.push_back(ping->time_ms);
    }
    // The tracker reads the source pings, while the edge search below reads the prepared copies;
    // both lists have the same order, so index i means the same ping.
    const std::array<PingGroup, 1> group{PingGroup{ordered, false}};
    out.track_m = std::move(track_first_returns(group).front().distances);
    out.found_m.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        // The search starts from the sounder depth when the ping has one, else from the tracked
        // distance, both in metres.
        const double expected = has_sounder_depth(*ordered[i])
                                    ? static_cast<double>(ordered[i]->depth_m)
                                    : out.track_m[i];
        const std::optional<double> edge =
            find_bottom_edge(out.pings[i].samples, expected, out.spacing_m);
        // The edge comes back in samples: sample 800 at 0.01 m is stored as 8 m.
        out.found_m.push_back(edge ? std::optional(*edge * out.spacing_m) : std::nullopt);
    }
    const std::vector<const SonarPing*> prepared = refs_of(out.pings);
    // Starting every ping at sample 0 lets its whole length count towards the gains and levels.
    const std::vector<std::uint64_t> starts(prepared.size(), 0);
    // The gains come first because the display levels are measured with them applied.
    out.gains = column_gain_profile(prepared, starts, tuning);
    const DisplayLevels levels = intensity_levels(prepared, starts, out.gains, tuning);
    out.low = levels.low;
    out.high = levels.high;
    return out;
}

// Samples of the downscan ping's transmit ringdown to leave out: up to where the near samples
// fall below a tenth of the ringdown peak, when the peak stands out over the bottom's level.
std::uint64_t ringdown_skip(std::span<const std::uint16_t> x, double cj) {
    // The ringdown is sought in the first eighth of the way to the first return. With cj = 1000
    // that is 125 samples; a first return before sample 128 leaves fewer than 16 and nothing is
    // skipped.
    const std::uint64_t ao = floor_count(cj);
    const std::uint64_t m = std::min<std::uint64_t>(ao / 8, x.size());
    if (m < 16) {
        return 0;
    }
    const std::uint64_t win = std::min<std::uint64_t>(m, 400);
    const std::uint16_t peak = *std::max_element(x.begin(), x.begin() + static_cast<long>(win));
    // The last third before the first return gives the quiet level to compare with: samples 800 to
    // 1199 for a return at 1200. If the ping ends before that band, the level stays at 4.
    const std::uint64_t band_first = ao - ao / 3;
    const std::uint64_t band_end = std::min<std::uint64_t>(x.size(), ao);
    float level = 4.0F;
    if (band_first < band_end) {
        std::vector<float> band(x.begin() + static_cast<long>(band_first),
                                x.begin() + static_cast<long>(band_end));
        // The peak must reach four times the band's median. A peak of 3000 over a median of 500
        // (level 2000) counts as ringdown; over a median of 800 (level 3200) it does not.
        level = 4.0F * std::max(*upper_median(std::move(band)), 1.0F);
    }
    if (level > static_cast<float>(peak)) {
        return 0;
    }
    // Keeps the eight-sample window inside the first win samples, and so inside the ping.
    const std::uint64_t last = std::max<std::uint64_t>(win, 9) - 8;
    std::uint64_t c = 0;
    for (; c < last; ++c) {
        std::uint64_t sum = 0;
        for (std::uint64_t i = c; i < c + 8; ++i) {
            sum += x[i];
        }
        // Averaging eight samples keeps a single low one from ending the ringdown early. For a
        // peak of 3000 the mean must drop below 300.
        if (static_cast<double>(sum) / 8.0 < 0.1 * static_cast<double>(peak)) {
            break;
        }
    }
    // Three samples are added as a margin: a drop found at 40 gives a skip of 43.
    return std::min(ao / 4, c + 3);
}

// One side's gap in one picture row, with the downscan ping that fills it.
struct GapRow {
    std::size_t side = 0; // ordinal among the used sides
    std::uint64_t row = 0;
    double ck = 0.0; // gap width in columns
    std::size_t downscan_ping = 0;
    double cj = 0.0;   // that ping's first return, samples
    double skip = 0.0; // its ringdown, samples
    // Median display values of the wing and the downscan over the same outer part of the gap; none
    // when no value could be taken.
    std::optional<float> side_level;
    std::optional<float> downscan_level;
    // Index into both the side's drawn pings and the wing's first drawn samples.
    std::uint64_t drawn_ping = 0;
};

// Holds references to the prepared downscan and the tuning, so both must outlive it. Its methods
// change nothing, and the painting pass can compute the same values as the plan.
class GapFiller {
  public:
    GapFiller(const PreparedDownscan& downscan, std::uint32_t columns, const ImageTuning& tuning)
        : downscan_(downscan), columns_(columns), tuning_(tuning) {}

    // The downscan stretched over the gap: just after the ringdown at the centre line, 98.5 %
    // of the ping's own depth at the gap's outer edge.
    std::optional<float> downscan_value(const GapRow& gap, std::uint64_t c) const {
        // With a skip of 40, cj = 1000 and a gap of 100 columns, column 0 reads sample 44.7 and
        // column 99 reads sample 980.3, short of the limit of 985.
        const double q = std::max(0.0, gap.skip + (kFillDepthShare * gap.cj - gap.skip) *
                                                      (static_cast<double>(c) + 0.5) / gap.ck);
        const auto& x = downscan_.pings[gap.downscan_ping].samples;
        // A ping may end before its first return, for instance when the depth comes from the
        // track; there is then no value here.
        if (!(q < static_cast<double>(x.size()))) {
            return std::nullopt;
        }
        const auto i = static_cast<std::uint64_t>(q);
        const auto t = static_cast<float>(q - static_cast<double>(i));
        // Each sample is corrected before the two are blended, as neighbours may have different
        // gains. Samples past the end of the gain table are left as they are.
        const auto corrected = [&](std::uint64_t k) {
            return static_cast<float>(x[k]) *
                   (k < downscan_.gains.size() ? downscan_.gains[k] : 1.0F);
        };
        // Position 44.7 takes 0.3 of sample 44 and 0.7 of sample 45; the last sample has no
        // neighbour and stands alone.
        const float u =
            i + 1 < x.size() ? (1.0F - t) * corrected(i) + t * corrected(i + 1) : corrected(i);
        return tone_map_sample(u, downscan_.low, downscan_.high, kDisplayPower, tuning_);
    }

    // Uses the same display power and tuning as downscan_value, so the two results can be compared
    // and blended directly.
    std::vector<float> side_row(const SonarPing& drawn, std::uint64_t start,
                                const WingGeometry& wing) const {
        return resample_ping_row(drawn, start, columns_, kDisplayPower, wing.low, wing.high,
                                 wing.gains, tuning_);
    }

    // The gap of one row of one side, or none when it cannot be filled.
    std::optional<GapRow> plan(std::size_t ordinal, const WaterColumnSide& side,
                               const FirstReturnTrack& track, const WingGeometry& wing,
                               std::uint64_t r, std::uint64_t rows, double s) const {
        const std::uint64_t n = side.drawn_pings.size();
        // Rows map to pings by the same rule as water_column_row_ping. n is not 0, since
        // used_sides drops sides without drawn pings.
        const std::uint64_t k = std::min(r * n / rows, n - 1);
        if (k >= wing.first_drawn_samples.size()) {
            return std::nullopt;
        }
        const std::uint64_t start = wing.first_drawn_samples[k];
        const SonarPing& drawn = *side.drawn_pings[k];
        // The comparison prevents the unsigned subtraction from wrapping when the start lies past
        // the ping's end. The minimum of 8 also keeps the divisor shown - 1 below from being 0.
        const std::uint64_t shown = drawn.samples.size() > start ? drawn.samples.size() - start : 0;
        if (shown < 8) {
            return std::nullopt;
        }
        GapRow gap;
        gap.side = ordinal;
        gap.row = r;
        gap.drawn_ping = k;
        const double c = static_cast<double>(columns_);
        // The first return in samples, less those not drawn, scaled to columns. At 8 m, 0.02 m
        // spacing, start 0, 1001 shown samples and 501 columns, the gap is 400 * 500 / 1000 = 200
        // columns.
        gap.ck = (track.distances[k] / s - static_cast<double>(start)) * (c - 1.0) /
                 static_cast<double>(shown - 1);
        // Gaps narrower than 4 columns, or reaching within 4 of the outer edge, are left alone.
        // Written as a negation, the test also turns away a value that is not a number.
        if (!(gap.ck >= 4.0 && gap.ck < c - 4.0)) {
            return std::nullopt;
        }
        // The time comes from the tracked ping with the same index as the drawn one; used_sides
        // has checked that the two lists are equally long.
        const std::optional<std::size_t> nearest = nearest_downscan(side.tracked_pings[k]->time_ms);
        if (!nearest) {
            return std::nullopt;
        }
        gap.downscan_ping = *nearest;
        const std::optional<double>& found = downscan_.found_m[*nearest];
        gap.cj = (found ? *found : downscan_.track_m[*nearest]) / downscan_.spacing_m;
        if (!(gap.cj > 8.0)) {
            return std::nullopt;
        }
        gap.skip = static_cast<double>(ringdown_skip(downscan_.pings[*nearest].samples, gap.cj));

        const std::vector<float> row = side_row(drawn, start, wing);
        // Brightness is compared in the outer part of the gap, away from the centre line and just
        // before the first return: columns 110 to 189 for a gap of 200. The band holds at least
        // one column.
        const std::uint64_t b0 = floor_count(0.55 * gap.ck);
        const std::uint64_t b1 = std::max(floor_count(0.95 * gap.ck), b0 + 1);
        std::vector<float> side_band;
        std::vector<float> downscan_band;
        for (std::uint64_t col = b0; col < b1; ++col) {
            if (col < columns_) {
                side_band.push_back(row[col]);
            }
            if (const std::optional<float> value = downscan_value(gap, col)) {
                downscan_band.push_back(*value);
            }
        }
        gap.side_level = upper_median(std::move(side_band));
        gap.downscan_level = upper_median(std::move(downscan_band));
        return gap;
    }

  private:
    // The downscan ping nearest in time (the earlier one on a tie), within 1.5 s.
    std::optional<std::size_t> nearest_downscan(std::uint64_t t) const {
        const auto& times = downscan_.times;
        // p is the first ping at or after t, and equals the size when t lies past the last one.
        const auto p = static_cast<std::size_t>(std::lower_bound(times.begin(), times.end(), t) -
                                                times.begin());
        std::size_t chosen = p == 0 ? 0 : p - 1;
        // The strict comparison leaves a tie with the earlier ping: for pings at 1000 and 2000 and
        // t = 1500, 500 < 500 is false.
        if (p > 0 && p < times.size() && times[p] - t < t - times[p - 1]) {
            chosen = p;
        }
        // The times are unsigned, so the smaller must be taken from the larger.
        const std::uint64_t apart = times[chosen] > t ? times[chosen] - t : t - times[chosen];
        if (apart > kNearestPingLimitMs) {
            return std::nullopt;
        }
        return chosen;
    }

    const PreparedDownscan& downscan_;
    std::uint32_t columns_;
    const ImageTuning& tuning_;
};

// The defaults change nothing, which is what a gap without a match for its block receives.
struct LevelMatch {
    float gain = 1.0F;
    float offset = 0.0F;
};

// Per side and block of 128 rows: the downscan scaled (or, when dark, lifted) to the wing's own
// water-column brightness.
std::map<std::pair<std::size_t, std::uint64_t>, LevelMatch>
match_levels(std::span<const GapRow> gaps) {
    std::map<std::pair<std::size_t, std::uint64_t>,
             std::pair<std::vector<float>, std::vector<float>>>
        blocks;
    for (const GapRow& gap : gaps) {
        // Rows with only one level are left out, so each block has at least one value of both
        // kinds and the medians below exist.
        if (gap.side_level && gap.downscan_level) {
            auto& [side, downscan] = blocks[{gap.side, gap.row / kLevelBlockRows}];
            side.push_back(*gap.side_level);
            downscan.push_back(*gap.downscan_level);
        }
    }
    std::map<std::pair<std::size_t, std::uint64_t>, LevelMatch> matches;
    for (auto& [key, levels] : blocks) {
        const float s = *upper_median(std::move(levels.first));
        const float d = *upper_median(std::move(levels.second));
        LevelMatch match;
        // Dividing by a level near 0 would give a huge gain, so a dark downscan is lifted instead.
        // A wing at 0.3 gives a gain of 2 over a downscan at 0.15, but an offset of 0.28 over one
        // at 0.02.
        if (d > 0.05F) {
            match.gain = std::clamp(s / d, 0.25F, 4.0F);
        } else {
            match.offset = std::clamp(s - d, 0.0F, 0.5F);
        }
        matches[key] = match;
    }
    return matches;
}

std::string sample_list(std::span<const std::uint16_t> samples, std::uint64_t first,
                        std::uint64_t end, std::uint64_t step) {
    std::string text = "[";
    for (std::uint64_t i = first; i < end && i < samples.size(); i += step) {
        if (text.size() > 1) {
            text += ", ";
        }
        text += uint_text(samples[i]);
    }
    return text + "]";
}

void write_downscan_trace(const PreparedDownscan& downscan) {
    const std::size_t n = downscan.pings.size();
    for (const std::size_t index : {n / 3, n / 2}) {
        const std::optional<double>& found = downscan.found_m[index];
        // Without an edge of its own the ping is traced with a return at 0, and its second list is
        // empty.
        const double f = found ? *found / downscan.spacing_m : 0.0;
        const auto& samples = downscan.pings[index].samples;
        const std::string head = fmt::format(
            "[wc-debug] beam ping {}: first return at sample {} (md {}); samples every 10 up to "
            "300 then every 100 to the return:",
            index, fixed_text(f, 0), fixed_text(downscan.spacing_m, 4));
        const std::string values =
            fmt::format("[wc-debug]   {} ... {}", sample_list(samples, 0, 300, 10),
                        sample_list(samples, 300, floor_count(f), 100));
        diagnostic_note(head);
        diagnostic_note(values);
    }
}

} // namespace

Result<WaterColumnReport> fill_water_column_from_downscan(
    RgbPicture& picture, const StitchGeometry& geometry, std::span<const WaterColumnSide> sides,
    const DownscanSource& downscan, std::string_view colormap, const ImageTuning& tuning) {
    if (downscan.far_range_first) {
        return fail("the downscan channel is stored far-range first: not supported");
    }
    const std::vector<const WaterColumnSide*> used = used_sides(sides);
    if (used.empty()) {
        return fail("no side scan pings");
    }
    // The first used side's spacing converts the tracked distances of both sides to samples.
    const double s = side_spacing(*used.front());
    if (std::any_of(used.begin(), used.end(),
                    [](const auto* side) { return side->far_range_first; })) {
        return fail("a side scan channel is stored far-range first: the gap cannot be located in "
                    "the recorded picture");
    }
    // Tracks follow the order of the used sides, so the ordinal kept in a gap finds both.
    const std::vector<FirstReturnTrack> tracks = track_sides(used);
    if (const auto failing = first_untrackable_track(tracks)) {
        const FirstReturnTrack& track = tracks[*failing];
        return fail(fmt::format("no bottom return could be tracked on a side ({} of {} pings)",
                                track.tracked + track.bridged,
                                used[*failing]->tracked_pings.size()));
    }
    Result<PreparedDownscan> prepared = prepare_downscan(downscan, tuning);
    if (!prepared) {
        return fail(std::move(prepared.error()));
    }

    const std::uint32_t columns = geometry.columns_per_side;
    const std::uint64_t rows = geometry.rows;
    // Port takes the left half, mirrored, and starboard the right, so each row needs twice the
    // columns of a side.
    check_invariant(picture.width >= 2ULL * columns && picture.height >= rows,
                    "the picture is smaller than its stitch geometry");
    const GapFiller filler(*prepared, columns, tuning);
    std::vector<GapRow> gaps;
    for (std::size_t o = 0; o < used.size(); ++o) {
        const std::optional<WingGeometry>& wing =
            used[o]->port ? geometry.port : geometry.starboard;
        // A side without a wing in the picture is not painted, though its track still enters the
        // report's counts.
        if (!wing) {
            continue;
        }
        if (!wing->near_range_at_centre) {
            return fail("the picture has the nearest range at the outer edge: the gap is not at "
                        "the centre");
        }
        for (std::uint64_t r = 0; r < rows; ++r) {
            if (auto gap = filler.plan(o, *used[o], tracks[o], *wing, r, rows, s)) {
                gaps.push_back(*gap);
            }
        }
    }
    // The medians of a block need all its rows, so no gap can be painted before planning has
    // finished.
    const auto matches = match_levels(gaps);
    if (trace_switches().water_column_debug) {
        write_downscan_trace(*prepared);
    }

    const std::array<Rgb, 256> colours = palette_levels(colormap);
    // One flag a row, so a row filled on both sides counts once.
    std::vector<bool> filled(rows, false);
    for (const GapRow& gap : gaps) {
        const WaterColumnSide& side = *used[gap.side];
        const WingGeometry& wing = side.port ? *geometry.port : *geometry.starboard;
        LevelMatch match;
        if (const auto found = matches.find({gap.side, gap.row / kLevelBlockRows});
            found != matches.end()) {
            match = found->second;
        }
        // Computed again here because a gap keeps only the median of its wing row, not the row
        // itself.
        const std::vector<float> side_row = filler.side_row(
            *side.drawn_pings[gap.drawn_ping], wing.first_drawn_samples[gap.drawn_ping], wing);
        // Stops at least one column short of the first return: a gap of 200 paints 199 columns.
        // The minimum gap of 4 leaves at least 3.
        const std::uint64_t width = floor_count(gap.ck - 1.0);
        std::vector<std::uint8_t> bytes(width);
        for (std::uint64_t c = 0; c < width; ++c) {
            const double t = (static_cast<double>(c) + 0.5) / gap.ck;
            const float v = filler.downscan_value(gap, c).value_or(0.0F);
            // The last 12 % of the gap fades into the wing's own row so no seam shows at the first
            // return. At t = 0.94 the weight is 0.5, an even mix; up to 0.88 it is downscan alone.
            const auto w = static_cast<float>(std::clamp((t - 0.88) / 0.12, 0.0, 1.0));
            const float b = smoothstep_weight(w);
            bytes[c] =
                unit_byte(b * side_row[c] +
                          (1.0F - b) * std::clamp(v * match.gain + match.offset, 0.0F, 1.0F));
        }
        // Smoothing works on brightness bytes before they pick a palette colour; averaging the
        // colours could give ones the palette does not hold.
        const std::vector<std::uint8_t> smoothed = smooth_row_adaptive(bytes);
        for (std::uint64_t c = 0; c < width; ++c) {
            // c counts outwards from the centre line: with 500 columns a side, c = 0 is column 499
            // for port and 500 for starboard.
            const std::uint64_t column = side.port ? columns - 1 - c : columns + c;
            put_pixel(picture, column, gap.row, colours[smoothed[c]]);
        }
        if (used.size() == 1) {
            // A single wing gets its filled gap mirrored, so the nadir looks symmetric.
            for (std::uint64_t c = 0; c < width; ++c) {
                // Reads back the pixels just painted, so this must come after the loop above.
                const std::uint64_t from = side.port ? columns - 1 - c : columns + c;
                const std::uint64_t to = side.port ? columns + c : columns - 1 - c;
                std::copy_n(&picture.pixels[(gap.row * picture.width + from) * 3], 3,
                            &picture.pixels[(gap.row * picture.width + to) * 3]);
            }
        }
        filled[gap.row] = true;
    }

    WaterColumnReport report;
    report.requested = WaterColumn::downscanFill;
    report.applied = WaterColumn::downscanFill;
    report.map = WaterColumn::remove;
    report.downscan_channel = downscan.channel_id;
    count_tracks(tracks, report);
    report.filled = static_cast<std::uint64_t>(std::count(filled.begin(), filled.end(), true));
    // Counts each row without a painted gap, whatever made plan return none.
    report.unfilled = rows - report.filled;
    return report;
}

} // namespace kestrune
