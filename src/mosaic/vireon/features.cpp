/*
 * Turns a grey picture into a short list of corner features that can be compared bit by bit with
 * those of another picture. A scan tests pixels against the ring of 16 around them, a greedy pass
 * keeps the strongest corners that are far enough apart, and each survivor gets 256 brightness
 * comparisons packed into a descriptor. picture_features runs the three stages in that order. No
 * state is kept between calls, so equal input gives equal features.
 */
#include "mosaic/vireon/features.hpp"

#include "model/invariant.hpp"
#include "model/saturating_math.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace kestrune {
namespace {

struct Offset {
    int dx;
    int dy;
};

// Radius-3 circle, clockwise from the top.
constexpr std::array<Offset, 16> kCircle = {{{0, -3},
                                             {1, -3},
                                             {2, -2},
                                             {3, -1},
                                             {3, 0},
                                             {3, 1},
                                             {2, 2},
                                             {1, 3},
                                             {0, 3},
                                             {-1, 3},
                                             {-2, 2},
                                             {-3, 1},
                                             {-3, 0},
                                             {-3, -1},
                                             {-2, -2},
                                             {-1, -3}}};

// Length of the unbroken run on the 16-pixel circle that makes a corner. The compass shortcut in
// detect_fast_corners depends on it: 12 consecutive positions include three of the four compass
// positions, while a run of 9 might include only two.
constexpr int kSegmentLength = 12;
// One more than the circle's radius of 3, so the circle around a scanned pixel stays inside the
// picture. A width of 9 leaves the single column x = 4.
constexpr std::uint32_t kScanMargin = 4;
// Must be at least the largest pattern offset, 11, because describe_corner checks this margin once
// and not each read.
constexpr std::uint32_t kDescriptorMargin = 13;

// The sampling pattern; every offset lies within -11..11 so that a corner 13 pixels from the
// edge reads only pixels of the picture.
constexpr std::array<DescriptorPatternRow, kDescriptorBits> kPattern = {{
    // clang-format off
    {-1, -8, 3, 6}, {5, -7, -8, 4}, {2, 9, -9, -3}, {-6, 1, 7, -5},
    {8, 3, -2, -10}, {-4, 11, 6, -1}, {0, -6, -11, 8}, {9, -4, -3, 7},
    {-7, 5, 4, -9}, {11, -2, -5, 3}, {3, -11, -8, 6}, {-10, 4, 2, -7},
    {6, 8, -4, -2}, {-9, -5, 7, 10}, {1, 6, -6, -8}, {10, -7, -1, 9},
    {-3, 2, 8, -4}, {7, 11, -11, -1}, {4, -3, -7, 7}, {-2, -9, 9, 5},
    {0, 4, -5, -11}, {5, 2, -9, 8}, {-8, -6, 11, 3}, {6, -10, -4, 1},
    {-11, 7, 3, -2}, {8, -5, -6, 10}, {-1, 11, 4, -8}, {10, 6, -3, -4},
    {-5, -1, 1, 9}, {7, 3, -10, -6}, {2, -7, -8, 2}, {-4, 8, 6, -10},
    {9, 1, -2, -5}, {-7, -3, 5, 7}, {11, 8, -6, -9}, {-3, 5, 8, -1},
    {4, -11, -1, 4}, {-9, 2, 3, -7}, {6, 9, -11, 6}, {-5, -8, 10, 2},
    {1, 3, -4, -3}, {7, -6, -8, 11}, {-2, 10, 5, -5}, {9, -9, -7, 1},
    {-6, 4, 2, 8}, {11, -4, -3, -10}, {3, 7, -10, 5}, {-1, -2, 8, -7},
    {5, 11, -9, 3}, {-8, -1, 4, 6}, {6, -5, -11, -4}, {0, 9, 3, -9},
    {-4, -7, 7, 2}, {10, 4, -6, -6}, {-3, 11, 1, -11}, {8, -8, -5, 9},
    {4, 1, -7, -2}, {-10, 6, 9, -3}, {2, -4, -1, 8}, {7, 5, -9, -7},
    {-11, -3, 6, 3}, {5, -1, -4, 10}, {-6, 8, 11, -5}, {3, -6, -8, 4},
    {9, 7, -2, -11}, {-5, 3, 4, -1}, {1, -10, -7, 6}, {8, 2, -11, -8},
    {-3, -5, 10, 9}, {6, 11, -6, -3}, {-9, 1, 5, -4}, {2, 6, -4, 7},
    {11, -7, -10, 2}, {-1, 4, 7, -9}, {4, -2, -5, 11}, {-8, 9, 3, -6},
    {10, -3, -7, 5}, {-4, -10, 6, 1}, {9, 4, -1, -8}, {-6, -5, 8, 7},
    {3, 10, -9, -4}, {5, -8, -11, 3}, {-2, 1, 4, -11}, {7, -1, -10, 8},
    {-11, 5, 2, -3}, {6, -9, -5, 6}, {1, 8, -8, -1}, {10, 3, -3, 9},
    {-7, -4, 9, -6}, {4, 7, -6, -10}, {-10, -2, 5, 4}, {8, 11, -4, -7},
    {-1, -6, 3, 2}, {7, 8, -9, 1}, {-5, -9, 1, 5}, {11, 2, -2, -9},
    {-3, 6, 6, -4}, {9, -5, -6, 8}, {-8, 3, 4, -2}, {5, 9, -7, -5},
    {2, -11, -11, 4}, {6, 4, -4, 9}, {-9, -7, 3, -1}, {10, -10, -5, 6},
    {-1, 2, 8, -8}, {7, -3, -3, 11}, {-4, 5, 1, -7}, {9, 6, -8, 3},
    {-6, -2, 5, -10}, {2, 10, -7, -4}, {11, 1, -2, 7}, {-5, 8, 4, 3},
    {3, -8, -10, -5}, {8, 5, -1, -11}, {-9, 10, 6, -6}, {4, -4, -11, 2},
    {-2, -1, 7, 9}, {10, 8, -6, -2}, {-7, -10, 5, 3}, {1, -5, -4, -9},
    {6, 2, -9, 7}, {-3, -3, 11, -8}, {9, -1, -8, 5}, {-5, 6, 3, -7},
    {5, -6, -1, 1}, {-10, 9, 8, -3}, {2, 4, -7, 10}, {7, -11, -4, 6},
    {-8, -8, 4, -5}, {11, 6, -6, 2}, {-4, 1, 9, -10}, {3, 8, -5, -1},
    {-11, -4, 6, 7}, {8, 9, -3, 4}, {-1, -10, 5, -8}, {4, 3, -9, -6},
    {-7, 7, 2, 11}, {10, -6, -5, -4}, {-6, -9, 7, 2}, {1, 11, -8, -7},
    {9, 3, -11, 5}, {-3, -2, 6, -10}, {5, 5, -4, 8}, {-9, -6, 2, -1},
    {3, -5, -10, 4}, {8, -2, -7, -9}, {-1, 7, 4, -6}, {11, -8, -5, 3},
    {-6, 3, 9, 11}, {2, -9, -3, 7}, {7, 6, -8, -3}, {-4, -4, 5, 10},
    {6, -1, -11, -6}, {-2, 8, 3, -4}, {10, 5, -7, 1}, {-5, -7, 8, -2},
    {4, 11, -9, 9}, {-8, 2, 1, -5}, {9, -7, -6, -8}, {-3, 4, 5, 6},
    {11, -9, -4, -1}, {-1, -3, 7, 8}, {6, 7, -10, -7}, {2, -6, -5, 4},
    {-7, 11, 3, -10}, {8, -4, -2, 5}, {-9, 8, 4, 1}, {5, -3, -11, -5},
    {1, 2, -6, -9}, {7, -7, -4, 3}, {-10, -1, 9, -8}, {4, 9, -8, 6},
    {-5, -2, 6, -3}, {10, 7, -1, 10}, {-3, -8, 2, -4}, {8, 1, -7, -11},
    {3, 5, -9, 2}, {-6, 10, 5, -5}, {11, 4, -11, 8}, {-4, -6, 1, 7},
    {9, -2, -8, -4}, {-2, 5, 7, -6}, {6, -8, -5, 9}, {-1, 9, 4, -2},
    {5, 1, -10, -7}, {-7, -5, 3, 3}, {10, 11, -6, 1}, {-3, -11, 8, -9},
    {2, 7, -9, -3}, {7, 4, -4, -8}, {-8, 6, 1, 10}, {4, -1, -7, 5},
    {-10, 3, 6, -7}, {9, 8, -5, -2}, {-6, -4, 3, 9}, {1, -8, -11, 4},
    {8, -10, -3, -6}, {-4, 7, 5, -9}, {11, -3, -8, 2}, {-2, -7, 4, 8},
    {6, 3, -9, -1}, {-5, 10, 7, -4}, {3, -1, -10, 9}, {10, -5, -6, -3},
    {-1, 5, 2, -10}, {7, 1, -7, 6}, {-9, -9, 9, 4}, {4, 6, -11, -6},
    {-7, 2, 6, 11}, {8, 7, -4, -3}, {-5, -11, 3, 2}, {1, 4, -6, -7},
    {5, 8, -10, -2}, {-3, 1, 9, -8}, {10, 2, -7, 10}, {-8, 5, 4, -4},
    {2, -3, -5, -6}, {7, 9, -9, 7}, {-11, 6, 6, -9}, {4, -7, -2, 3},
    {-6, -1, 8, 4}, {11, 10, -4, 5}, {-3, 7, 3, -5}, {9, -6, -1, -8},
    {5, 4, -8, 1}, {-9, 3, 2, 9}, {6, -4, -7, -3}, {-1, -9, 10, 6},
    {4, 2, -5, -7}, {-10, -8, 7, 3}, {1, 10, -6, -5}, {8, -1, -3, -10},
    {-4, 9, 5, 7}, {3, -3, -9, 4}, {11, 5, -8, -8}, {-6, 6, 9, -2},
    {2, 1, -7, -1}, {7, -8, -11, 9}, {-5, 2, 4, -6}, {10, -4, -2, 8},
    {-8, -3, 6, 5}, {3, 11, -4, -9}, {9, 7, -10, 3}, {-1, -5, 5, -11},
    {6, 8, -3, -7}, {2, -2, -8, 1}, {-7, 4, 5, -10}, {11, -6, -4, 8},
    {-3, -4, 7, 3}, {8, -11, -5, 6}, {-10, 7, 4, -1}, {1, -7, -6, 9},
    {5, 3, -9, -5}, {-2, 11, 6, -8}, {9, -3, -11, 2}, {-5, 7, 3, -1},
    // clang-format on
}};

// Pixel reads here have no bounds check of their own, so both functions that touch pixels call
// this first.
void check_picture(const GrayPicture& picture) {
    check_invariant(picture.pixels.size() ==
                        static_cast<std::size_t>(picture.width) * picture.height,
                    "grey picture buffer matches its size");
}

// Strict: a pixel exactly threshold away from the centre counts as neither brighter nor darker.
bool is_brighter(int p, int hi) {
    return p > hi;
}
bool is_darker(int p, int lo) {
    return p < lo;
}

} // namespace

std::span<const DescriptorPatternRow, kDescriptorBits> descriptor_pattern() {
    return kPattern;
}

std::vector<Corner> detect_fast_corners(const GrayPicture& picture, std::uint8_t threshold) {
    check_picture(picture);
    std::vector<Corner> corners;
    // Saturating, because the sizes are unsigned: a width of 3 gives an end of 0 and an empty
    // loop, where plain subtraction would wrap to a huge bound.
    const std::uint32_t y_end = saturating_sub(picture.height, kScanMargin);
    const std::uint32_t x_end = saturating_sub(picture.width, kScanMargin);
    const std::ptrdiff_t stride = picture.width;
    for (std::uint32_t y = kScanMargin; y < y_end; ++y) {
        const std::uint8_t* row = picture.pixels.data() + static_cast<std::ptrdiff_t>(y) * stride;
        for (std::uint32_t x = kScanMargin; x < x_end; ++x) {
            const std::uint8_t* centre = row + x;
            const int c = *centre;
            // Held as int so the limits may leave 0..255: a centre of 250 with threshold 20 gives
            // hi = 270, which no pixel exceeds, so only a dark run can qualify there.
            const int hi = c + threshold;
            const int lo = c - threshold;
            // The four compass pixels reject most candidates before the circle is read.
            const int compass[4] = {centre[-3 * stride], centre[3], centre[3 * stride], centre[-3]};
            int bright = 0;
            int dark = 0;
            for (const int p : compass) {
                bright += is_brighter(p, hi) ? 1 : 0;
                dark += is_darker(p, lo) ? 1 : 0;
            }
            // The compass pixels sit four apart on the circle, so a run of 12 misses at most one
            // of them. Fewer than three on both sides therefore rules out a corner, and skipping
            // loses nothing.
            if (bright < 3 && dark < 3) {
                continue;
            }
            std::array<int, 16> circle{};
            for (std::size_t k = 0; k < kCircle.size(); ++k) {
                circle[k] = centre[kCircle[k].dy * stride + kCircle[k].dx];
            }
            int bright_run = 0;
            int dark_run = 0;
            bool corner = false;
            // Walking the circle twice finds runs that cross the end of the array: one covering
            // positions 10 to 15 and 0 to 5 reaches length 12 at step 21.
            for (std::size_t step = 0; step < 2 * circle.size() && !corner; ++step) {
                const int p = circle[step % circle.size()];
                bright_run = is_brighter(p, hi) ? bright_run + 1 : 0;
                dark_run = is_darker(p, lo) ? dark_run + 1 : 0;
                corner = bright_run >= kSegmentLength || dark_run >= kSegmentLength;
            }
            if (!corner) {
                continue;
            }
            // The score uses all 16 pixels, not just the run. Twelve pixels differing by 40 and
            // four by 0 give 480 / 16 = 30.
            int sum = 0;
            for (const int p : circle) {
                sum += std::abs(p - c);
            }
            corners.push_back(Corner{x, y, static_cast<double>(sum) / 16.0});
        }
    }
    return corners;
}

// Greedy: the strongest corner is taken first, and each later one is dropped if it lies too near
// one already kept. A max_count of 0 gives an empty result.
std::vector<Corner> select_strong_corners(std::vector<Corner> corners, std::uint32_t min_distance,
                                          std::size_t max_count) {
    if (corners.size() >= 2) {
        // Stable, so corners of equal score keep their scan order and the selection is repeatable.
        std::stable_sort(corners.begin(), corners.end(),
                         [](const Corner& a, const Corner& b) { return a.score > b.score; });
    }
    std::vector<Corner> kept;
    // Caps the work when many corners crowd together, at the price of sometimes returning fewer
    // than max_count. The test before multiplying keeps 4 * max_count from wrapping to a small
    // budget.
    const std::size_t budget = max_count > std::numeric_limits<std::size_t>::max() / 4
                                   ? std::numeric_limits<std::size_t>::max()
                                   : 4 * max_count;
    const std::size_t candidates = std::min(budget, corners.size());
    const double min_squared =
        static_cast<double>(static_cast<std::uint64_t>(min_distance) * min_distance);
    for (std::size_t i = 0; i < candidates && kept.size() < max_count; ++i) {
        const Corner& candidate = corners[i];
        const bool crowded = std::any_of(kept.begin(), kept.end(), [&](const Corner& k) {
            const double dx = static_cast<double>(candidate.x) - static_cast<double>(k.x);
            const double dy = static_cast<double>(candidate.y) - static_cast<double>(k.y);
            // Corners exactly at the minimum distance are allowed: with min_distance 10, a step of
            // (6, 8) gives 100 > 100, which is false. A distance of 0 turns spacing off.
            return min_squared > dx * dx + dy * dy;
        });
        if (!crowded) {
            kept.push_back(candidate);
        }
    }
    return kept;
}

std::optional<TileFeature> describe_corner(const GrayPicture& picture, const Corner& corner) {
    check_picture(picture);
    // Widened to 64 bits so that adding the margin can't wrap for large 32-bit coordinates.
    const std::uint64_t x = corner.x;
    const std::uint64_t y = corner.y;
    // The smallest picture that passes is 27 by 27, with the corner at (13, 13): 13 + 13 = 26 is
    // still below 27. Corners from detect_fast_corners can fail here, as that scan starts 4 pixels
    // in.
    if (x < kDescriptorMargin || y < kDescriptorMargin || x + kDescriptorMargin >= picture.width ||
        y + kDescriptorMargin >= picture.height) {
        return std::nullopt;
    }
    const auto sample = [&](int dx, int dy) {
        const auto column = static_cast<std::size_t>(static_cast<std::int64_t>(x) + dx);
        const auto row = static_cast<std::size_t>(static_cast<std::int64_t>(y) + dy);
        return picture.pixels[row * picture.width + column];
    };
    TileFeature feature;
    for (std::size_t i = 0; i < kPattern.size(); ++i) {
        const DescriptorPatternRow& row = kPattern[i];
        // Bit i goes to byte i / 8, position i % 8, so comparison 10 sets bit 2 of byte 1. Equal
        // pixels leave the bit at 0.
        if (sample(row.dx1, row.dy1) < sample(row.dx2, row.dy2)) {
            feature.descriptor[i / 8] |= static_cast<std::uint8_t>(1U << (i % 8));
        }
    }
    feature.score = corner.score;
    feature.x = static_cast<float>(corner.x);
    feature.y = static_cast<float>(corner.y);
    return feature;
}

// The result can be shorter than the input, so an index into it isn't an index into corners; the x
// and y stored in each feature give the position.
std::vector<TileFeature> describe_corners(const GrayPicture& picture,
                                          std::span<const Corner> corners) {
    std::vector<TileFeature> features;
    features.reserve(corners.size());
    for (const Corner& corner : corners) {
        if (auto feature = describe_corner(picture, corner)) {
            features.push_back(*feature);
        }
    }
    return features;
}

// Selection comes before description, so a strong corner too near the edge still uses up one of
// the max_count places and then yields no feature. The list may therefore be shorter than
// max_count even when weaker corners were available.
std::vector<TileFeature> picture_features(const GrayPicture& picture, std::uint8_t threshold,
                                          std::uint32_t min_distance, std::size_t max_count) {
    const auto selected =
        select_strong_corners(detect_fast_corners(picture, threshold), min_distance, max_count);
    return describe_corners(picture, selected);
}

} // namespace kestrune
