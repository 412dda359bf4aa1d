/*
 * Finds magnetic anomalies in a survey and tells how well neighbouring passes confirm them. Each
 * segment, a survey line or on request also an off-line stretch, is smoothed and searched for
 * peaks whose swing within a distance window reaches the threshold. Peaks from different segments
 * that lie close together are merged into groups, and each group becomes one anomaly described by
 * its strongest peak. The samples around that peak then show which other segments passed there and
 * which of them saw it. The survey's samples, segments, noise record and median spacing must be
 * filled in beforehand, since thresholds, distances and indices come from them.
 */
#include "mag/mag_survey/anomaly_picking.hpp"

#include "mag/mag_survey/kernels.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <vector>

namespace kestrune {
namespace {

constexpr double kSmoothingWindowS = 1.0;
constexpr double kDefaultSigmaNt = 0.5;
constexpr double kMinSigmaNt = 0.05;
constexpr double kMinMatchM = 25.0;
constexpr double kLineEndM = 30.0;
constexpr double kSamePassS = 30.0;
constexpr double kPairLobeRatio = 0.25;
constexpr double kPairMinSeparationM = 1.0;
// Together with the peak itself these span 40 samples.
constexpr std::ptrdiff_t kDepthBefore = 20;
constexpr std::ptrdiff_t kDepthAfter = 19;

using Cell = std::pair<std::int64_t, std::int64_t>;

// Rounds down, not towards zero, so x = -3 with a 25 m cell lies in column -1 and cells on both
// sides of the origin have equal size. Points no further apart than g are in the same or in
// adjoining cells, which is why the searches look at 3 x 3 cells.
Cell cell_of(const MagSample& s, double g) {
    return {saturating_cast<std::int64_t>(std::floor(s.x_m / g)),
            saturating_cast<std::int64_t>(std::floor(s.y_m / g))};
}

// One accepted peak on one segment, before grouping.
struct LinePick {
    // Empty when the half-height width could not be closed on both sides within the window.
    std::optional<double> width_m;
    std::string shape;
    std::uint64_t segment = 0;
    // Index into the survey's whole sample list, not into the segment.
    std::size_t peak = 0;
    double peak_to_peak = 0.0;
    double maximum = 0.0;
    double minimum = 0.0;
    double analytic_peak = 0.0;
    bool near_line_end = false;
    bool off_line = false;
};

// NaN marks that no reading has been taken yet; the index counts from the segment's first sample.
struct Extreme {
    double value = kSurveyNaN;
    std::size_t index = 0;
};

// Settings of one picking run. It refers to the survey and points at its lines and stretches, so
// those lists must stay in place while it is in use.
struct PickContext {
    const MagSurvey& survey;
    double threshold = 0.0;
    double window_m = 0.0;
    double match_m = 0.0;
    // Must not be smaller than match_m, or the 3 x 3 cell search would miss matches.
    double cell_m = 1.0;
    bool include_off_line = false;
    std::vector<const MagLine*> segments = {};
};

// Looks at the number only, so it tells stretches from lines just as long as the two share no
// numbers.
bool is_stretch_number(const MagSurvey& survey, std::uint64_t number) {
    return std::any_of(survey.stretches.begin(), survey.stretches.end(),
                       [&](const MagLine& s) { return s.number == number; });
}

// The number a sample counts under in this run. A sample without one is left out of the coverage
// grid.
std::optional<std::uint64_t> segment_of(const MagSample& s, bool include_off_line) {
    return include_off_line ? s.stretch : s.line;
}

const MagLine* find_segment(const PickContext& ctx, std::uint64_t number) {
    for (const MagLine* segment : ctx.segments) {
        if (segment->number == number) {
            return segment;
        }
    }
    return nullptr;
}

// Range [lo, past) of the segment's samples whose along distance lies within [from, to].
std::pair<std::size_t, std::size_t> along_window(const std::vector<double>& along, double from,
                                                 double to) {
    // The binary searches need distances that ascend within a segment, so its samples must be
    // stored in that order.
    const auto lo = static_cast<std::size_t>(std::lower_bound(along.begin(), along.end(), from) -
                                             along.begin());
    const auto past =
        static_cast<std::size_t>(std::upper_bound(along.begin(), along.end(), to) - along.begin());
    return {lo, std::max(lo, past)};
}

// Takes candidates from the strongest smoothed value down, so a peak claims its surroundings
// before its weaker shoulders are looked at. Accepted picks are appended to those of earlier
// segments.
void segment_picks(const PickContext& ctx, const MagLine& segment, std::vector<LinePick>& picks) {
    const std::vector<MagSample>& samples = ctx.survey.samples;
    if (segment.sample_count == 0) {
        return;
    }
    // Both indices are inclusive; everything below reads the sample list through them.
    check_invariant(segment.first_sample <= segment.last_sample &&
                        segment.last_sample < samples.size(),
                    "segment outside the sample list");
    const std::size_t first = segment.first_sample;
    const std::size_t n = segment.last_sample - first + 1;
    std::vector<double> t(n);
    std::vector<double> r(n);
    std::vector<double> along(n);
    for (std::size_t k = 0; k < n; ++k) {
        t[k] = samples[first + k].unix_s;
        r[k] = samples[first + k].residual_nt;
        along[k] = samples[first + k].along_m;
    }
    const std::vector<double> s = time_window_mean(t, r, kSmoothingWindowS);
    std::vector<std::size_t> candidates;
    for (std::size_t k = 0; k < n; ++k) {
        // A swing of T needs an extreme at least T/2 away from zero, so a limit of T/3 never
        // discards that extreme: for T = 6 the limit is 2. NaN fails the comparison too, which
        // keeps it out of the sort, where it would break the ordering.
        if (std::abs(s[k]) >= ctx.threshold / 3.0) {
            candidates.push_back(k);
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](std::size_t a, std::size_t b) { return std::abs(s[a]) > std::abs(s[b]); });
    std::vector<double> accepted_along;
    const double w = ctx.window_m;
    const bool off_line = is_stretch_number(ctx.survey, segment.number);
    for (const std::size_t c : candidates) {
        const double dc = along[c];
        // With a 20 m window, nothing within 30 m of an accepted candidate is considered again.
        // Rejected candidates block nothing.
        const bool suppressed = std::any_of(accepted_along.begin(), accepted_along.end(),
                                            [&](double d) { return std::abs(d - dc) < 1.5 * w; });
        if (suppressed) {
            continue;
        }
        const auto [lo, past] = along_window(along, dc - w, dc + w);
        Extreme hi;
        Extreme low;
        for (std::size_t k = lo; k < past; ++k) {
            if (std::isnan(s[k])) {
                continue;
            }
            if (std::isnan(hi.value) || s[k] > hi.value) {
                hi = {s[k], k};
            }
            if (std::isnan(low.value) || s[k] < low.value) {
                low = {s[k], k};
            }
        }
        // The swing decides, not the height: +4 and -3 make 7 and pass a threshold of 6 that
        // neither reaches alone.
        if (std::isnan(hi.value) || !(hi.value - low.value >= ctx.threshold)) {
            continue;
        }
        // This is the candidate's position, not the extreme's; the window may hold a stronger
        // sample that was itself suppressed earlier.
        accepted_along.push_back(dc);
        const double abs_max = std::abs(hi.value);
        const double abs_min = std::abs(low.value);
        LinePick pick;
        // A pair needs lobes of opposite sign, the weaker at least a quarter of the stronger, at
        // least 1 m apart. Thus +8 and -2 can form a pair, while +8 and -1.5 count as a positive
        // peak.
        if (hi.value > 0.0 && low.value < 0.0 &&
            std::min(abs_max, abs_min) >= kPairLobeRatio * std::max(abs_max, abs_min) &&
            std::abs(along[hi.index] - along[low.index]) >= kPairMinSeparationM) {
            pick.shape = kShapePair;
        } else {
            pick.shape = abs_max >= abs_min ? kShapePositive : kShapeNegative;
        }
        const Extreme main = abs_max >= abs_min ? hi : low;
        const double half = std::abs(main.value) / 2.0;
        // Same sign as the main lobe and at least half its height. NaN fails, so a gap in the
        // smoothed data ends the walk as well.
        const auto passes = [&](std::size_t k) {
            return s[k] * main.value > 0.0 && std::abs(s[k]) >= half;
        };
        std::size_t left = main.index;
        while (passes(left) && left > lo) {
            --left;
        }
        std::size_t right = main.index;
        while (passes(right) && right + 1 < past) {
            ++right;
        }
        const double width = std::abs(along[right] - along[left]);
        // Each walk must have ended on a failing sample; one stopped by the window edge would
        // measure the window instead of the peak. With a main lobe of 10 and the first values
        // under 5 at 46 m and 55 m, the width is 9 m.
        if (!passes(left) && !passes(right) && width > 0.0) {
            pick.width_m = width;
        }
        // Stays 0 when the window holds no analytic signal.
        double analytic = 0.0;
        for (std::size_t k = lo; k < past; ++k) {
            const double a = samples[first + k].analytic_signal_nt;
            if (!std::isnan(a)) {
                analytic = std::max(analytic, a);
            }
        }
        const MagSample& peak = samples[first + main.index];
        pick.segment = segment.number;
        pick.peak = first + main.index;
        pick.peak_to_peak = hi.value - low.value;
        pick.maximum = hi.value;
        pick.minimum = low.value;
        pick.analytic_peak = analytic;
        // The sample's own flag is not enough: the peak must also lie within 30 m of one end of
        // this segment.
        pick.near_line_end = peak.near_line_end && (peak.along_m < kLineEndM ||
                                                    segment.length_m - peak.along_m < kLineEndM);
        pick.off_line = off_line;
        picks.push_back(std::move(pick));
    }
}

// Finds the representative of a group, then points each visited entry straight at it so that later
// lookups are short.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
    std::size_t root = i;
    while (parent[root] != root) {
        root = parent[root];
    }
    while (parent[i] != root) {
        const std::size_t next = parent[i];
        parent[i] = root;
        i = next;
    }
    return root;
}

double peak_distance(const MagSample& a, const MagSample& b) {
    return std::hypot(a.x_m - b.x_m, a.y_m - b.y_m);
}

// Joins picks by chaining. With a match distance of 25 m, A, B and C spaced 20 m apart form one
// group although A and C are 40 m apart. Picks of one segment are never joined directly but can
// meet through a pick on another.
std::vector<std::vector<std::size_t>> group_picks(const PickContext& ctx,
                                                  const std::vector<LinePick>& picks) {
    const std::vector<MagSample>& samples = ctx.survey.samples;
    std::map<Cell, std::vector<std::size_t>> grid;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        grid[cell_of(samples[picks[i].peak], ctx.cell_m)].push_back(i);
    }
    std::vector<std::size_t> parent(picks.size());
    std::iota(parent.begin(), parent.end(), 0);
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const Cell c = cell_of(samples[picks[i].peak], ctx.cell_m);
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                const auto found = grid.find({c.first + dx, c.second + dy});
                if (found == grid.end()) {
                    continue;
                }
                for (const std::size_t j : found->second) {
                    // Written as a negated comparison so that a NaN distance does not join two
                    // picks.
                    if (picks[j].segment == picks[i].segment ||
                        !(peak_distance(samples[picks[i].peak], samples[picks[j].peak]) <=
                          ctx.match_m)) {
                        continue;
                    }
                    const std::size_t ri = find_root(parent, i);
                    const std::size_t rj = find_root(parent, j);
                    if (ri != rj) {
                        parent[ri] = rj;
                    }
                }
            }
        }
    }
    // Groups in the order of their first member; members ascending.
    std::map<std::size_t, std::vector<std::size_t>> by_root;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const std::size_t root = find_root(parent, i);
        auto [it, inserted] = by_root.try_emplace(root);
        if (inserted) {
            order.push_back(root);
        }
        it->second.push_back(i);
    }
    std::vector<std::vector<std::size_t>> groups;
    groups.reserve(order.size());
    for (const std::size_t root : order) {
        groups.push_back(std::move(by_root[root]));
    }
    return groups;
}

// Returns the counter inside `anomaly` for the caller to raise. A difference of 180 degrees is
// reciprocal, 90 is crossing, and NaN, as when a heading is unknown, fails both tests and lands in
// crossing.
SeenOf& direction_class(MagAnomaly& anomaly, double own_heading, double other_heading) {
    const double a = heading_difference_deg(own_heading, other_heading);
    if (a >= 150.0) {
        return anomaly.reciprocal_seen_of;
    }
    if (a < 30.0) {
        return anomaly.same_dir_seen_of;
    }
    return anomaly.crossing_seen_of;
}

// `sample_grid` must have been built with the context's cell size and off-line setting.
MagAnomaly describe_group(const PickContext& ctx, const std::vector<LinePick>& picks,
                          const std::vector<std::size_t>& members,
                          const std::map<Cell, std::vector<std::size_t>>& sample_grid) {
    const std::vector<MagSample>& samples = ctx.survey.samples;
    std::size_t strongest = members.front();
    for (const std::size_t m : members) {
        // On equal strength the later member wins.
        if (picks[m].peak_to_peak >= picks[strongest].peak_to_peak) {
            strongest = m;
        }
    }
    const LinePick& best = picks[strongest];
    const MagSample& peak = samples[best.peak];
    MagAnomaly anomaly;

    std::map<std::uint64_t, std::vector<std::size_t>> nearby;
    const Cell c = cell_of(peak, ctx.cell_m);
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            const auto found = sample_grid.find({c.first + dx, c.second + dy});
            if (found == sample_grid.end()) {
                continue;
            }
            for (const std::size_t k : found->second) {
                if (peak_distance(samples[k], peak) <= ctx.match_m) {
                    // The number can be read without a check because the grid takes in only
                    // samples that have one.
                    nearby[*segment_of(samples[k], ctx.include_off_line)].push_back(k);
                }
            }
        }
    }
    const MagLine* own = find_segment(ctx, best.segment);
    const double own_heading = own ? own->mean_heading_deg : kSurveyNaN;
    for (const auto& [number, near] : nearby) {
        if (number == best.segment) {
            continue;
        }
        const MagLine* other = find_segment(ctx, number);
        // A segment whose time range contains the peak was being recorded at that very moment, so
        // it is no separate look at the spot.
        if (other == nullptr ||
            (peak.unix_s >= other->start_time && peak.unix_s <= other->end_time)) {
            continue;
        }
        // Samples all taken within 30 s of the peak belong to the same passage, for instance where
        // one segment runs on into the next.
        const bool same_pass = std::all_of(near.begin(), near.end(), [&](std::size_t k) {
            return std::abs(samples[k].unix_s - peak.unix_s) < kSamePassS;
        });
        if (same_pass) {
            continue;
        }
        bool sees = std::any_of(members.begin(), members.end(),
                                [&](std::size_t m) { return picks[m].segment == number; });
        // Without a pick in the group, a segment still sees the anomaly if its unsmoothed
        // residuals near the peak swing by the threshold. If they are all NaN the comparison
        // fails, and the segment counts as covering but not seeing.
        if (!sees) {
            double lo = kSurveyNaN;
            double hi = kSurveyNaN;
            for (const std::size_t k : near) {
                const double v = samples[k].residual_nt;
                if (std::isnan(v)) {
                    continue;
                }
                lo = std::isnan(lo) ? v : std::min(lo, v);
                hi = std::isnan(hi) ? v : std::max(hi, v);
            }
            sees = hi - lo >= ctx.threshold;
        }
        SeenOf& cls = direction_class(anomaly, own_heading, other->mean_heading_deg);
        // The strongest pick's own segment was skipped above, so these counts are about other
        // passes only.
        ++anomaly.lines_covering;
        ++cls.of;
        if (sees) {
            ++anomaly.lines_seeing;
            ++cls.seen;
        }
    }

    for (const std::size_t m : members) {
        anomaly.lines.push_back(picks[m].segment);
    }
    std::sort(anomaly.lines.begin(), anomaly.lines.end());
    // Chaining can bring two picks of one segment into a group, so its number may occur twice.
    anomaly.lines.erase(std::unique(anomaly.lines.begin(), anomaly.lines.end()),
                        anomaly.lines.end());

    // Signed indices let the range start below zero before it is clamped: a peak at sample 5 uses
    // samples 0 to 24. The range is not limited to the peak's segment.
    const auto peak_index = static_cast<std::ptrdiff_t>(best.peak);
    const auto count = static_cast<std::ptrdiff_t>(samples.size());
    std::vector<double> depths;
    for (std::ptrdiff_t k = std::max<std::ptrdiff_t>(0, peak_index - kDepthBefore);
         k <= std::min(count - 1, peak_index + kDepthAfter); ++k) {
        if (const auto& d = samples[static_cast<std::size_t>(k)].sensor_depth_or_altitude) {
            depths.push_back(*d);
        }
    }
    if (!depths.empty()) {
        anomaly.sensor_depth_or_altitude = median_of(depths);
    }
    if (best.width_m) {
        const double half = *best.width_m / 2.0;
        anomaly.half_width_m = half;
        // A width of 10 m gives a half-width of 5 m and an estimate from 4 m to 6.5 m.
        anomaly.source_distance_est_lo_m = 0.8 * half;
        anomaly.source_distance_est_hi_m = 1.3 * half;
    }
    anomaly.lat = peak.lat;
    anomaly.lon = peak.lon;
    anomaly.peak_to_peak_nt = best.peak_to_peak;
    anomaly.max_positive_nt = best.maximum;
    anomaly.max_negative_nt = best.minimum;
    anomaly.analytic_peak_nt = best.analytic_peak;
    anomaly.width_m = best.width_m;
    anomaly.shape = best.shape;
    // One member away from a line end clears this flag, whereas a single off-line member sets the
    // next one.
    anomaly.near_line_end = std::all_of(members.begin(), members.end(),
                                        [&](std::size_t m) { return picks[m].near_line_end; });
    anomaly.off_line = std::any_of(members.begin(), members.end(),
                                   [&](std::size_t m) { return picks[m].off_line; });
    return anomaly;
}

// Tells how often an arbitrary stretch of track reaches the threshold. Segments are cut into
// adjoining pieces about as long as a picking window, 40 m for a window_m of 20, regardless of
// where the peaks are, and the share of pieces with enough swing is returned.
double chance_rate(const PickContext& ctx) {
    const std::vector<MagSample>& samples = ctx.survey.samples;
    std::size_t measured = 0;
    std::size_t hits = 0;
    for (const MagLine* segment : ctx.segments) {
        if (segment->sample_count < 2) {
            continue;
        }
        const std::size_t past = segment->last_sample + 1;
        std::size_t a = segment->first_sample;
        while (a < past) {
            std::size_t l = a + 1;
            while (l < past && !(samples[l].along_m > samples[a].along_m + 2.0 * ctx.window_m)) {
                ++l;
            }
            // Pieces of three samples or fewer are not judged. A longer piece without valid
            // residuals counts as measured but never as a hit.
            if (l - a > 3) {
                double lo = kSurveyNaN;
                double hi = kSurveyNaN;
                for (std::size_t k = a; k < l; ++k) {
                    const double v = samples[k].residual_nt;
                    if (!std::isnan(v)) {
                        lo = std::isnan(lo) ? v : std::min(lo, v);
                        hi = std::isnan(hi) ? v : std::max(hi, v);
                    }
                }
                ++measured;
                hits += hi - lo >= ctx.threshold ? 1 : 0;
            }
            a = std::max(l, a + 1);
        }
    }
    // NaN keeps "nothing measured" apart from a true rate of 0.
    return measured == 0 ? kSurveyNaN : static_cast<double>(hits) / static_cast<double>(measured);
}

} // namespace

// The noise level times pick_k_noise, but never less than the configured minimum. With a factor of
// 6, a recorded sigma of 0.01 is raised to 0.05 and gives 0.3, and a missing one counts as 0.5 and
// gives 3. A NaN product yields the minimum.
double pick_threshold_nt(const nlohmann::json& noise, const MagOptions& options) {
    double sigma = kDefaultSigmaNt;
    if (noise.is_object()) {
        const auto found = noise.find("typicalWindowSigmaNt");
        if (found != noise.end() && found->is_number()) {
            sigma = std::max(found->get<double>(), kMinSigmaNt);
        }
    }
    const double product = options.pick_k_noise * sigma;
    if (std::isnan(product)) {
        return options.pick_min_pp_nt;
    }
    return std::max(options.pick_min_pp_nt, product);
}

// A positive option is taken as it is, even below 25 m. Otherwise a median spacing of 40 m gives
// 40, while 10 m or a value that is not finite gives 25.
double pick_match_distance_m(double median_spacing_m, const MagOptions& options) {
    if (options.pick_match_m > 0.0) {
        return options.pick_match_m;
    }
    return std::isfinite(median_spacing_m) ? std::max(median_spacing_m, kMinMatchM) : kMinMatchM;
}

// Runs the whole search without changing the survey. Anomalies come back strongest first, and each
// pick carries the number of its anomaly.
MagPickResult pick_anomalies(const MagSurvey& survey, const MagOptions& options,
                             bool include_off_line) {
    PickContext ctx{survey};
    ctx.threshold = pick_threshold_nt(survey.noise, options);
    ctx.window_m = options.pick_window_m;
    ctx.match_m = pick_match_distance_m(survey.median_spacing_m, options);
    ctx.cell_m = std::max(ctx.match_m, 1.0);
    ctx.include_off_line = include_off_line;
    for (const MagLine& line : survey.lines) {
        ctx.segments.push_back(&line);
    }
    if (include_off_line) {
        for (const MagLine& stretch : survey.stretches) {
            ctx.segments.push_back(&stretch);
        }
    }

    std::vector<LinePick> picks;
    for (const MagLine* segment : ctx.segments) {
        segment_picks(ctx, *segment, picks);
    }
    std::map<Cell, std::vector<std::size_t>> sample_grid;
    for (std::size_t k = 0; k < survey.samples.size(); ++k) {
        if (segment_of(survey.samples[k], include_off_line)) {
            sample_grid[cell_of(survey.samples[k], ctx.cell_m)].push_back(k);
        }
    }
    const std::vector<std::vector<std::size_t>> groups = group_picks(ctx, picks);
    std::vector<MagAnomaly> anomalies;
    anomalies.reserve(groups.size());
    for (const std::vector<std::size_t>& members : groups) {
        anomalies.push_back(describe_group(ctx, picks, members, sample_grid));
    }
    std::vector<std::size_t> order(groups.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorts indices rather than the anomalies, because `groups` must still match them by position
    // below. Equal strengths keep their group order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return anomalies[a].peak_to_peak_nt > anomalies[b].peak_to_peak_nt;
    });

    MagPickResult result;
    result.threshold_nt = ctx.threshold;
    result.chance_rate = chance_rate(ctx);
    for (const std::size_t g : order) {
        MagAnomaly anomaly = std::move(anomalies[g]);
        // Numbers start at 1, so pick 1 is the strongest anomaly.
        anomaly.pick = result.anomalies.size() + 1;
        for (const std::size_t m : groups[g]) {
            const LinePick& p = picks[m];
            const MagSample& peak = survey.samples[p.peak];
            MagPick pick;
            pick.pick = anomaly.pick;
            pick.line = p.segment;
            pick.unix_s = peak.unix_s;
            pick.lat = peak.lat;
            pick.lon = peak.lon;
            pick.peak_to_peak_nt = p.peak_to_peak;
            pick.max_positive_nt = p.maximum;
            pick.max_negative_nt = p.minimum;
            pick.analytic_peak_nt = p.analytic_peak;
            pick.width_m = p.width_m;
            pick.shape = p.shape;
            pick.near_line_end = p.near_line_end;
            pick.off_line = p.off_line;
            result.picks.push_back(std::move(pick));
        }
        result.anomalies.push_back(std::move(anomaly));
    }
    return result;
}

// Searches once with lines only and once with stretches included. Both runs finish before the
// survey is written; the threshold and chance rate kept are those of the lines-only run.
void pick_survey_anomalies(MagSurvey& survey, const MagOptions& options) {
    MagPickResult lines_only = pick_anomalies(survey, options, false);
    MagPickResult all = pick_anomalies(survey, options, true);
    survey.anomalies = std::move(lines_only.anomalies);
    survey.line_picks = std::move(lines_only.picks);
    survey.pick_threshold_nt = lines_only.threshold_nt;
    survey.chance_rate = lines_only.chance_rate;
    survey.anomalies_all = std::move(all.anomalies);
    survey.line_picks_all = std::move(all.picks);
}

} // namespace kestrune
