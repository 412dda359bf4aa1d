/*
 * Tests the raster side of registration on synthetic input: box means, the band-pass and fold
 * filters, the overlap correlation, and the two searches for the shift between rasters. A pixel of
 * 0 means no data, and a raster's offsets place its first pixel in a common frame. textured_raster
 * samples one fixed texture in that frame, so two rasters built with different (dx, dy) differ by
 * a known shift that the searches must return. Many expected values sit right at a rule's limit,
 * so a small change of threshold makes a test fail.
 */
#include "fixtures/vireon_builder.hpp"
#include "mosaic/registration/pass_raster.hpp"
#include "mosaic/registration/shift_search.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A value of 0 gives a raster without data; the offsets are the first pixel's place in the common
// frame.
PassRaster flat_raster(std::uint32_t width, std::uint32_t height, std::uint8_t value,
                       std::int64_t column = 0, std::int64_t row = 0) {
    return PassRaster{std::vector<std::uint8_t>(std::size_t{width} * height, value), width, height,
                      column, row};
}

// A raster of the textured sea floor in the common frame, its content moved by (dx, dy): what
// lies at (x, y) in the unmoved raster lies at (x + dx, y + dy) in this one.
PassRaster textured_raster(std::uint32_t width, std::uint32_t height, std::int64_t column,
                           std::int64_t row, std::int64_t dx = 0, std::int64_t dy = 0,
                           std::uint64_t seed = 11) {
    PassRaster raster = flat_raster(width, height, 0, column, row);
    for (std::uint32_t r = 0; r < height; ++r) {
        for (std::uint32_t c = 0; c < width; ++c) {
            // The texture is read at common-frame positions, so rasters with different offsets
            // show the same floor. Subtracting the shift moves the content forward: with dx = 5,
            // column 15 shows what column 10 shows unmoved. The offsets are signed 64-bit, so
            // positions may go negative.
            const double t = fixtures::seabed_texture(seed, row + r - dy, column + c - dx);
            // For t from 0 to 1 the value runs from 20 to 240 and so never becomes 0, which would
            // read as no data.
            raster.pixels[std::size_t{r} * width + c] = static_cast<std::uint8_t>(20.0 + 220.0 * t);
        }
    }
    return raster;
}

TEST(MaskedBoxMean, CountsOnlyDataAndDividesCoverageByTheFullBox) {
    PassRaster raster = flat_raster(20, 20, 100);
    raster.pixels[0] = 0;   // (0, 0) holds no data
    raster.pixels[1] = 190; // (1, 0)
    const BoxMeans box = masked_box_mean(raster, 6);
    // The corner box holds 7 x 7 of the 13 x 13 pixels, one of them empty.
    EXPECT_FLOAT_EQ(box.coverage[0], 48.0F / 169.0F);
    // The mean divides by the 48 pixels that hold data, not by 169: 4890 / 48 = 101.875.
    EXPECT_FLOAT_EQ(box.mean[0], (47.0F * 100.0F + 190.0F) / 48.0F);
    // The box around (10, 10) covers columns and rows 4 to 16, inside the raster and clear of the
    // two altered pixels.
    EXPECT_FLOAT_EQ(box.coverage[10 * 20 + 10], 1.0F);
    EXPECT_FLOAT_EQ(box.mean[10 * 20 + 10], 100.0F);

    // With no data under the box the mean is 0 rather than the result of dividing by a count of
    // zero.
    const BoxMeans empty = masked_box_mean(flat_raster(5, 4, 0), 2);
    EXPECT_EQ(empty.mean, std::vector<float>(20, 0.0F));
    EXPECT_EQ(empty.coverage, std::vector<float>(20, 0.0F));
}

TEST(BandPassRaster, FlatAndEmptyRastersAndTheCoverageBorder) {
    EXPECT_EQ(band_pass_raster(flat_raster(30, 30, 0), 1, 6).pixels,
              std::vector<std::uint8_t>(900, 0));

    // A constant raster has no detail: gain 1 and 128 wherever the coarse box (rc = 6, 169
    // pixels) is at least 70 % full: 10 x 13 pixels at x = 3 are, 9 x 13 at x = 2 and 10 x 10
    // in the corner at (3, 3) are not.
    const PassRaster flat = band_pass_raster(flat_raster(30, 30, 77, 4, -2), 1, 6);
    EXPECT_EQ(flat.column_offset, 4);
    EXPECT_EQ(flat.row_offset, -2);
    const auto at = [&](std::uint32_t x, std::uint32_t y) { return flat.pixels[y * 30 + x]; };
    EXPECT_EQ(at(15, 15), 128);
    EXPECT_EQ(at(3, 15), 128);
    EXPECT_EQ(at(2, 15), 0);
    EXPECT_EQ(at(3, 3), 0);
    // One pixel further in along the diagonal the box holds 11 x 11 = 121 of 169 pixels, 72 %,
    // which passes; at (29, 29) only 49 are left.
    EXPECT_EQ(at(4, 4), 128);
    EXPECT_EQ(at(29, 29), 0);
}

TEST(BandPassRaster, ScalesDetailToTheTargetRms) {
    // A sine ripple: the coarse box sees its mean, the fine box the ripple itself.
    PassRaster ripple = flat_raster(90, 60, 0);
    for (std::uint32_t y = 0; y < 60; ++y) {
        for (std::uint32_t x = 0; x < 90; ++x) {
            ripple.pixels[y * 90 + x] = static_cast<std::uint8_t>(
                std::lround(100.0 + 10.0 * std::sin(2.0 * 3.14159265358979 * x / 9.0)));
        }
    }
    const PassRaster filtered = band_pass_raster(ripple, 1, 6);
    double q = 0.0;
    double sum = 0.0;
    std::size_t n = 0;
    for (const std::uint8_t v : filtered.pixels) {
        if (v != 0) {
            // Deviation is measured from 128, the level of no detail. Pixels of 0 were left empty
            // by the coverage rule and would distort both sums.
            q += (v - 128.0) * (v - 128.0);
            sum += v;
            ++n;
        }
    }
    // Guards the averages below against an output that is mostly or wholly empty.
    ASSERT_GT(n, 3000U);
    EXPECT_NEAR(std::sqrt(q / static_cast<double>(n)), 45.0, 1.0);
    EXPECT_NEAR(sum / static_cast<double>(n), 128.0, 1.5);
}

TEST(FoldDetail, FoldsAbout128AndKeepsEmptyPixels) {
    PassRaster raster = flat_raster(5, 1, 0);
    raster.pixels = {0, 1, 128, 200, 255};
    // A pixel v with data becomes 1 + 2 * |v - 128|: 200 gives 1 + 2 * 72 = 145, and both 1 and
    // 255 give 255. The added 1 keeps a pixel without detail apart from an empty one.
    EXPECT_EQ(fold_detail(raster).pixels, (std::vector<std::uint8_t>{0, 255, 1, 145, 255}));
}

TEST(OverlapCorrelation, NeedsFourHundredPairsAndVarianceOnBothSides) {
    // 20 x 20 = 400 positions of a textured overlap give a value; 399 do not.
    const PassRaster a = textured_raster(20, 20, 0, 0);
    const PassRaster b = textured_raster(20, 20, 0, 0);
    EXPECT_NEAR(*overlap_correlation(a, b, {0, 0, 20, 20}, 0, 0, 1), 1.0, 1e-12);
    PassRaster holed = b;
    holed.pixels[7] = 0;
    EXPECT_FALSE(overlap_correlation(a, holed, {0, 0, 20, 20}, 0, 0, 1));
    // Enough pairs, but a constant raster has zero variance, which would be the divisor of the
    // correlation.
    EXPECT_FALSE(overlap_correlation(flat_raster(30, 30, 9), flat_raster(30, 30, 9), {0, 0, 30, 30},
                                     0, 0, 1));
    // Rectangles are half-open, so left = right = 5 holds no position.
    EXPECT_FALSE(overlap_correlation(a, b, {5, 5, 5, 20}, 0, 0, 1));
    // Every second pixel of a 40 x 40 rectangle is 400 positions again.
    const PassRaster big = textured_raster(40, 40, 0, 0);
    EXPECT_TRUE(overlap_correlation(big, big, {0, 0, 40, 40}, 0, 0, 2));
    // With step 2 this leaves 20 x 19 = 380 positions.
    EXPECT_FALSE(overlap_correlation(big, big, {0, 0, 40, 38}, 0, 0, 2));
}

TEST(OverlapCorrelation, PeaksWhereTheSecondRasterHoldsTheContent) {
    const PassRaster a = textured_raster(120, 90, 10, 20);
    const PassRaster b = textured_raster(110, 100, 14, 15, 5, -3);
    const RasterRect rect = intersect_rects(raster_rect(a), raster_rect(b));
    EXPECT_EQ(rect, (RasterRect{14, 20, 124, 110}));
    // A pixel of a at (x, y) is compared with b at (x + 5, y - 3). For x from 119 the partner lies
    // past b's right edge at 124; the score can reach 1 only because such positions are left out.
    EXPECT_NEAR(*overlap_correlation(a, b, rect, 5, -3, 1), 1.0, 1e-12);
    // The opposite shift must score low, which fixes the sign convention.
    EXPECT_LT(*overlap_correlation(a, b, rect, -5, 3, 1), 0.5);
    EXPECT_LT(*overlap_correlation(a, b, rect, 0, 0, 1), 0.5);
}

TEST(CropLumaWindow, ReadsTheCommonFrameWithZerosOutside) {
    PassRaster raster = flat_raster(3, 2, 0, 10, 20);
    raster.pixels = {1, 2, 3, 4, 5, 6};
    // The window starts one column and one row before the raster, so the raster's first pixel
    // lands at (1, 1) of the crop.
    const GrayPicture crop = crop_luma_window(4, 4, raster, 9, 19);
    EXPECT_EQ(crop.pixels,
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0, 0, 0, 0}));
}

TEST(KeepInteriorFeatures, ProbesNinePixelsOutAndSixAlongTheDiagonals) {
    GrayPicture crop = fixtures::flat_picture(30, 30, 50);
    const auto feature = [](float x, float y) {
        TileFeature f;
        f.x = x;
        f.y = y;
        return f;
    };
    // Column 9 survives (its left probe is column 0), column 8 does not; (20, 20) loses its
    // upper-right diagonal probe (26, 14) to a hole, however strong it is.
    crop.pixels[14 * 30 + 26] = 0;
    // Coordinates are cut to whole pixels, not rounded: 8.9 becomes 8 and its left probe falls at
    // -1, while 20.9 becomes 20 and its lower probe hits row 29, the last one. At 21.0 that probe
    // would be row 30.
    const std::vector<TileFeature> features = {feature(9.7F, 15.0F), feature(8.9F, 15.0F),
                                               feature(20.0F, 20.0F), feature(15.0F, 20.9F),
                                               feature(15.0F, 21.0F)};
    const std::vector<TileFeature> kept = keep_interior_features(features, crop);
    ASSERT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept[0].x, 9.7F);
    EXPECT_EQ(kept[1].y, 20.9F);
    EXPECT_TRUE(keep_interior_features({}, crop).empty());
}

// Builds a cluster near (4, -2), spread over 0.2 in x, followed by outliers 7 apart on the line y
// = 25. Expects inliers <= total; otherwise the list is longer than total.
std::vector<Displacement> displacements_with_inliers(std::size_t total, std::size_t inliers) {
    std::vector<Displacement> list;
    for (std::size_t i = 0; i < inliers; ++i) {
        list.push_back({4.0 + 0.1 * static_cast<double>(i % 3), -2.0});
    }
    for (std::size_t i = inliers; i < total; ++i) {
        // Scattered far from each other and from the cluster.
        list.push_back({-30.0 + 7.0 * static_cast<double>(i - inliers), 25.0});
    }
    return list;
}

TEST(DisplacementConsensus, NeedsTenAgreeingAndAFifthOfAll) {
    struct Case {
        std::size_t total, inliers;
        bool estimate;
    };
    // Each refusal breaks one limit: 9 is below ten whatever the share, and 11 of 60 is below a
    // fifth, which is 12.
    const Case cases[] = {{30, 12, true},  {30, 9, false}, {60, 12, true},
                          {60, 11, false}, {9, 9, false},  {10, 10, true}};
    for (const Case c : cases) {
        const auto estimate =
            displacement_consensus(displacements_with_inliers(c.total, c.inliers));
        ASSERT_EQ(estimate.has_value(), c.estimate) << c.total << " " << c.inliers;
        if (estimate) {
            EXPECT_EQ(estimate->inliers, c.inliers);
            EXPECT_NEAR(estimate->fy, -2.0, 1e-12);
        }
    }
}

TEST(DisplacementConsensus, ModeTiesGoToTheLaterDisplacement) {
    // Two clusters of ten, the second later in the list.
    std::vector<Displacement> list(10, Displacement{1.0, 1.0});
    // Each cluster has ten members and half of the list, so both would pass the consensus rules
    // and only the tie rule decides.
    list.insert(list.end(), 10, Displacement{-8.0, 3.0});
    const auto estimate = displacement_consensus(list);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->fx, -8.0);
    EXPECT_EQ(estimate->inliers, 10U);
}

TEST(ShiftCandidates, LatticeDiscRowAfterRow) {
    struct Case {
        std::int64_t radius, step;
        std::size_t count;
    };
    // The count depends on radius / step alone: 30 / 2 and 60 / 4 both give a disc of radius 15
    // lattice steps, 709 points.
    for (const Case c : {Case{10, 1, 317}, Case{30, 2, 709}, Case{60, 4, 709}, Case{3, 1, 29}}) {
        const std::vector<ShiftCandidate> shifts = coarse_shift_candidates(c.radius, c.step);
        EXPECT_EQ(shifts.size(), c.count) << c.radius;
        for (const ShiftCandidate s : shifts) {
            EXPECT_LE(s.dx * s.dx + s.dy * s.dy, c.radius * c.radius);
            EXPECT_EQ(s.dx % c.step, 0);
        }
    }
    const std::vector<ShiftCandidate> small = coarse_shift_candidates(2, 1);
    ASSERT_EQ(small.size(), 13U);
    // Row -2 of the disc holds only dx = 0; row -1 starts at dx = -1, because (-2, -1) has a
    // squared length of 5, above 4.
    EXPECT_EQ(small.front(), (ShiftCandidate{0, -2}));
    EXPECT_EQ(small[1], (ShiftCandidate{-1, -1}));
    EXPECT_EQ(small.back(), (ShiftCandidate{0, 2}));

    const std::vector<ShiftCandidate> fine = fine_shift_candidates(5, -7, 1);
    // The fine set is a full 3 x 3 square around the centre, corners included, not a disc.
    ASSERT_EQ(fine.size(), 9U);
    EXPECT_EQ(fine.front(), (ShiftCandidate{4, -8}));
    EXPECT_EQ(fine[1], (ShiftCandidate{5, -8}));
    EXPECT_EQ(fine.back(), (ShiftCandidate{6, -6}));
}

TEST(CorrelationShiftSearch, FindsTheShiftOffTheCoarseLattice) {
    const PassRaster a = textured_raster(160, 120, 0, 0);
    const PassRaster b = textured_raster(160, 120, 0, 0, 7, -5);
    // With step 2 the coarse lattice has even shifts only, so (7, -5) can be reached only by the
    // fine step around a coarse peak. Its length of about 8.6 stays below the edge limit of 16.
    const auto found = correlation_shift_search(a, b, {0, 0, 160, 120}, 20, 2);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->cx, 7);
    EXPECT_EQ(found->cy, -5);
    EXPECT_NEAR(found->score, 1.0, 1e-9);
    EXPECT_GT(found->prominence, 0.3);
    // A prominence of 1 is kept for searches without far candidates; here the radius of 20 leaves
    // some beyond 6 s = 12 pixels from the peak.
    EXPECT_LT(found->prominence, 1.0);
}

TEST(CorrelationShiftSearch, RefusesPeaksNearTheEdgeOfTheSearch) {
    const PassRaster a = textured_raster(160, 120, 0, 0);
    // R = 20, s = 2: a peak at distance 16 = R - 2s or beyond is refused, even at score 1.
    EXPECT_FALSE(correlation_shift_search(a, textured_raster(160, 120, 0, 0, 16, 0),
                                          {0, 0, 160, 120}, 20, 2));
    EXPECT_TRUE(correlation_shift_search(a, textured_raster(160, 120, 0, 0, 14, 0),
                                         {0, 0, 160, 120}, 20, 2));
    // A flat pair has no score at all.
    EXPECT_FALSE(correlation_shift_search(flat_raster(100, 100, 5), flat_raster(100, 100, 5),
                                          {0, 0, 100, 100}, 20, 2));
}

TEST(CorrelationShiftSearch, ProminenceIsOneWithoutFarCandidates) {
    // R = 5, s = 1: every candidate lies within 6 s of the peak at (0, 0).
    const PassRaster a = textured_raster(60, 60, 0, 0);
    const auto found = correlation_shift_search(a, a, {0, 0, 60, 60}, 5, 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->cx, 0);
    EXPECT_EQ(found->prominence, 1.0);
}

TEST(FeatureShiftEstimate, MatchesCornersOfTheOverlap) {
    const PassRaster a = textured_raster(240, 160, 0, 0);
    // The overlap is 210 x 140 pixels. Half a pixel of tolerance below is enough for rounding to
    // give (-6, 4).
    const PassRaster b = textured_raster(240, 160, 30, 20, -6, 4);
    const RasterRect rect = intersect_rects(raster_rect(a), raster_rect(b));
    const auto found = feature_shift_estimate(a, b, rect, 20);
    ASSERT_TRUE(found);
    EXPECT_NEAR(found->fx, -6.0, 0.5);
    EXPECT_NEAR(found->fy, 4.0, 0.5);
    EXPECT_GE(found->inliers, 10U);
    // Flat rasters have no corners.
    EXPECT_FALSE(feature_shift_estimate(flat_raster(100, 100, 50), flat_raster(100, 100, 50),
                                        {0, 0, 100, 100}, 20));
}

} // namespace
} // namespace kestrune
