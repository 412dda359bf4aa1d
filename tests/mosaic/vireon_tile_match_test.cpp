#include "fixtures/vireon_builder.hpp"
#include "mosaic/vireon/tile_match.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::flat_picture;
using fixtures::textured_picture;

// A random-looking descriptor per key; two keys differ in about half their bits.
FeatureDescriptor descriptor_for(std::uint64_t key) {
    FeatureDescriptor d{};
    std::uint64_t s = key * 0x9E3779B97F4A7C15ULL + 1;
    for (auto& byte : d) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        byte = static_cast<std::uint8_t>(s >> 24);
    }
    return d;
}

TileFeature feature(std::uint64_t key, float x, float y) {
    return TileFeature{descriptor_for(key), 1.0, x, y};
}

TEST(MatchTileFeatures, RecoversATranslation) {
    struct Shift {
        std::int64_t dx, dy;
    };
    for (const Shift s : {Shift{0, 0}, Shift{3, -16}, Shift{-9, 5}}) {
        const GrayPicture reference = textured_picture(320, 96, 21);
        const GrayPicture target = textured_picture(320, 96, 21, s.dx, s.dy);
        const auto match = match_tile_features(TileMatchOptions{}, reference, target);
        ASSERT_TRUE(match) << match.error().message();
        const Homography& h = match->homography;
        EXPECT_NEAR(h[2] / h[8], static_cast<double>(s.dx), 1e-6);
        EXPECT_NEAR(h[5] / h[8], static_cast<double>(s.dy), 1e-6);
        for (const std::size_t i : {0U, 4U}) {
            EXPECT_NEAR(h[i] / h[8], 1.0, 1e-9);
        }
        for (const std::size_t i : {1U, 3U, 6U, 7U}) {
            EXPECT_NEAR(h[i] / h[8], 0.0, 1e-9);
        }
        double norm = 0.0;
        for (const double v : h) {
            norm += v * v;
        }
        EXPECT_NEAR(norm, 1.0, 1e-12);
        EXPECT_GT(h[8], 0.0);
        EXPECT_NEAR(match->rotation_deg, 0.0, 1e-9);
        EXPECT_NEAR(match->mean_error_px, 0.0, 1e-6);
        EXPECT_GE(match->inliers, 20U);
        EXPECT_DOUBLE_EQ(match->inlier_ratio,
                         static_cast<double>(match->inliers) / static_cast<double>(match->matches));
        // The generator is reseeded on every call: a second call gives the same bytes.
        EXPECT_EQ(match_tile_features(TileMatchOptions{}, reference, target), match);
    }
}

TEST(MatchTileFeatures, FailureTexts) {
    const GrayPicture textured = textured_picture(320, 96, 21);
    const std::size_t textured_count = picture_features(textured, 20, 8, 500).size();

    // Nine isolated bright pixels: nine features.
    GrayPicture nine = flat_picture(200, 60, 30);
    for (std::uint32_t i = 0; i < 9; ++i) {
        nine.pixels[30 * 200 + 20 + 18 * i] = 220;
    }
    ASSERT_EQ(picture_features(nine, 20, 8, 500).size(), 9U);
    auto result = match_tile_features(TileMatchOptions{}, textured, nine);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Not enough features (ref=" + std::to_string(textured_count) + ", tgt=9)");

    // Twelve identical corners: every best distance ties with the second, so nothing matches.
    GrayPicture twelve = flat_picture(260, 60, 30);
    for (std::uint32_t i = 0; i < 12; ++i) {
        twelve.pixels[30 * 260 + 20 + 18 * i] = 220;
    }
    result = match_tile_features(TileMatchOptions{}, twelve, twelve);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Not enough matches: 0");
}

TEST(MatchFeatureLists, RansacFailures) {
    // Twelve exact matches on one row: every four-point sample is degenerate.
    std::vector<TileFeature> reference;
    std::vector<TileFeature> target;
    for (std::uint64_t k = 0; k < 12; ++k) {
        reference.push_back(feature(k, 20.0F + 10.0F * static_cast<float>(k), 30.0F));
        target.push_back(feature(k, 25.0F + 10.0F * static_cast<float>(k), 14.0F));
    }
    auto result = match_feature_lists(TileMatchOptions{}, reference, target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "RANSAC failed \u2014 too few inliers");

    // Seven matches agree on a shift, five are scattered: the best model has 7 inliers.
    reference.clear();
    target.clear();
    const float scatter[5][2] = {{200, 3}, {7, 90}, {150, 150}, {60, 5}, {3, 40}};
    for (std::uint64_t k = 0; k < 12; ++k) {
        const float x = 20.0F + 23.0F * static_cast<float>(k % 4);
        const float y = 20.0F + 17.0F * static_cast<float>(k / 4) + static_cast<float>(k);
        reference.push_back(feature(k, x, y));
        if (k < 7) {
            target.push_back(feature(k, x + 4.0F, y - 16.0F));
        } else {
            target.push_back(feature(k, scatter[k - 7][0], scatter[k - 7][1]));
        }
    }
    result = match_feature_lists(TileMatchOptions{}, reference, target);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Too few inliers: 7");

    TileMatchOptions lenient;
    lenient.min_inliers = 7;
    const auto accepted = match_feature_lists(lenient, reference, target);
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_EQ(accepted->inliers, 7U);
    EXPECT_EQ(accepted->matches, 12U);
    EXPECT_NEAR(accepted->homography[2] / accepted->homography[8], 4.0, 1e-6);
    EXPECT_NEAR(accepted->homography[5] / accepted->homography[8], -16.0, 1e-6);
}

TEST(MatchDescriptors, RatioTestAndTies) {
    const std::vector<TileFeature> reference = {feature(1, 0, 0), feature(2, 0, 0),
                                                feature(3, 0, 0)};
    // A single target: every reference feature pairs with it (second best stays 2^32 - 1).
    const std::vector<TileFeature> one = {feature(9, 0, 0)};
    EXPECT_EQ(match_descriptors(reference, one, 0.75F),
              (std::vector<DescriptorMatch>{{0, 0}, {1, 0}, {2, 0}}));
    // An empty target list matches nothing.
    EXPECT_TRUE(match_descriptors(reference, {}, 0.75F).empty());
    // Equal distances: the earlier target stays best, the tie fills the second best.
    const std::vector<TileFeature> twins = {feature(2, 0, 0), feature(2, 0, 0)};
    EXPECT_TRUE(match_descriptors(reference, twins, 0.75F).empty());
    // A clear nearest neighbour passes; several references may share one target.
    const std::vector<TileFeature> targets = {feature(7, 0, 0), feature(2, 0, 0), feature(8, 0, 0)};
    const std::vector<TileFeature> twice = {feature(2, 0, 0), feature(2, 0, 0)};
    EXPECT_EQ(match_descriptors(twice, targets, 0.75F),
              (std::vector<DescriptorMatch>{{0, 1}, {1, 1}}));
}

TEST(MatchTileFeatures, LargeRotationDoesNotLock) {
    // The descriptor has no orientation: a quarter turn leaves nothing to match reliably.
    const GrayPicture reference = textured_picture(128, 128, 33);
    GrayPicture turned = reference;
    for (std::uint32_t y = 0; y < 128; ++y) {
        for (std::uint32_t x = 0; x < 128; ++x) {
            turned.pixels[y * 128 + x] = reference.pixels[(127 - x) * 128 + y];
        }
    }
    const auto match = match_tile_features(TileMatchOptions{}, reference, turned);
    ASSERT_FALSE(match);
    EXPECT_EQ(match.error().message().rfind("Not enough matches: ", 0), 0U);
}

} // namespace
} // namespace kestrune
