/*
 * Measures the pixel shift between two rasters of the same ground in two independent ways. The
 * feature path crops one shared window from both rasters, matches corners that lie well inside the
 * data and lets their displacements vote. The correlation path scores a coarse lattice of trial
 * shifts, picks the peak and searches again around it at full resolution. Both report shifts as B
 * minus A, and both return nothing when the evidence is too thin, so a caller has to handle an
 * empty result.
 */
#include "mosaic/registration/shift_search.hpp"

#include "model/diagnostics.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "mosaic/vireon/tile_match.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <limits>

namespace kestrune {
namespace {

constexpr std::uint8_t kCornerThreshold = 14;
constexpr std::uint32_t kCornerDistance = 8;
constexpr std::size_t kMaxCorners = 1500;
constexpr std::size_t kMinimumFeatures = 12;
constexpr float kMatchRatio = 0.85F;
constexpr std::size_t kMinimumDisplacements = 10;
constexpr double kAgreementPx = 2.5;
constexpr std::uint64_t kMinimumInliers = 10;
// The share overtakes the fixed minimum of 10 above 50 displacements: 40 displacements need 10
// inliers, 80 need 16.
constexpr double kMinimumInlierShare = 0.2;

struct Probe {
    std::int64_t dx;
    std::int64_t dy;
};
// The probes ring the feature, so a corner close to the border of the covered area, whose shape
// comes from the coverage and not from the sea floor, fails at least where a probe meets an empty
// pixel.
constexpr std::array<Probe, 8> kInteriorProbes = {
    {{-9, 0}, {9, 0}, {0, -9}, {0, 9}, {-6, -6}, {6, 6}, {-6, 6}, {6, -6}}};

// Rust-style total order key of a double: larger keys for larger values, NaN above all.
std::int64_t total_order_key(double value) {
    auto bits = std::bit_cast<std::int64_t>(value);
    // For a negative value the shifts give a mask of 63 ones, which flips everything but the sign
    // bit, so a larger magnitude gets a smaller key. For a positive value the mask is 0. As a
    // result -0.0 has key -1 and +0.0 has key 0.
    bits ^= static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    return bits;
}

bool interior(const GrayPicture& crop, std::int64_t x, std::int64_t y) {
    for (const Probe& probe : kInteriorProbes) {
        const std::int64_t px = x + probe.dx;
        const std::int64_t py = y + probe.dy;
        // The bounds test has to come before the pixel read, since the index is built from
        // unsigned casts of px and py.
        if (px < 0 || py < 0 || px >= static_cast<std::int64_t>(crop.width) ||
            py >= static_cast<std::int64_t>(crop.height)) {
            return false;
        }
        // A pixel of 0 stands for no data here.
        if (crop.pixels[static_cast<std::size_t>(py) * crop.width + static_cast<std::size_t>(px)] ==
            0) {
            return false;
        }
    }
    return true;
}

double length_of(const Displacement& d) {
    return std::sqrt(d.dx * d.dx + d.dy * d.dy);
}

bool near(const Displacement& a, const Displacement& b) {
    return length_of({a.dx - b.dx, a.dy - b.dy}) <= kAgreementPx;
}

// The window side x1 - x0 + 2R as a crop size; none beyond 32 bits (never asked for by the
// registration, whose rasters are bounded).
std::optional<std::uint32_t> crop_side(std::int64_t lo, std::int64_t hi, std::int64_t radius) {
    // Worked out in double so that extreme corners cannot overflow an integer. With lo 100, hi 400
    // and radius 40 the side is 380.
    const double side = static_cast<double>(hi) - static_cast<double>(lo) + 2.0 * radius;
    if (!(side > 0.0) || side > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(side);
}

} // namespace

std::vector<TileFeature> keep_interior_features(std::span<const TileFeature> features,
                                                const GrayPicture& crop) {
    std::vector<TileFeature> kept;
    for (const TileFeature& feature : features) {
        // The probes work on whole pixels, so the fractional feature position is converted for the
        // test only; the kept feature retains its own coordinates.
        if (interior(crop, saturating_cast<std::int64_t>(feature.x),
                     saturating_cast<std::int64_t>(feature.y))) {
            kept.push_back(feature);
        }
    }
    return kept;
}

// Compares every displacement with every other, so the cost grows with the square of their number.
// The mean is taken once around the winning displacement and is not refined further.
std::optional<FeatureShift> displacement_consensus(std::span<const Displacement> displacements) {
    if (displacements.size() < kMinimumDisplacements) {
        return std::nullopt;
    }
    std::size_t mode = 0;
    std::size_t best = 0;
    for (std::size_t i = 0; i < displacements.size(); ++i) {
        std::size_t count = 0;
        for (const Displacement& other : displacements) {
            // A displacement is near itself, so each count includes its own vote.
            count += near(displacements[i], other) ? 1 : 0;
        }
        if (count >= best) {
            best = count;
            mode = i;
        }
    }
    double sx = 0.0;
    double sy = 0.0;
    std::uint64_t inliers = 0;
    for (const Displacement& d : displacements) {
        if (near(displacements[mode], d)) {
            sx += d.dx;
            sy += d.dy;
            ++inliers;
        }
    }
    // Both limits must hold: enough agreeing matches in number, and enough as a share of those
    // that were put to the vote.
    if (inliers < kMinimumInliers ||
        static_cast<double>(inliers) <
            kMinimumInlierShare * static_cast<double>(displacements.size())) {
        return std::nullopt;
    }
    const auto n = static_cast<double>(inliers);
    return FeatureShift{sx / n, sy / n, inliers};
}

std::optional<FeatureShift> feature_shift_estimate(const PassRaster& a, const PassRaster& b,
                                                   const RasterRect& rect, std::int64_t radius,
                                                   bool debug) {
    const std::optional<std::uint32_t> width = crop_side(rect.x0, rect.x1, radius);
    const std::optional<std::uint32_t> height = crop_side(rect.y0, rect.y1, radius);
    if (!width || !height) {
        return std::nullopt;
    }
    // Both crops use the same origin and size, so the difference of two feature positions is
    // already the shift between the rasters and the origin never has to be added back.
    const std::int64_t x0 = rect.x0 - radius;
    const std::int64_t y0 = rect.y0 - radius;
    const GrayPicture crop_a = crop_luma_window(*width, *height, a, x0, y0);
    const GrayPicture crop_b = crop_luma_window(*width, *height, b, x0, y0);
    // The corner limit applies before the interior test, so a crop with much empty border can end
    // with far fewer features than the limit.
    const std::vector<TileFeature> features_a = keep_interior_features(
        picture_features(crop_a, kCornerThreshold, kCornerDistance, kMaxCorners), crop_a);
    const std::vector<TileFeature> features_b = keep_interior_features(
        picture_features(crop_b, kCornerThreshold, kCornerDistance, kMaxCorners), crop_b);
    if (debug) {
        diagnostic_note(
            fmt::format("[align] keypoints {} / {}", features_a.size(), features_b.size()));
    }
    if (features_a.size() < kMinimumFeatures || features_b.size() < kMinimumFeatures) {
        return std::nullopt;
    }
    std::vector<Displacement> displacements;
    for (const DescriptorMatch& match : match_descriptors(features_a, features_b, kMatchRatio)) {
        const TileFeature& fa = features_a[match.reference_index];
        const TileFeature& fb = features_b[match.target_index];
        const Displacement d{static_cast<double>(fb.x) - static_cast<double>(fa.x),
                             static_cast<double>(fb.y) - static_cast<double>(fa.y)};
        // Longer displacements lie outside the search radius. Dropping them here also keeps them
        // out of the total from which the inlier share is taken.
        if (length_of(d) <= static_cast<double>(radius)) {
            displacements.push_back(d);
        }
    }
    return displacement_consensus(displacements);
}

// Sets the cursor on the first lattice corner. Raising the step to at least 1 avoids a division by
// zero, and the whole-number division keeps the lattice inside the radius: radius 40 with step 6
// gives n = 6 and a reach of 36.
ShiftCandidateCursor start_shift_candidates(std::int64_t radius, std::int64_t step) {
    ShiftCandidateCursor cursor;
    cursor.radius = radius;
    cursor.step = std::max<std::int64_t>(step, 1);
    cursor.n = radius / cursor.step;
    cursor.i = -cursor.n;
    cursor.j = -cursor.n;
    return cursor;
}

std::optional<ShiftCandidate> next_shift_candidate(ShiftCandidateCursor& cursor) {
    const double limit = static_cast<double>(cursor.radius) * static_cast<double>(cursor.radius);
    while (cursor.j <= cursor.n) {
        while (cursor.i <= cursor.n) {
            const ShiftCandidate shift{cursor.step * cursor.i, cursor.step * cursor.j};
            // Advanced before the return, so that the next call resumes behind the shift just
            // handed out. Once j has passed n, further calls keep returning nothing.
            ++cursor.i;
            const auto dx = static_cast<double>(shift.dx);
            const auto dy = static_cast<double>(shift.dy);
            // Cuts the square lattice to a disc. With radius 10 and step 5, (10, 0) stays since
            // 100 <= 100, (10, 5) goes since 125 > 100, and 13 of the 25 shifts remain.
            if (dx * dx + dy * dy <= limit) {
                return shift;
            }
        }
        ++cursor.j;
        cursor.i = -cursor.n;
    }
    return std::nullopt;
}

std::vector<ShiftCandidate> coarse_shift_candidates(std::int64_t radius, std::int64_t step) {
    std::vector<ShiftCandidate> shifts;
    ShiftCandidateCursor cursor = start_shift_candidates(radius, step);
    while (const std::optional<ShiftCandidate> shift = next_shift_candidate(cursor)) {
        shifts.push_back(*shift);
    }
    return shifts;
}

// Covers the square up to the neighbouring lattice points, centre included: step 4 gives 9 x 9 =
// 81 shifts.
std::vector<ShiftCandidate> fine_shift_candidates(std::int64_t bx, std::int64_t by,
                                                  std::int64_t step) {
    std::vector<ShiftCandidate> shifts;
    for (std::int64_t j = -step; j <= step; ++j) {
        for (std::int64_t i = -step; i <= step; ++i) {
            shifts.push_back({bx + i, by + j});
        }
    }
    return shifts;
}

std::vector<std::optional<double>> candidate_scores(const PassRaster& a, const PassRaster& b,
                                                    const RasterRect& rect,
                                                    std::span<const ShiftCandidate> candidates,
                                                    std::int64_t sampling_step) {
    std::vector<std::optional<double>> scores(candidates.size());
    parallel_for_each_index(candidates.size(), [&](std::size_t i) {
        // Each index writes only its own preallocated slot, so the tasks need no lock and the
        // result does not depend on their order.
        scores[i] =
            overlap_correlation(a, b, rect, candidates[i].dx, candidates[i].dy, sampling_step);
    });
    return scores;
}

std::optional<CorrelationShift> correlation_shift_search(const PassRaster& a, const PassRaster& b,
                                                         const RasterRect& rect,
                                                         std::int64_t radius, std::int64_t step) {
    step = std::max<std::int64_t>(step, 1);
    const std::vector<ShiftCandidate> coarse = coarse_shift_candidates(radius, step);
    const std::vector<std::optional<double>> coarse_scores =
        candidate_scores(a, b, rect, coarse, step < 3 ? 2 : step);

    struct Scored {
        ShiftCandidate shift;
        double score;
    };
    std::vector<Scored> kept;
    // Shifts without a correlation are left out here, so the peak and the runner-up are chosen
    // among real scores.
    for (std::size_t i = 0; i < coarse.size(); ++i) {
        if (coarse_scores[i]) {
            kept.push_back({coarse[i], *coarse_scores[i]});
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < kept.size(); ++i) {
        // With >= the later of two equal scores wins, which keeps the choice repeatable. The
        // integer keys give a defined order even for a NaN, where a plain comparison would be
        // false both ways.
        if (total_order_key(kept[i].score) >= total_order_key(kept[best].score)) {
            best = i;
        }
    }
    const ShiftCandidate peak = kept[best].shift;
    const double edge = static_cast<double>(radius) - 2.0 * static_cast<double>(step);
    const auto bx = static_cast<double>(peak.dx);
    const auto by = static_cast<double>(peak.dy);
    // A peak this far out may be only the flank of a maximum beyond the disc. With radius 40 and
    // step 4 the limit is 32: (32, 0) is rejected, (28, 12) passes since 928 < 1024.
    if (bx * bx + by * by >= edge * edge) {
        return std::nullopt;
    }

    std::optional<double> second;
    for (const Scored& candidate : kept) {
        // Neighbours of the peak score high simply because they are close to it, so the runner-up
        // must lie more than 6 steps away along at least one axis, which is over 24 pixels for
        // step 4.
        const bool far = std::abs(candidate.shift.dx - peak.dx) > 6 * step ||
                         std::abs(candidate.shift.dy - peak.dy) > 6 * step;
        if (far && !std::isnan(candidate.score) && (!second || candidate.score > *second)) {
            second = candidate.score;
        }
    }
    // Taken from the coarse scores, where both shifts were sampled alike. Without any distant
    // rival it is set to 1.
    const double prominence = second ? kept[best].score - *second : 1.0;

    const std::vector<ShiftCandidate> fine = fine_shift_candidates(peak.dx, peak.dy, step);
    // Sampling step 1 reads the full resolution, so these scores are not comparable with the
    // coarse ones and the winner is chosen afresh.
    const std::vector<std::optional<double>> fine_scores = candidate_scores(a, b, rect, fine, 1);
    std::optional<std::size_t> winner;
    for (std::size_t i = 0; i < fine.size(); ++i) {
        if (fine_scores[i] && (!winner || total_order_key(*fine_scores[i]) >=
                                              total_order_key(*fine_scores[*winner]))) {
            winner = i;
        }
    }
    if (!winner) {
        return std::nullopt;
    }
    return CorrelationShift{fine[*winner].dx, fine[*winner].dy, *fine_scores[*winner], prominence};
}

} // namespace kestrune
