#pragma once

#include "model/error.hpp"
#include "mosaic/vireon/features.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// Placement of a target picture relative to a reference picture of the same sea floor:
// descriptor pairs by a nearest-neighbour ratio test, then a RANSAC homography.
namespace kestrune {

struct DescriptorMatch {
    std::uint64_t reference_index = 0;
    std::uint64_t target_index = 0;

    friend bool operator==(const DescriptorMatch&, const DescriptorMatch&) = default;
};

// Defaults are the values of the tile-pair check.
struct TileMatchOptions {
    std::uint64_t max_features = 500;
    std::uint32_t min_corner_distance = 8;
    std::uint8_t fast_threshold = 20;
    float ratio = 0.75F;
    double inlier_threshold_px = 3.0;
    double confidence = 0.99;
    std::uint64_t min_inliers = 8;
};

// Row-major h11 .. h33, unit norm, h33 > 0. Maps reference (x, y) to target
// ((h11 x + h12 y + h13) / w, (h21 x + h22 y + h23) / w), w = h31 x + h32 y + h33.
using Homography = std::array<double, 9>;

struct TileMatch {
    Homography homography{};
    std::uint64_t inliers = 0;
    std::uint64_t matches = 0;
    double inlier_ratio = 0.0;
    double mean_error_px = 0.0;
    double rotation_deg = 0.0;

    friend bool operator==(const TileMatch&, const TileMatch&) = default;
};

struct PixelPoint {
    double x = 0.0;
    double y = 0.0;
};

PixelPoint map_point(const Homography& h, PixelPoint p);

// Pairs in reference order; no cross-check, so two reference features may share a target.
std::vector<DescriptorMatch> match_descriptors(std::span<const TileFeature> reference,
                                               std::span<const TileFeature> target, float ratio);

std::uint32_t hamming_distance(const FeatureDescriptor& a, const FeatureDescriptor& b);

Result<TileMatch> match_tile_features(const TileMatchOptions& options, const GrayPicture& reference,
                                      const GrayPicture& target);

// The same from feature lists already computed with the options' detection settings.
Result<TileMatch> match_feature_lists(const TileMatchOptions& options,
                                      std::span<const TileFeature> reference,
                                      std::span<const TileFeature> target);

// Sum of the reprojection distances of the masked matches.
double inlier_residual_sum(std::span<const std::uint8_t> inlier_mask, const Homography& h,
                           std::span<const PixelPoint> reference,
                           std::span<const PixelPoint> target);

} // namespace kestrune
