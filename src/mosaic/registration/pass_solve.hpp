#pragma once

#include "imaging/passes.hpp"
#include "mosaic/grid.hpp"
#include "mosaic/registration/pass_raster.hpp"
#include "mosaic/registration/report.hpp"
#include "mosaic/registration/shift_search.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// From pair estimates to one shift per pass: which pairs overlap, which estimates are
// accepted, the weighted solve with its consistency step, and the time-indexed shift table.
namespace kestrune {

struct OverlapPair {
    RasterRect rect; // the intersection of the two rasters
    std::uint64_t i = 0;
    std::uint64_t k = 0; // i < k
    double area = 0.0;   // square metres of overlapping data

    friend bool operator==(const OverlapPair&, const OverlapPair&) = default;
};

// An accepted pair offset: the content of pass k lies (east, north) metres from the same
// content in pass i, so the solution should give shift(k) - shift(i) + (east, north) = 0.
struct PairConstraint {
    std::uint64_t i = 0;
    std::uint64_t k = 0;
    double east_m = 0.0;
    double north_m = 0.0;
    double weight = 1.0;

    friend bool operator==(const PairConstraint&, const PairConstraint&) = default;
};

// Pairs whose intersection is at least 40 x 40 pixels and holds at least 400 m^2 of data in
// both (counted on a 3-pixel lattice), largest first, at most 80.
std::vector<OverlapPair> overlapping_pairs(std::span<const PassRaster> rasters,
                                           double pixels_per_metre);

// The length below which an offset counts as none, in pixels: 0.4 m for passes within 60
// degrees of the same heading, 1.5 m otherwise.
double pair_tolerance_px(double heading_i_deg, double heading_k_deg, double pixels_per_metre);

struct PairEstimates {
    double corr_before = 0.0;
    std::optional<FeatureShift> features;
    std::optional<CorrelationShift> correlation;
};

struct PairDecision {
    bool accepted = false;
    std::int64_t t = 0; // accepted shift in pixels, (0, 0) within the tolerance
    std::int64_t o = 0;
    double score = 0.0;
    std::uint64_t inliers = 0;
};

// The feature estimate refined on the full-resolution lattice around it, else the correlation
// estimate, each accepted only when it scores well enough and improves on no shift (or lies
// within the tolerance).
PairDecision decide_pair(const PassRaster& a, const PassRaster& b, const RasterRect& rect,
                         const PairEstimates& estimates, double tolerance_px);

// One examined pair: its fit and, when accepted, its constraint.
struct PairOutcome {
    PassPairFit fit;
    std::optional<PairConstraint> constraint;
};

PairOutcome pair_outcome(const OverlapPair& pair, std::span<const TrackSegment> passes,
                         const PairEstimates& estimates, const PairDecision& decision,
                         double pixels_per_metre);

// 400 Gauss-Seidel sweeps from (0, 0), each pass weakly held at 0; all 0 without constraints.
std::vector<GroundShift> solve_pass_shifts(std::size_t passes,
                                           std::span<const PairConstraint> constraints);

// The report from the pair outcomes: solve, drop constraints the solution contradicts by
// more than 1.5 m and solve once more, clamp shifts to 15 m, build the shift table.
PassAlignmentReport finish_pass_alignment(std::span<const TrackSegment> passes,
                                          std::vector<PairOutcome> outcomes);

// Two anchors a pass with shift contributes: 15 % of its duration in from each end.
std::pair<std::uint64_t, std::uint64_t> pass_anchor_times(std::uint64_t start_ms,
                                                          std::uint64_t end_ms);

} // namespace kestrune
