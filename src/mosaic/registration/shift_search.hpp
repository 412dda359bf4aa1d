#pragma once

#include "mosaic/registration/pass_raster.hpp"
#include "mosaic/vireon/features.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Estimates of how far raster B's copy of the overlap lies from raster A's: from matched point
// features, and from a two-stage correlation search over trial shifts. Raster B is read at
// (x + dx, y + dy) against raster A at (x, y).
namespace kestrune {

struct FeatureShift {
    double fx = 0.0; // pixels
    double fy = 0.0;
    std::uint64_t inliers = 0;

    friend bool operator==(const FeatureShift&, const FeatureShift&) = default;
};

struct CorrelationShift {
    std::int64_t cx = 0; // pixels
    std::int64_t cy = 0;
    double score = 0.0;
    double prominence = 0.0;

    friend bool operator==(const CorrelationShift&, const CorrelationShift&) = default;
};

struct ShiftCandidate {
    std::int64_t dx = 0;
    std::int64_t dy = 0;

    friend bool operator==(const ShiftCandidate&, const ShiftCandidate&) = default;
};

struct Displacement {
    double dx = 0.0;
    double dy = 0.0;
};

// The features of a crop whose eight probes 9 pixels along both axes and 6 pixels along both
// diagonals all lie inside the crop on data; order kept.
std::vector<TileFeature> keep_interior_features(std::span<const TileFeature> features,
                                                const GrayPicture& crop);

// The consensus of feature displacements: the displacement with most others within 2.5 px
// (the later one on ties) and the mean of those near it. None for fewer than 10 displacements,
// or fewer than 10 agreeing or fewer than a fifth of them agreeing.
std::optional<FeatureShift> displacement_consensus(std::span<const Displacement> displacements);

// Features of the overlap plus a margin of R in both rasters, matched and reduced to their
// consensus displacement (only displacements up to R count). With `debug` the feature counts
// go to standard error as "[align] keypoints A / B".
std::optional<FeatureShift> feature_shift_estimate(const PassRaster& a, const PassRaster& b,
                                                   const RasterRect& rect, std::int64_t radius,
                                                   bool debug = false);

// Yields the coarse lattice shifts (s i, s j) within the radius, row after row.
struct ShiftCandidateCursor {
    std::int64_t radius = 0;
    std::int64_t step = 1;
    std::int64_t n = 0;
    std::int64_t i = 0;
    std::int64_t j = 0;
};
ShiftCandidateCursor start_shift_candidates(std::int64_t radius, std::int64_t step);
std::optional<ShiftCandidate> next_shift_candidate(ShiftCandidateCursor& cursor);

std::vector<ShiftCandidate> coarse_shift_candidates(std::int64_t radius, std::int64_t step);
// (bx + i, by + j) for j = -s..s (outer) and i = -s..s (inner).
std::vector<ShiftCandidate> fine_shift_candidates(std::int64_t bx, std::int64_t by,
                                                  std::int64_t step);

// Coarse lattice search, then the full-resolution search around its peak. None without a
// coarse score, with a peak near the edge of the search disc (R - 2s or further out), or
// without a fine score.
std::optional<CorrelationShift> correlation_shift_search(const PassRaster& a, const PassRaster& b,
                                                         const RasterRect& rect,
                                                         std::int64_t radius, std::int64_t step);

// Correlations of the shifts, evaluated on the pool, in candidate order.
std::vector<std::optional<double>> candidate_scores(const PassRaster& a, const PassRaster& b,
                                                    const RasterRect& rect,
                                                    std::span<const ShiftCandidate> candidates,
                                                    std::int64_t sampling_step);

} // namespace kestrune
