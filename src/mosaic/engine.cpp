/*
 * Spreads the side-scan pings of one recording over a shared Web Mercator grid and collects notes
 * on how the build went. A build first fixes the bounds and cell size, then picks the wing
 * channels, and then projects port, starboard and centre fill one after another into the same
 * grid. Each projection filters the channel's pings, takes their rendered rows from the cache,
 * adds depths and a stationary mask, and hands neighbouring pairs to the splatting step. That step
 * plans pairs in parallel, generates points in bounded rounds and merges them by bands of rows.
 * Planning a grid's size runs the same frame calculation as a build, so the two agree.
 */
#include "mosaic/engine.hpp"

#include "imaging/depth_track.hpp"
#include "imaging/water_column.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/saturating_math.hpp"
#include "model/trace_switches.hpp"
#include "nav/track_heading.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <numbers>
#include <set>

namespace kestrune {
namespace {

// Limit in cells for the longer side at the requested cell size; beyond it the cell grows instead
// of the grid.
constexpr std::uint64_t kGridCap = 32768;
constexpr double kMinimumCell = 0.05;
constexpr double kDefaultSpacing = 0.01;
// Reach to each side of a ping, so its speed is measured over at most about four seconds.
constexpr std::uint64_t kStationaryReachMs = 2000;
constexpr std::size_t kPlanBlock = 64;
// Work of one task and of one round of tasks, in points; bounds the memory of a round.
constexpr std::uint64_t kItemPoints = std::uint64_t{1} << 16;
// Room for 64 full items of 65536 points; a single larger item still gets a round of its own.
constexpr std::uint64_t kRoundPoints = std::uint64_t{1} << 22;
// Grid rows merged by one task.
constexpr std::uint64_t kBandRows = 64;

std::string optional_id_text(std::optional<std::uint32_t> id) {
    return id ? fmt::format("Some({})", *id) : std::string("None");
}

// Both ends of the window are inclusive, and without a window every time passes.
bool in_window(const MosaicSettings& settings, std::uint64_t time_ms) {
    return !settings.time_window ||
           (time_ms >= settings.time_window->first && time_ms <= settings.time_window->second);
}

// Both wings under one channel id: each wing draws only the pings of its own arm.
bool keeps_arm(const ChannelDiscovery& discovery, const SonarPing& ping, SwathSide side) {
    // Without a shared channel, or when the ping does not record its arm, there is nothing to
    // separate by and the ping is kept.
    if (!discovery.single_arm || !ping.beam_side) {
        return true;
    }
    if (side == SwathSide::port && ping.channel_id == discovery.port_arm_channel) {
        return *ping.beam_side == kBeamSidePort;
    }
    if (side == SwathSide::starboard && ping.channel_id == discovery.starboard_arm_channel) {
        return *ping.beam_side == kBeamSideStarboard;
    }
    // The centre fill, and a wing drawn from a channel other than the arm channel, take their
    // pings unfiltered.
    return true;
}

// The first ping that carries a spacing decides for the whole build. If that value is zero or
// negative the default is used, and later pings are not consulted.
double build_sample_spacing(const SonarLog& log) {
    for (const SonarPing& ping : log.pings) {
        if (ping.sample_spacing_m) {
            const double s = *ping.sample_spacing_m;
            return s > 0.0 ? s : kDefaultSpacing;
        }
    }
    return kDefaultSpacing;
}

// Counts samples over every ping of the port and starboard role channels, whether or not the ping
// has a position or lies in the time window. The result sets the grid margin; with no such channel
// it is 0 and only the fixed 50 m remain.
std::uint64_t largest_wing_swath(const SonarLog& log, const ChannelDiscovery& discovery) {
    std::set<std::uint32_t> wings;
    for (const ChannelProfile& profile : discovery.profiles) {
        if (profile.role == ChannelRole::Port || profile.role == ChannelRole::Starboard) {
            wings.insert(profile.channel_id);
        }
    }
    std::uint64_t largest = 0;
    for (const SonarPing& ping : log.pings) {
        if (wings.contains(ping.channel_id)) {
            largest = std::max<std::uint64_t>(largest, ping.samples.size());
        }
    }
    return largest;
}

// The extents start inverted, so the first position replaces all four through plain min and max.
// They are meaningless until any is true.
struct Bounds {
    double min_x = std::numeric_limits<double>::infinity();
    double min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity();
    double max_y = -std::numeric_limits<double>::infinity();
    bool any = false;
};

// Takes mappable pings of all channels, not only the wings, but only those inside the time window.
// The result is in Web Mercator metres and has no margin yet.
Bounds position_extent(const SonarLog& log, const MosaicSettings& settings) {
    Bounds b;
    for (const SonarPing& ping : log.pings) {
        if (!ping_is_mappable(ping) || !in_window(settings, ping.time_ms)) {
            continue;
        }
        const double x = web_mercator_x(ping.longitude);
        const double y = web_mercator_y(ping.latitude);
        b.min_x = std::min(b.min_x, x);
        b.max_x = std::max(b.max_x, x);
        b.min_y = std::min(b.min_y, y);
        b.max_y = std::max(b.max_y, y);
        b.any = true;
    }
    return b;
}

struct Wings {
    std::optional<std::uint32_t> port;
    std::optional<std::uint32_t> starboard;
    std::string mode = "butterfly";
    double offset_m = 0.0;
};

// Works down three choices: an explicit stitch mode takes the channels from the settings exactly
// as given, even if one is unset; otherwise the first discovered pair is used; otherwise the first
// SideVu channel stands alone as port. Only the explicit choice carries a wing offset; the others
// leave it at 0.
Wings choose_wings(const ChannelDiscovery& discovery, const MosaicSettings& settings) {
    Wings wings;
    if (settings.stitch_mode) {
        wings.port = settings.port_channel;
        wings.starboard = settings.starboard_channel;
        wings.mode = *settings.stitch_mode;
        wings.offset_m = settings.wing_offset_m;
        return wings;
    }
    if (!discovery.pairs.empty()) {
        wings.port = discovery.pairs.front().port;
        wings.starboard = discovery.pairs.front().starboard;
        return wings;
    }
    for (const ChannelProfile& profile : discovery.profiles) {
        if (profile.channel_class == ChannelClass::SideVu) {
            wings.port = profile.channel_id;
            break;
        }
    }
    return wings;
}

std::optional<std::uint32_t> centre_fill_channel(const ChannelDiscovery& discovery) {
    const ChannelProfile* best = nullptr;
    for (const ChannelProfile& profile : discovery.profiles) {
        // Picks the channel with the most pings; because of >=, a tie goes to the later profile.
        if (profile.channel_class == ChannelClass::DownVuClearVu &&
            (best == nullptr || profile.pings >= best->pings)) {
            best = &profile;
        }
    }
    return best ? std::optional(best->channel_id) : std::nullopt;
}

bool swath_trace_requested() {
    return trace_switches().swath_debug;
}

// Writes one CSV line per mappable ping of the port channel, or of the starboard channel if there
// is no port. Both swath edges are worked out from that single channel's ground range, at 90
// degrees to either side of the heading. The first column is the ping's index in the whole log,
// not within the channel.
void write_swath_trace(const SonarLog& log, const ChannelDiscovery& discovery,
                       const MosaicSettings& settings, const Wings& wings, double spacing,
                       std::optional<std::uint32_t> ground_range_percent,
                       std::vector<std::string>& notes) {
    const std::optional<std::uint32_t> channel = wings.port ? wings.port : wings.starboard;
    const SwathSide side = wings.port ? SwathSide::port : SwathSide::starboard;
    std::string text = "ping,lat,lon,heading_deg,port_lat,port_lon,star_lat,star_lon\n";
    std::uint64_t lines = 0;
    for (std::size_t i = 0; i < log.pings.size() && channel; ++i) {
        const SonarPing& ping = log.pings[i];
        if (ping.channel_id != *channel || !keeps_arm(discovery, ping, side) ||
            !ping_is_mappable(ping)) {
            continue;
        }
        // A missing heading counts as north, which puts the port edge due west and the starboard
        // edge due east.
        const double heading = ping.heading_deg ? *ping.heading_deg : 0.0;
        const double ground =
            slant_to_ground(usable_sample_count(ping), spacing, ping.depth_m, ground_range_percent);
        const auto port = point_on_bearing(ping.latitude, ping.longitude, heading - 90.0, ground);
        const auto star = point_on_bearing(ping.latitude, ping.longitude, heading + 90.0, ground);
        text += fmt::format("{},{},{},{},{},{},{},{}\n", i, fixed_text(ping.latitude, 8),
                            fixed_text(ping.longitude, 8), fixed_text(heading, 2),
                            fixed_text(port.first, 8), fixed_text(port.second, 8),
                            fixed_text(star.first, 8), fixed_text(star.second, 8));
        ++lines;
    }
    // The file is written even when no ping qualified, then with the header alone. A failed write
    // becomes a note and does not stop the build.
    const Status written = write_file_atomic(settings.output_folder / "swath_debug.csv", text);
    if (written) {
        notes.push_back(fmt::format("swath_debug.csv: {} pings", lines));
    } else {
        notes.push_back("swath_debug.csv not written: " + written.error().full_text());
    }
}

// The bounds (margin included) and cell of a build, before anything is allocated.
struct GridFrame {
    Bounds bounds;
    bool positioned = false;
    double margin = 0.0;
    double requested_cell = kMinimumCell;
    std::uint64_t requested_width = 0; // at the requested cell
    std::uint64_t requested_height = 0;
    double cell = kMinimumCell; // enlarged when the requested cell exceeds the cap
    bool clamped = false;
};

// Works out bounds, margin and cell without allocating, so a plan can call it cheaply. Width and
// height are kept as they were at the requested cell because the clamping note reports them.
GridFrame grid_frame(const SonarLog& log, const ChannelDiscovery& discovery,
                     const MosaicSettings& settings) {
    GridFrame frame;
    const std::uint64_t largest = largest_wing_swath(log, discovery);
    const double spacing = build_sample_spacing(log);

    Bounds& b = frame.bounds;
    b = position_extent(log, settings);
    // A wing reaching r metres over the ground spans r x k Web Mercator metres, k growing
    // towards the poles; 1.5 covers k only up to about 48 degrees, and a narrower margin cuts
    // the outer swath off the grid.
    double stretch = 1.5;
    if (b.any) {
        // The factor grows with distance from the equator, so the larger of the two edge values
        // covers every latitude in between. At 60 degrees it is 2, which then replaces 1.5.
        stretch = std::max({stretch, ground_factor(web_mercator_latitude(b.min_y)),
                            ground_factor(web_mercator_latitude(b.max_y))});
    }
    // For example, 3000 samples at 0.02 m with a stretch of 1.5 give 60 x 1.5 + 50 = 140 m on each
    // side.
    frame.margin = static_cast<double>(largest) * spacing * stretch + 50.0;
    frame.positioned = b.any;
    // Without positions the extents are still infinite, so a 100 m square stands in to give a
    // finite grid. The positioned flag was taken before this and lets the build say so.
    if (!b.any) {
        b = {0.0, 0.0, 100.0, 100.0, false};
    }
    b.min_x -= frame.margin;
    b.min_y -= frame.margin;
    b.max_x += frame.margin;
    b.max_y += frame.margin;

    // Written as >= so that a NaN cell size also falls back to the minimum.
    frame.requested_cell =
        settings.cell_size_m >= kMinimumCell ? settings.cell_size_m : kMinimumCell;
    frame.cell = frame.requested_cell;
    frame.requested_width = grid_cells_across(b.min_x, b.max_x, frame.cell);
    frame.requested_height = grid_cells_across(b.min_y, b.max_y, frame.cell);
    // The longer side sets the factor for both axes, which keeps the cells square. For example,
    // 65536 cells at 0.05 m are twice the cap, so the cell becomes 0.1 m.
    if (frame.requested_width > kGridCap || frame.requested_height > kGridCap) {
        frame.cell = frame.cell *
                     static_cast<double>(std::max(frame.requested_width, frame.requested_height)) /
                     static_cast<double>(kGridCap);
        frame.clamped = true;
    }
    return frame;
}

// Common body of both public builders; final_build decides only whether the swath trace may be
// written. The notes are appended in the order of the steps, and the channels are projected one
// after another because they all add to the same grid.
MosaicBuild build_grid(const SonarLog& log, const ChannelDiscovery& discovery,
                       const MosaicSettings& settings, MosaicImageContext image, RowCache& cache,
                       bool final_build) {
    MosaicBuild build;
    std::vector<std::string>& notes = build.notes;

    const double spacing = build_sample_spacing(log);
    const GridFrame frame = grid_frame(log, discovery, settings);
    const Bounds& b = frame.bounds;
    const double margin = frame.margin;
    if (!frame.positioned) {
        notes.emplace_back("No GPS data found — using dummy grid bounds");
    }
    const double cell = frame.cell;
    if (frame.clamped) {
        notes.push_back(fmt::format("Grid clamped: {}×{} too large at {}m, using {}m",
                                    frame.requested_width, frame.requested_height,
                                    plain_f64(frame.requested_cell), fixed_text(cell, 3)));
    }
    notes.push_back(fmt::format("Grid bounds: ({},{})→({},{}) at {}m/px, buffer={}m",
                                fixed_text(b.min_x, 1), fixed_text(b.min_y, 1),
                                fixed_text(b.max_x, 1), fixed_text(b.max_y, 1), fixed_text(cell, 3),
                                fixed_text(margin, 1)));
    // Allocation happens here, after the cell was enlarged if needed; the call throws when the
    // cell count cannot be held.
    auto grid =
        std::make_shared<MosaicGrid>(new_value_grid(b.min_x, b.min_y, b.max_x, b.max_y, cell));
    notes.push_back(fmt::format("Grid size: {}×{} pixels", grid->width, grid->height));

    const Wings wings = choose_wings(discovery, settings);
    notes.push_back(fmt::format("Engine stitch: port={} star={} mode={} offset_m={}",
                                optional_id_text(wings.port), optional_id_text(wings.starboard),
                                wings.mode, fixed_text(wings.offset_m, 2)));
    const std::optional<std::uint32_t> centre = centre_fill_channel(discovery);

    diagnostic_note(
        "[engine] intensity: combined-mosaic pipeline (empirical TVG + segment p2/p98 + "
        "gamma 0.65)");

    // Previews and per-pass builds have no business writing the run's trace.
    if (final_build && swath_trace_requested() && !settings.output_folder.empty()) {
        write_swath_trace(log, discovery, settings, wings, spacing,
                          image.tuning.ground_range_percent, notes);
    }

    const MosaicProjection projection{log,   discovery, cache, settings,
                                      image, spacing,   *grid, wings.offset_m};
    // A side of -1 draws both wings, 0 only port and 1 only starboard. The centre fill further
    // down does not look at it and depends on the nadir mode instead.
    if (wings.port && (settings.side == -1 || settings.side == 0)) {
        notes.push_back(fmt::format("Projecting port ch{}...", *wings.port));
        project_channel(projection, *wings.port, SwathSide::port);
    }
    if (wings.starboard && (settings.side == -1 || settings.side == 1)) {
        notes.push_back(fmt::format("Projecting starboard ch{}...", *wings.starboard));
        project_channel(projection, *wings.starboard, SwathSide::starboard);
    }
    if (centre && settings.nadir_mode == NadirMode::fill) {
        notes.push_back(fmt::format("Projecting center fill ch{}...", *centre));
        project_channel(projection, *centre, SwathSide::centre);
    }
    notes.push_back(fmt::format("Projected {} pings across {} channels", log.pings.size(),
                                discovery.profiles.size()));
    // From here on the grid is reachable only as const through the result, so all projecting must
    // be finished.
    build.grid = std::move(grid);
    return build;
}

// The engine's rows of one channel. The rows are tone-mapped from the pings as recorded: the
// whole-ping gain correction that the other renderers apply has no gain curve to use yet.
std::shared_ptr<const ChannelRows> render_engine_rows(const MosaicProjection& projection,
                                                      std::uint32_t channel_id) {
    const MosaicSettings& settings = projection.settings;
    return std::make_shared<const ChannelRows>(render_channel_rows(
        projection.log, channel_id, settings.nadir_gap_skip, settings.nadir_mode != NadirMode::raw,
        projection.discovery.profiles, projection.image.tuning, projection.image.levels,
        projection.image.corrected));
}

// The lock is held while rendering, so builds sharing the cache render a channel once and the
// others wait for it. Entries are keyed by channel id alone: sharers must agree on the log and on
// everything else that render_engine_rows reads, including the nadir settings. If rendering
// throws, the entry stays empty and the next call tries again.
std::shared_ptr<const ChannelRows> cached_rows(const MosaicProjection& projection,
                                               std::uint32_t channel_id) {
    const std::lock_guard lock(projection.cache.mutex);
    auto& entry = projection.cache.entries[channel_id];
    if (!entry) {
        entry = render_engine_rows(projection, channel_id);
    }
    return entry;
}

// Returns one depth for each ping, in the order given. When the water column is kept, the depths
// are a median track; otherwise the first-return track is preferred and the depths recorded in the
// pings are the fallback.
std::vector<double> channel_depth_track(std::span<const SonarPing* const> pings,
                                        const MosaicSettings& settings, double spacing) {
    if (settings.water_column_map != WaterColumn::keep) {
        ChannelFirstReturns track = first_return_track_for_channel(pings, false);
        // The track is indexed alongside the pings later on, so one of a different length cannot
        // be used, nor one in which nothing was tracked.
        if (track.tracked != 0 && track.distances.size() == pings.size()) {
            return std::move(track.distances);
        }
        std::vector<double> sounder;
        sounder.reserve(pings.size());
        for (const SonarPing* ping : pings) {
            sounder.push_back(ping->depth_m);
        }
        return sounder;
    }
    return median_depth_track(pings, spacing, false);
}

// Part of one pair's along-track steps, generated by one task.
struct SplatItem {
    // Index into the plans, which line up with the pair list; t_begin is inclusive and t_end
    // exclusive.
    std::size_t plan = 0;
    std::uint64_t t_begin = 0;
    std::uint64_t t_end = 0;
    // Steps times the widest across count: the figure used to reserve memory and to fill rounds.
    std::uint64_t points = 0;
};

// An item's contributions grouped by grid band, each group in generation order.
struct BandedContributions {
    std::vector<CellContribution> contributions;
    std::vector<std::uint64_t> bands; // ascending, the bands present
    std::vector<std::size_t> begins;  // start of each band's group, plus the end
};

// A stable counting sort by band, where a band is 64 grid rows. With a width of 100, cell 6500
// lies in row 65 and so in band 1.
BandedContributions band_contributions(std::vector<CellContribution> raw, std::uint64_t width) {
    BandedContributions out;
    // The lone end entry keeps begins one longer than bands, as it is for filled items.
    if (raw.empty()) {
        out.begins.push_back(0);
        return out;
    }
    const auto band_of = [width](const CellContribution& c) { return c.cell / width / kBandRows; };
    std::uint64_t lo = band_of(raw.front());
    std::uint64_t hi = lo;
    for (const CellContribution& c : raw) {
        lo = std::min(lo, band_of(c));
        hi = std::max(hi, band_of(c));
    }
    // Counts are stored one slot late, so after the running sum slot k holds the start of band lo
    // + k and slot k + 1 its end. Bands 3, 5, 3 give 0, 2, 0, 1 and then 0, 2, 2, 3.
    std::vector<std::size_t> counts(hi - lo + 2, 0);
    for (const CellContribution& c : raw) {
        ++counts[band_of(c) - lo + 1];
    }
    for (std::size_t i = 1; i < counts.size(); ++i) {
        counts[i] += counts[i - 1];
    }
    // One write position per band. Walking raw from front to back keeps the generation order
    // inside each group, which the merge relies on for repeatable sums.
    std::vector<std::size_t> next(counts.begin(), counts.end() - 1);
    out.contributions.resize(raw.size());
    for (const CellContribution& c : raw) {
        out.contributions[next[band_of(c) - lo]++] = c;
    }
    // Empty bands are dropped. In the example above band 4 starts and ends at 2, leaving bands 3
    // and 5 with begins 0, 2 and, once the end is added, 3.
    for (std::uint64_t band = lo; band <= hi; ++band) {
        if (counts[band - lo + 1] != counts[band - lo]) {
            out.bands.push_back(band);
            out.begins.push_back(counts[band - lo]);
        }
    }
    out.begins.push_back(raw.size());
    return out;
}

// Adds the round's contributions band by band, each band on one task, so every cell receives
// its additions in the order of a single walk over the pairs whatever the number of threads.
void merge_round(MosaicGrid& grid, std::span<const BandedContributions> round) {
    std::uint64_t lo = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t hi = 0;
    for (const BandedContributions& item : round) {
        if (!item.bands.empty()) {
            lo = std::min(lo, item.bands.front());
            hi = std::max(hi, item.bands.back());
        }
    }
    // The starting values are crossed, so they stay that way only if no item has a band.
    if (lo > hi) {
        return;
    }
    // Bands cover separate rows, so the tasks write to different cells and need no lock. Inside a
    // task the items are visited in round order, which is the order of the pairs.
    parallel_for_each_index(hi - lo + 1, [&](std::size_t offset) {
        const std::uint64_t band = lo + offset;
        for (const BandedContributions& item : round) {
            const auto found = std::lower_bound(item.bands.begin(), item.bands.end(), band);
            if (found == item.bands.end() || *found != band) {
                continue;
            }
            // The entry after the last group is the end marker, so group + 1 is valid for the last
            // band too.
            const auto group = static_cast<std::size_t>(found - item.bands.begin());
            add_contributions(grid, std::span(item.contributions)
                                        .subspan(item.begins[group],
                                                 item.begins[group + 1] - item.begins[group]));
        }
    });
}

// Runs in three stages: plan every pair in parallel, cut the plans into items in pair order, then
// generate and merge the items round by round. Items must stay in pair order, because that order
// fixes the order of additions in each cell.
void splat_pairs(const SplatChannel& channel, MosaicGrid& grid,
                 std::span<const std::size_t> pairs) {
    std::vector<std::optional<PairPlan>> plans(pairs.size());
    parallel_for_blocks(pairs.size(), kPlanBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            plans[p] = plan_ping_pair(channel, grid, pairs[p]);
        }
    });

    std::vector<SplatItem> items;
    for (std::size_t p = 0; p < plans.size(); ++p) {
        // A pair may yield no plan, and then contributes nothing.
        if (!plans[p]) {
            continue;
        }
        const std::uint64_t steps = plans[p]->along_steps + 1;
        const std::uint64_t per_step = plans[p]->max_across_steps + 1;
        // With 1001 points a step an item holds 65536 / 1001 = 65 steps, so 200 steps become items
        // of 65, 65, 65 and 5. Above 65536 points a step the division gives 0, and the minimum of
        // 1 keeps the loop moving.
        const std::uint64_t chunk = std::max<std::uint64_t>(1, kItemPoints / per_step);
        for (std::uint64_t t = 0; t < steps; t += chunk) {
            const std::uint64_t end = std::min(t + chunk, steps);
            items.push_back({p, t, end, (end - t) * per_step});
        }
    }

    std::size_t first = 0;
    while (first < items.size()) {
        std::size_t last = first;
        std::uint64_t points = 0;
        // The first item is taken whatever its size; otherwise one above the budget would leave
        // the round empty and the outer loop would not end.
        while (last < items.size() &&
               (last == first || points + items[last].points <= kRoundPoints)) {
            points += items[last].points;
            ++last;
        }
        std::vector<BandedContributions> round(last - first);
        // Each task fills only its own slot of the round and leaves the grid's cells alone, so
        // generation can run in any order.
        parallel_for_each_index(round.size(), [&](std::size_t r) {
            const SplatItem& item = items[first + r];
            std::vector<CellContribution> raw;
            raw.reserve(item.points);
            splat_pair_steps(channel, grid, *plans[item.plan], item.t_begin, item.t_end, raw);
            round[r] = band_contributions(std::move(raw), grid.width);
        });
        // The merge completes before the next round is generated, which keeps rounds in pair order
        // and lets this round's memory go.
        merge_round(grid, round);
        first = last;
    }
}

} // namespace

MosaicBuild build_combined_mosaic(const SonarLog& log, const ChannelDiscovery& discovery,
                                  const MosaicSettings& settings, MosaicImageContext image) {
    RowCache cache;
    return build_grid(log, discovery, settings, image, cache, true);
}

MosaicBuild build_mosaic_grid(const SonarLog& log, const ChannelDiscovery& discovery,
                              const MosaicSettings& settings, MosaicImageContext image,
                              RowCache& cache) {
    return build_grid(log, discovery, settings, image, cache, false);
}

// Uses the same frame and the same cell count function as the allocation in new_value_grid, so the
// result matches the grid of a build.
MosaicGridPlan plan_mosaic_grid(const SonarLog& log, const ChannelDiscovery& discovery,
                                const MosaicSettings& settings) {
    const GridFrame frame = grid_frame(log, discovery, settings);
    const Bounds& b = frame.bounds;
    return {grid_cells_across(b.min_x, b.max_x, frame.cell),
            grid_cells_across(b.min_y, b.max_y, frame.cell), frame.cell};
}

// The pointers lead into log.pings, so the log must outlive them and its ping vector must not
// change meanwhile. The time window is not applied here but when pairs are formed.
std::vector<const SonarPing*> projected_channel_pings(const SonarLog& log,
                                                      const ChannelDiscovery& discovery,
                                                      std::uint32_t channel_id, SwathSide side) {
    std::vector<const SonarPing*> pings;
    for (const SonarPing& ping : log.pings) {
        if (ping.channel_id == channel_id && keeps_arm(discovery, ping, side) &&
            ping_is_mappable(ping) && !ping.samples.empty()) {
            pings.push_back(&ping);
        }
    }
    return pings;
}

// Two cursors slide over the pings: j rests on the first ping no more than 2 s before the current
// one, k on the last no more than 2 s after it. They only move forward, so the pass is linear, but
// it needs the pings in time order. Speed and turn rate are taken between those two pings.
std::vector<std::uint8_t> stationary_mask(std::span<const SonarPing* const> pings) {
    const std::size_t n = pings.size();
    std::vector<std::uint8_t> mask(n, 0);
    std::size_t j = 0;
    std::size_t k = 0;
    std::size_t marked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t t = pings[i]->time_ms;
        while (j + 1 < n && saturating_add(pings[j]->time_ms, kStationaryReachMs) < t) {
            ++j;
        }
        while (k + 1 < n && pings[k + 1]->time_ms <= saturating_add(t, kStationaryReachMs)) {
            ++k;
        }
        const SonarPing& a = *pings[j];
        const SonarPing& b = *pings[k];
        const double dt =
            b.time_ms > a.time_ms ? static_cast<double>(b.time_ms - a.time_ms) / 1000.0 : 0.0;
        // Less than a second between the two ends is too short to judge, so the ping stays
        // unmarked. This also keeps dt away from zero in the divisions below.
        if (dt < 1.0) {
            continue;
        }
        const double dx = web_mercator_x(b.longitude) - web_mercator_x(a.longitude);
        const double dy = web_mercator_y(b.latitude) - web_mercator_y(a.latitude);
        // The cosine turns Web Mercator metres back into ground metres. At 60 degrees, 8 projected
        // metres in 4 s are 4 m on the ground, or 1 m/s.
        const double scale = std::max(std::cos(degrees_to_radians(pings[i]->latitude)), 0.05);
        const double speed = std::sqrt(dx * dx + dy * dy) * scale / dt;
        bool turning = false;
        if (a.heading_deg && b.heading_deg) {
            turning = heading_difference_deg(static_cast<double>(*b.heading_deg),
                                             static_cast<double>(*a.heading_deg)) /
                          dt >
                      10.0;
        }
        // Turning faster than 10 degrees a second raises the speed limit from 0.5 to 1 m/s: at 0.8
        // m/s a ping is marked in a turn of 48 degrees over 4 s, but kept on a straight run.
        if (speed < 0.5 || (turning && speed < 1.0)) {
            mask[i] = 1;
            ++marked;
        }
    }
    // Whole-number form of more than 60 %: of 10 pings, 6 marked stay left out, while 7 clear the
    // mask.
    if (marked * 10 > n * 6) {
        diagnostic_note(
            fmt::format("[engine] boat stopped or turning for {} of {} pings: keeping them "
                        "all (nothing else to show)",
                        marked, n));
        std::fill(mask.begin(), mask.end(), 0);
    } else if (marked > 0) {
        diagnostic_note(fmt::format("[engine] left out {} of {} pings recorded while stopped or "
                                    "turning on the spot",
                                    marked, n));
    }
    return mask;
}

// Pings, rows, depths and mask all share one index, and a pair is named by the index of its first
// ping. Filtering one of them alone would break that match, so time and mask conditions only
// decide which pairs are listed.
void project_channel(const MosaicProjection& projection, std::uint32_t channel_id, SwathSide side) {
    const SonarLog& log = projection.log;
    const MosaicSettings& settings = projection.settings;
    const std::vector<const SonarPing*> pings =
        projected_channel_pings(log, projection.discovery, channel_id, side);
    const std::size_t n = pings.size();
    if (n < 2) {
        return;
    }
    const ChannelProfile* profile = find_profile(projection.discovery.profiles, channel_id);
    const std::uint64_t nadir_gap = profile ? profile->nadir_gap : 0;

    // Holding this shared pointer keeps the rendered rows alive until the splatting is done.
    const std::shared_ptr<const ChannelRows> entry = cached_rows(projection, channel_id);
    std::vector<RowView> rows;
    rows.reserve(n);
    for (const SonarPing* ping : pings) {
        const auto found = entry->find(ping);
        // Rows are looked up by the ping's pointer, so the cache must have been filled from this
        // very log object.
        check_invariant(found != entry->end(), "engine ping is in the combined ping set");
        rows.push_back({found->second.start, found->second.values});
    }

    // Depths are derived from all pings of the channel, before the window or the mask removes any
    // pairs.
    const std::vector<double> depths = channel_depth_track(pings, settings, projection.spacing_m);
    const std::vector<std::uint8_t> mask = settings.skip_stationary && n > 2
                                               ? stationary_mask(pings)
                                               : std::vector<std::uint8_t>(n, 0);

    std::vector<std::size_t> pairs;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const std::uint64_t t0 = pings[i]->time_ms;
        const std::uint64_t t1 = pings[i + 1]->time_ms;
        // A clock that steps backwards counts as no gap. Pings at 1000 and 3000 ms are joined, at
        // 1000 and 3001 ms they are not.
        const std::uint64_t gap = t1 > t0 ? t1 - t0 : 0;
        if (gap <= kMosaicPairGapMs && in_window(settings, t0) && mask[i] == 0 &&
            mask[i + 1] == 0) {
            pairs.push_back(i);
        }
    }

    SplatChannel channel;
    channel.pings = pings;
    channel.rows = rows;
    channel.depths = depths;
    channel.settings = &settings;
    channel.side = side;
    channel.spacing_m = projection.spacing_m;
    channel.nadir_gap = nadir_gap;
    channel.wing_offset_m = projection.wing_offset_m;
    channel.ground_range_percent = projection.image.tuning.ground_range_percent;
    splat_pairs(channel, projection.grid, pairs);
}

// Filters by channel id alone, so pings without a position or samples are included, unlike in
// projected_channel_pings.
std::vector<SonarPing> pings_for_channel(const SonarLog& log, std::uint32_t channel_id) {
    std::vector<SonarPing> out;
    for (const SonarPing& ping : log.pings) {
        if (ping.channel_id == channel_id) {
            out.push_back(ping);
        }
    }
    return out;
}

} // namespace kestrune
