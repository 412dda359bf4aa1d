/*
 * Turns the shift estimates of overlapping pass pairs into one ground shift per pass.
 * overlapping_pairs picks the pairs, decide_pair chooses between the feature and the correlation
 * estimate in pixels, and pair_outcome converts the choice to metres and, if accepted, to a
 * weighted constraint. finish_pass_alignment solves all constraints together, drops those that fit
 * badly, solves again and builds a table sorted by time. Pairs and constraints name passes by
 * index, so rasters, passes and shifts must keep the same order.
 */
#include "mosaic/registration/pass_solve.hpp"

#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/saturating_math.hpp"
#include "nav/track_heading.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

constexpr std::int64_t kMinimumOverlapPx = 40;
// Every lattice point stands for 3 x 3 pixels. The factor 9.0 in overlapping_pairs is this step
// squared, so the two must change together.
constexpr std::int64_t kLatticeStep = 3;
constexpr double kMinimumOverlapM2 = 400.0;
constexpr std::size_t kMaxPairs = 80;
constexpr double kMinimumScore = 0.25;
constexpr double kMinimumGain = 0.06;
constexpr double kMinimumProminence = 0.06;
constexpr std::int64_t kRefineRadius = 2;
constexpr int kSweeps = 400;
// Pull of each pass towards 0. Constraints only fix differences between passes, so without it a
// common shift of linked passes would be undetermined, and a pass with no constraint would divide
// 0 by 0.
constexpr double kPriorWeight = 0.02;
constexpr double kMaxResidualM = 1.5;
constexpr double kMaxShiftM = 15.0;

double length_of(double x, double y) {
    return std::sqrt(x * x + y * y);
}

std::uint64_t lattice_overlap_count(const PassRaster& a, const PassRaster& b,
                                    const RasterRect& rect) {
    std::uint64_t count = 0;
    for (std::int64_t y = rect.y0; y < rect.y1; y += kLatticeStep) {
        for (std::int64_t x = rect.x0; x < rect.x1; x += kLatticeStep) {
            if (raster_value(a, x, y) && raster_value(b, x, y)) {
                ++count;
            }
        }
    }
    return count;
}

// Length in metres by which the solution misses each constraint, in the order of the constraints;
// finish_pass_alignment relies on that order when it filters by index.
std::vector<double> constraint_residuals(std::span<const GroundShift> shifts,
                                         std::span<const PairConstraint> constraints) {
    std::vector<double> residuals;
    for (const PairConstraint& c : constraints) {
        residuals.push_back(length_of(shifts[c.k].east_m - shifts[c.i].east_m + c.east_m,
                                      shifts[c.k].north_m - shifts[c.i].north_m + c.north_m));
    }
    return residuals;
}

} // namespace

std::vector<OverlapPair> overlapping_pairs(std::span<const PassRaster> rasters,
                                           double pixels_per_metre) {
    std::vector<OverlapPair> pairs;
    for (std::size_t i = 0; i < rasters.size(); ++i) {
        for (std::size_t k = i + 1; k < rasters.size(); ++k) {
            const RasterRect rect =
                intersect_rects(raster_rect(rasters[i]), raster_rect(rasters[k]));
            if (rect.x1 - rect.x0 < kMinimumOverlapPx || rect.y1 - rect.y0 < kMinimumOverlapPx) {
                continue;
            }
            const auto count =
                static_cast<double>(lattice_overlap_count(rasters[i], rasters[k], rect));
            // At 4 pixels per metre a lattice point stands for 9 / 16 m^2, so 711 points give
            // 399.9 and fail while 712 give 400.5 and pass.
            const double area = count * 9.0 / (pixels_per_metre * pixels_per_metre);
            if (area >= kMinimumOverlapM2) {
                pairs.push_back({rect, i, k, area});
            }
        }
    }
    // Sorting before the cut drops the smallest overlaps; being stable, it keeps equal areas in
    // (i, k) order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const OverlapPair& a, const OverlapPair& b) { return a.area > b.area; });
    if (pairs.size() > kMaxPairs) {
        pairs.resize(kMaxPairs);
    }
    return pairs;
}

double pair_tolerance_px(double heading_i_deg, double heading_k_deg, double pixels_per_metre) {
    const double m = heading_difference_deg(heading_i_deg, heading_k_deg);
    return (m < 60.0 ? 0.4 : 1.5) * pixels_per_metre;
}

PairDecision decide_pair(const PassRaster& a, const PassRaster& b, const RasterRect& rect,
                         const PairEstimates& estimates, double tolerance_px) {
    const double before = estimates.corr_before;
    PairDecision decision;
    if (estimates.features) {
        const auto t0 = saturating_cast<std::int64_t>(std::round(estimates.features->fx));
        const auto o0 = saturating_cast<std::int64_t>(std::round(estimates.features->fy));
        // The feature shift is fractional, so it is rounded and the whole-pixel shifts around it
        // are scored with step 1. Candidates without a score are skipped, and on a tie the earlier
        // one stays.
        const std::vector<ShiftCandidate> around = fine_shift_candidates(t0, o0, kRefineRadius);
        const std::vector<std::optional<double>> scores = candidate_scores(a, b, rect, around, 1);
        std::optional<std::size_t> best;
        for (std::size_t i = 0; i < around.size(); ++i) {
            if (scores[i] && (!best || *scores[i] > *scores[*best])) {
                best = i;
            }
        }
        if (best) {
            const double m = *scores[*best];
            const bool small =
                length_of(static_cast<double>(t0), static_cast<double>(o0)) <= tolerance_px;
            // The gain asked for shrinks when the unshifted match is already good: with before =
            // 0.94 half of the remaining 0.06 is enough, with 0.5 the full 0.06 is needed. A small
            // feature shift needs no gain, only the minimum score.
            if (m >= kMinimumScore &&
                (m - before >= std::min((1.0 - before) * 0.5, kMinimumGain) || small)) {
                decision = {true, around[*best].dx, around[*best].dy, m,
                            estimates.features->inliers};
            }
        }
    }
    // Also reached when a feature estimate exists but was refused. Here the gain is a flat 0.06
    // and the peak must be prominent too. The inlier count of 0 later gives the constraint the
    // base weight 1.
    if (!decision.accepted && estimates.correlation) {
        const CorrelationShift& c = *estimates.correlation;
        const bool small =
            length_of(static_cast<double>(c.cx), static_cast<double>(c.cy)) <= tolerance_px;
        if (c.score >= kMinimumScore && c.prominence >= kMinimumProminence &&
            (c.score - before >= kMinimumGain || small)) {
            decision = {true, c.cx, c.cy, c.score, 0};
        }
    }
    // A shift within the tolerance becomes exactly (0, 0) but stays accepted, so the pair still
    // yields a constraint that holds the two passes together. The score remains that of the shift
    // before zeroing.
    if (decision.accepted && length_of(static_cast<double>(decision.t),
                                       static_cast<double>(decision.o)) <= tolerance_px) {
        decision.t = 0;
        decision.o = 0;
    }
    return decision;
}

PairOutcome pair_outcome(const OverlapPair& pair, std::span<const TrackSegment> passes,
                         const PairEstimates& estimates, const PairDecision& decision,
                         double pixels_per_metre) {
    PairOutcome outcome;
    PassPairFit& fit = outcome.fit;
    fit.a = checked_at(passes, pair.i).name;
    fit.b = checked_at(passes, pair.k).name;
    fit.corr_before = estimates.corr_before;
    if (!decision.accepted) {
        // A refused pair reports the score of the correlation search where there is one, though
        // that shift is not applied.
        fit.corr_after =
            estimates.correlation ? estimates.correlation->score : estimates.corr_before;
        return outcome;
    }
    // Rows grow to the south: north is minus the row direction.
    const double east = static_cast<double>(decision.t) / pixels_per_metre;
    const double north = static_cast<double>(-decision.o) / pixels_per_metre;
    fit.east_m = east;
    fit.north_m = north;
    fit.inliers = decision.inliers;
    fit.corr_after = decision.score;
    fit.used = true;
    // More inliers weigh more: 40 give 40 / 20 + 1 = 3, three times the weight of a correlation
    // result.
    outcome.constraint = PairConstraint{pair.i, pair.k, east, north,
                                        static_cast<double>(decision.inliers) / 20.0 + 1.0};
    return outcome;
}

std::vector<GroundShift> solve_pass_shifts(std::size_t passes,
                                           std::span<const PairConstraint> constraints) {
    std::vector<GroundShift> shifts(passes);
    if (constraints.empty()) {
        return shifts;
    }
    // Each step sets one pass to the weighted mean of the positions its constraints ask for, with
    // the prior as one more vote for 0. New values are used at once within the sweep. A single
    // constraint of 1 m east and weight 1 settles pass i at about +0.495 and pass k at -0.495.
    for (int sweep = 0; sweep < kSweeps; ++sweep) {
        for (std::size_t j = 0; j < passes; ++j) {
            double d = kPriorWeight;
            double be = 0.0;
            double bn = 0.0;
            for (const PairConstraint& c : constraints) {
                // Both branches solve shift(k) - shift(i) + offset = 0 for the pass at hand: as k
                // it wants shift(i) - offset, as i it wants shift(k) + offset.
                if (c.k == j) {
                    d += c.weight;
                    be += c.weight * (shifts[c.i].east_m - c.east_m);
                    bn += c.weight * (shifts[c.i].north_m - c.north_m);
                } else if (c.i == j) {
                    d += c.weight;
                    be += c.weight * (shifts[c.k].east_m + c.east_m);
                    bn += c.weight * (shifts[c.k].north_m + c.north_m);
                }
            }
            shifts[j] = {be / d, bn / d};
        }
    }
    return shifts;
}

std::pair<std::uint64_t, std::uint64_t> pass_anchor_times(std::uint64_t start_ms,
                                                          std::uint64_t end_ms) {
    // An end before the start counts as a span of 0. A span of 1234 ms gives a trim of 12 * 15 +
    // 34 * 15 / 100 = 180 + 5 = 185.
    const std::uint64_t span = end_ms > start_ms ? end_ms - start_ms : 0;
    // (15 span) / 100 without overflow.
    const std::uint64_t trim = span / 100 * 15 + span % 100 * 15 / 100;
    const std::uint64_t first = saturating_add(start_ms, trim);
    // Keeps the second anchor at least 1 ms after the first, even for a pass of no length, unless
    // the time saturates.
    const std::uint64_t second =
        std::max(end_ms > trim ? end_ms - trim : 0, saturating_add(first, std::uint64_t{1}));
    return {first, second};
}

PassAlignmentReport finish_pass_alignment(std::span<const TrackSegment> passes,
                                          std::vector<PairOutcome> outcomes) {
    PassAlignmentReport report;
    std::vector<PairConstraint> constraints;
    for (PairOutcome& outcome : outcomes) {
        if (outcome.constraint) {
            // The solve and the residuals index shifts by these values without a check of their
            // own, so this must come before them.
            check_invariant(outcome.constraint->i < passes.size() &&
                                outcome.constraint->k < passes.size(),
                            "pair constraint names a known pass");
            constraints.push_back(*outcome.constraint);
        }
        report.pairs.push_back(std::move(outcome.fit));
    }

    std::vector<GroundShift> shifts = solve_pass_shifts(passes.size(), constraints);
    const std::vector<double> residuals = constraint_residuals(shifts, constraints);
    const bool consistent = std::all_of(residuals.begin(), residuals.end(),
                                        [](double r) { return r <= kMaxResidualM; });
    // One bad constraint spreads its error over its neighbours, so those missed by more than the
    // limit are dropped and the rest solved afresh. This happens once; the second solution is not
    // tested again.
    if (!consistent) {
        std::vector<PairConstraint> kept;
        for (std::size_t c = 0; c < constraints.size(); ++c) {
            if (residuals[c] <= kMaxResidualM) {
                kept.push_back(constraints[c]);
            }
        }
        for (PassPairFit& fit : report.pairs) {
            if (fit.used) {
                fit.used = std::any_of(kept.begin(), kept.end(), [&](const PairConstraint& c) {
                    return passes[c.i].name == fit.a && passes[c.k].name == fit.b;
                });
            }
        }
        constraints = std::move(kept);
        shifts = solve_pass_shifts(passes.size(), constraints);
    }

    for (std::size_t p = 0; p < passes.size(); ++p) {
        PassShift pass;
        pass.name = passes[p].name;
        pass.pairs = static_cast<std::uint64_t>(
            std::count_if(constraints.begin(), constraints.end(),
                          [p](const PairConstraint& c) { return c.i == p || c.k == p; }));
        // After the drop a pass may have no constraint left. It is still listed in the report, but
        // adds no anchors.
        if (pass.pairs > 0) {
            GroundShift shift = shifts[p];
            const double m = length_of(shift.east_m, shift.north_m);
            if (m > kMaxShiftM) {
                // Shortened along its own direction: (18, 24) is 30 m long and becomes (9, 12).
                shift = {shift.east_m * kMaxShiftM / m, shift.north_m * kMaxShiftM / m};
            }
            pass.east_m = shift.east_m;
            pass.north_m = shift.north_m;
            const auto [first, second] = pass_anchor_times(passes[p].start_ms, passes[p].end_ms);
            report.shift_table.push_back({first, shift.east_m, shift.north_m});
            report.shift_table.push_back({second, shift.east_m, shift.north_m});
        }
        report.passes.push_back(std::move(pass));
    }
    // unique removes only neighbouring duplicates, so the sort must come first; being stable, it
    // lets the earlier pass win when two anchors share a time.
    std::stable_sort(
        report.shift_table.begin(), report.shift_table.end(),
        [](const ShiftAnchor& a, const ShiftAnchor& b) { return a.time_ms < b.time_ms; });
    report.shift_table.erase(std::unique(report.shift_table.begin(), report.shift_table.end(),
                                         [](const ShiftAnchor& a, const ShiftAnchor& b) {
                                             return a.time_ms == b.time_ms;
                                         }),
                             report.shift_table.end());
    return report;
}

} // namespace kestrune
