/*
 * Finds the homography that carries one picture's corner features onto another's. Descriptors are
 * paired by nearest Hamming distance with a ratio test, then random groups of four pairs each
 * propose a model, and the model that agrees with the most pairs wins. Too few features, matches
 * or inliers are reported as a failure. The winning model is returned as solved from its four
 * pairs, without a refit to all inliers.
 */
#include "mosaic/vireon/tile_match.hpp"

#include "model/geodesy.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>

namespace kestrune {
namespace {

constexpr std::size_t kMinFeatures = 10;
// Each pair gives two equations, so four pairs fix the eight unknowns left once a homography's
// free scale is set.
constexpr std::size_t kSampleSize = 4;
constexpr std::size_t kMaxIterations = 1000;
constexpr double kDegeneratePivot = 1e-12;

// 64-bit linear congruential generator, reseeded on every call so that equal inputs give
// equal results.
class SampleGenerator {
  public:
    // Takes the high bits because the low bits of such a generator modulo 2^64 repeat with short
    // periods. n must not be 0.
    std::size_t draw(std::size_t n) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((state_ >> 33) % n);
    }

  private:
    std::uint64_t state_ = 0xDEADBEEF12345678ULL;
};

// Four distinct indices below n. With n under 4 the redraw loop would never end, which is why
// match_feature_lists turns away shorter match lists first.
std::array<std::size_t, kSampleSize> draw_sample(SampleGenerator& generator, std::size_t n) {
    std::array<std::size_t, kSampleSize> sample{};
    for (std::size_t k = 0; k < kSampleSize; ++k) {
        std::size_t index = generator.draw(n);
        // Only the first k entries are searched; the rest are still 0 and would make index 0 look
        // taken.
        while (std::find(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k), index) !=
               sample.begin() + static_cast<std::ptrdiff_t>(k)) {
            index = generator.draw(n);
        }
        sample[k] = index;
    }
    return sample;
}

// Gauss-Jordan elimination of the 8 x 9 system of four point pairs; nothing when a pivot
// is (numerically) zero.
std::optional<Homography>
solve_four_point_model(std::span<const PixelPoint> reference, std::span<const PixelPoint> target,
                       const std::array<std::size_t, kSampleSize>& sample) {
    // Columns 0 to 7 belong to h[0]..h[7] and column 8 to h[8]. The first row of a pair states u *
    // (h6 * x + h7 * y + h8) = h0 * x + h1 * y + h2, and the second does the same for v.
    std::array<std::array<double, 9>, 8> a{};
    for (std::size_t k = 0; k < kSampleSize; ++k) {
        const double x = reference[sample[k]].x;
        const double y = reference[sample[k]].y;
        const double u = target[sample[k]].x;
        const double v = target[sample[k]].y;
        a[2 * k] = {-x, -y, -1.0, 0.0, 0.0, 0.0, u * x, u * y, u};
        a[2 * k + 1] = {0.0, 0.0, 0.0, -x, -y, -1.0, v * x, v * y, v};
    }
    for (std::size_t i = 0; i < 8; ++i) {
        std::size_t pivot_row = i;
        double largest = std::abs(a[i][i]);
        for (std::size_t r = i + 1; r < 8; ++r) {
            if (std::abs(a[r][i]) > largest) {
                largest = std::abs(a[r][i]);
                pivot_row = r;
            }
        }
        // Written as a negation so that a NaN pivot is refused too.
        if (!(largest >= kDegeneratePivot)) {
            return std::nullopt;
        }
        std::swap(a[i], a[pivot_row]);
        const double pivot = a[i][i];
        for (double& value : a[i]) {
            value /= pivot;
        }
        for (std::size_t r = 0; r < 8; ++r) {
            if (r == i) {
                continue;
            }
            // Copied first because the inner loop overwrites a[r][i]. Rows above the pivot are
            // cleared as well, so no back substitution is needed.
            const double factor = a[r][i];
            for (std::size_t c = 0; c < 9; ++c) {
                a[r][c] -= factor * a[i][c];
            }
        }
    }
    // With h[8] taken as 1, the reduced rows read h[k] = -a[k][8]; all nine are then divided by
    // their length. For the identity map the length is sqrt(3), so h[0], h[4] and h[8] each become
    // about 0.577.
    double squares = 1.0;
    for (std::size_t k = 0; k < 8; ++k) {
        squares += a[k][8] * a[k][8];
    }
    const double norm = std::sqrt(squares);
    Homography h{};
    for (std::size_t k = 0; k < 8; ++k) {
        h[k] = -a[k][8] / norm;
    }
    h[8] = 1.0 / norm;
    return h;
}

// Every mask entry is rewritten, so one buffer as long as reference serves all models. A point
// mapped to infinity or NaN fails the comparison and counts as an outlier.
std::size_t mark_inliers(const Homography& h, std::span<const PixelPoint> reference,
                         std::span<const PixelPoint> target, double threshold_squared,
                         std::vector<std::uint8_t>& mask) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const PixelPoint mapped = map_point(h, reference[i]);
        const double dx = mapped.x - target[i].x;
        const double dy = mapped.y - target[i].y;
        const bool inlier = dx * dx + dy * dy < threshold_squared;
        mask[i] = inlier ? 1 : 0;
        count += inlier ? 1 : 0;
    }
    return count;
}

// Iterations needed to draw an outlier-free sample with the wanted confidence.
std::uint64_t adaptive_iteration_bound(std::size_t inliers, std::size_t n, double confidence) {
    // q is the outlier share, clamped so that a model with no outliers doesn't lead to log(0).
    // With 50 of 100 pairs as inliers and confidence 0.99, w^4 = 0.0625 and the bound is log(0.01)
    // / log(0.9375), about 71.
    const double q =
        std::clamp(1.0 - static_cast<double>(inliers) / static_cast<double>(n), 1e-6, 0.999999);
    const double w = 1.0 - q;
    const double bound = std::log(1.0 - confidence) / std::log(1.0 - w * w * w * w);
    return saturating_cast<std::uint64_t>(bound);
}

} // namespace

// Dividing by w cancels any common scale of h, so the unit-length form maps points just as the
// form with h[8] = 1 does.
PixelPoint map_point(const Homography& h, PixelPoint p) {
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    return PixelPoint{(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

std::uint32_t hamming_distance(const FeatureDescriptor& a, const FeatureDescriptor& b) {
    std::uint32_t distance = 0;
    // Reads four 8-byte words; memcpy avoids misaligned access, and byte order has no effect on a
    // bit count.
    for (std::size_t offset = 0; offset < kDescriptorBytes; offset += sizeof(std::uint64_t)) {
        std::uint64_t wa = 0;
        std::uint64_t wb = 0;
        std::memcpy(&wa, a.data() + offset, sizeof wa);
        std::memcpy(&wb, b.data() + offset, sizeof wb);
        distance += static_cast<std::uint32_t>(std::popcount(wa ^ wb));
    }
    return distance;
}

// Compares each reference feature with each target feature. Matches are one-way: several reference
// features may pick the same target.
std::vector<DescriptorMatch> match_descriptors(std::span<const TileFeature> reference,
                                               std::span<const TileFeature> target, float ratio) {
    std::vector<DescriptorMatch> matches;
    for (std::size_t r = 0; r < reference.size(); ++r) {
        std::uint32_t best = std::numeric_limits<std::uint32_t>::max();
        std::uint32_t second = std::numeric_limits<std::uint32_t>::max();
        std::size_t best_index = 0;
        for (std::size_t t = 0; t < target.size(); ++t) {
            const std::uint32_t d = hamming_distance(reference[r].descriptor, target[t].descriptor);
            if (d < best) {
                second = best;
                best = d;
                best_index = t;
            } else if (d < second) {
                second = d;
            }
        }
        // Keeps a match only if the best is clearly ahead: at ratio 0.75, distances 30 and 50 pass
        // (37.5 > 30), while 30 and 40 don't (30 > 30).
        if (second != 0 && ratio * static_cast<float>(second) > static_cast<float>(best)) {
            matches.push_back(DescriptorMatch{r, best_index});
        }
    }
    return matches;
}

// Adds plain distances, not squares, so dividing by the inlier count gives a mean in pixels.
double inlier_residual_sum(std::span<const std::uint8_t> inlier_mask, const Homography& h,
                           std::span<const PixelPoint> reference,
                           std::span<const PixelPoint> target) {
    double sum = 0.0;
    const std::size_t n = std::min({inlier_mask.size(), reference.size(), target.size()});
    for (std::size_t i = 0; i < n; ++i) {
        if (inlier_mask[i] == 0) {
            continue;
        }
        const PixelPoint mapped = map_point(h, reference[i]);
        const double dx = mapped.x - target[i].x;
        const double dy = mapped.y - target[i].y;
        sum += std::sqrt(dx * dx + dy * dy);
    }
    return sum;
}

Result<TileMatch> match_feature_lists(const TileMatchOptions& options,
                                      std::span<const TileFeature> reference,
                                      std::span<const TileFeature> target) {
    if (reference.size() < kMinFeatures || target.size() < kMinFeatures) {
        return fail(
            fmt::format("Not enough features (ref={}, tgt={})", reference.size(), target.size()));
    }
    const auto matches = match_descriptors(reference, target, options.ratio);
    if (matches.size() < kSampleSize) {
        return fail(fmt::format("Not enough matches: {}", matches.size()));
    }
    std::vector<PixelPoint> reference_points;
    std::vector<PixelPoint> target_points;
    reference_points.reserve(matches.size());
    target_points.reserve(matches.size());
    for (const DescriptorMatch& m : matches) {
        const TileFeature& r = reference[m.reference_index];
        const TileFeature& t = target[m.target_index];
        reference_points.push_back({static_cast<double>(r.x), static_cast<double>(r.y)});
        target_points.push_back({static_cast<double>(t.x), static_cast<double>(t.y)});
    }

    const std::size_t n = matches.size();
    const double threshold_squared = options.inlier_threshold_px * options.inlier_threshold_px;
    SampleGenerator generator;
    std::vector<std::uint8_t> mask(n, 0);
    // mask is overwritten by each model, so the winner's marks are copied here for the error sum.
    std::vector<std::uint8_t> best_mask;
    std::optional<Homography> best_model;
    std::size_t best_count = 0;
    for (std::size_t iteration = 0; iteration < kMaxIterations; ++iteration) {
        const auto sample = draw_sample(generator, n);
        const auto model = solve_four_point_model(reference_points, target_points, sample);
        if (!model) {
            continue;
        }
        const std::size_t count =
            mark_inliers(*model, reference_points, target_points, threshold_squared, mask);
        // Only strictly more inliers win, so the earlier model keeps a tie and a model without
        // inliers is never stored. best_count is thus at least 1 wherever best_model is set, which
        // keeps the later division off 0.
        if (count <= best_count) {
            continue;
        }
        best_count = count;
        best_model = model;
        best_mask = mask;
        // Checked only when a better model is found, so without a late improvement the loop runs
        // on to kMaxIterations.
        if (iteration > adaptive_iteration_bound(count, n, options.confidence)) {
            break;
        }
    }
    if (!best_model) {
        return fail("RANSAC failed \u2014 too few inliers");
    }
    if (best_count < options.min_inliers) {
        return fail(fmt::format("Too few inliers: {}", best_count));
    }
    TileMatch result;
    result.homography = *best_model;
    result.inliers = best_count;
    result.matches = n;
    result.inlier_ratio = static_cast<double>(best_count) / static_cast<double>(n);
    result.mean_error_px =
        inlier_residual_sum(best_mask, *best_model, reference_points, target_points) /
        static_cast<double>(best_count);
    // The common scale 1 / norm is positive and so leaves the angle unchanged. For a plain turn of
    // 30 degrees, h[3] and h[0] stand as 0.5 to 0.866, which gives 30.
    result.rotation_deg = std::atan2(best_model->at(3), best_model->at(0)) * kDegreesPerRadian;
    return result;
}

// Both pictures go through the same detection settings, and the resulting homography maps
// reference pixels to target pixels.
Result<TileMatch> match_tile_features(const TileMatchOptions& options, const GrayPicture& reference,
                                      const GrayPicture& target) {
    const auto reference_features =
        picture_features(reference, options.fast_threshold, options.min_corner_distance,
                         static_cast<std::size_t>(options.max_features));
    const auto target_features =
        picture_features(target, options.fast_threshold, options.min_corner_distance,
                         static_cast<std::size_t>(options.max_features));
    return match_feature_lists(options, reference_features, target_features);
}

} // namespace kestrune
