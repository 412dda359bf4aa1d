/*
 * Denoises one 8-bit grey picture in up to two stages. The speckle filter gets the first try on a
 * copy. When it returns an error, the untouched original goes through a row-wise filter that
 * weighs each pixel against the statistics of its neighbours. Each path reports its progress
 * through diagnostic notes and returns a picture with a strength, so a caller sees a failed first
 * stage only in the notes and in the fixed fallback strength.
 */
#include "imaging/denoise.hpp"

#include "imaging/internal_fdct.hpp"
#include "model/diagnostics.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>

namespace kestrune {
namespace {

constexpr std::uint32_t kLargestSkippedSide = 15;
constexpr float kLowestFallbackThreshold = 0.02F;
constexpr float kFallbackStrength = 0.05F;
constexpr std::int64_t kLargestFallbackRadius = 15;
// Any noise level above this already makes every window flat: the products stay in range.
constexpr std::int64_t kLargestFallbackNoise = 65535;

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point started) {
    const auto elapsed = std::chrono::steady_clock::now() - started;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Each pixel against the mean and variance of its own row within a radius set by the
// threshold: flat windows take their rounded mean, strong edges keep their value, the rest
// blend between the two.
void filter_rows(GrayPicture& picture, float threshold) {
    // Written as a greater-than test, so a NaN threshold also falls back to 0.02.
    const float q = threshold > kLowestFallbackThreshold ? threshold : kLowestFallbackThreshold;
    // A threshold of 0.1 gives a radius of 4, and 0.375 or more reaches the cap of 15.
    std::int64_t radius = saturating_cast<std::int64_t>(std::round(40.0F * q));
    radius = std::clamp<std::int64_t>(radius == 0 ? 1 : radius, 1, kLargestFallbackRadius);
    // The noise level in grey steps, truncated: 0.1 gives 25.
    const std::int64_t noise =
        std::min(saturating_cast<std::int64_t>(q * 255.0F), kLargestFallbackNoise);

    const auto width = static_cast<std::int64_t>(picture.width);
    // Entry 0 stays zero and the other entries are rewritten for each row, so both lists serve all
    // rows without clearing.
    std::vector<std::int64_t> sums(static_cast<std::size_t>(width) + 1);
    std::vector<std::int64_t> squares(static_cast<std::size_t>(width) + 1);
    for (std::size_t y = 0; y < picture.height; ++y) {
        std::uint8_t* row = picture.pixels.data() + y * picture.width;
        // Both prefix lists must be complete before the next loop, which overwrites the row in
        // place; windows summed from the row itself would mix in filtered pixels.
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int64_t v = row[x];
            sums[static_cast<std::size_t>(x) + 1] = sums[static_cast<std::size_t>(x)] + v;
            squares[static_cast<std::size_t>(x) + 1] = squares[static_cast<std::size_t>(x)] + v * v;
        }
        for (std::int64_t x = 0; x < width; ++x) {
            const auto lo = static_cast<std::size_t>(std::max<std::int64_t>(0, x - radius));
            const auto hi = static_cast<std::size_t>(std::min(width, x + radius + 1));
            const auto n = static_cast<std::int64_t>(hi - lo);
            const std::int64_t s1 = sums[hi] - sums[lo];
            const std::int64_t s2 = squares[hi] - squares[lo];
            const std::int64_t value = row[x];
            // The variance times n squared, which keeps the arithmetic in integers; the noise
            // variance below carries the same factor so that the two compare directly.
            const std::int64_t spread = n * s2 - s1 * s1;
            const std::int64_t expected = noise * noise * n * n;
            std::int64_t filtered = 0;
            // A spread of zero must not reach the division. At threshold 0.04 (radius 2, noise
            // 10), a row starting 40, 10, 10 gives its first pixel n = 3, spread 1800 and expected
            // 900: the blend is (60 * 900 + 900 * 40 * 3) / 5400 = 30, halfway between the mean 20
            // and the value 40.
            if (spread > 0 && expected < 4 * spread) {
                filtered = spread >= 4 * expected
                               ? value
                               : (s1 * expected + (spread - expected) * value * n) / (spread * n);
            } else {
                // Adding n / 2 rounds to the nearest integer instead of down.
                filtered = (s1 + n / 2) / n;
            }
            row[x] =
                static_cast<std::uint8_t>(filtered < 1 ? 0 : std::min<std::int64_t>(filtered, 255));
        }
    }
}

} // namespace

DenoisedImage curvelet_denoise_image(GrayPicture picture, float threshold, std::string_view label) {
    const auto started = std::chrono::steady_clock::now();
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    // filter_rows steps through the pixels by width and height without bounds checks, so it
    // depends on this size.
    check_invariant(picture.pixels.size() == std::size_t{w} * h,
                    "grey picture holds width x height pixels");
    const std::string threshold_text = fixed_text(threshold, 4);
    diagnostic_note(
        fmt::format("[curvelet] {}: start {}x{} threshold={}", label, w, h, threshold_text));

    // One short side is enough: a 2000x15 picture is skipped too.
    if (w <= kLargestSkippedSide || h <= kLargestSkippedSide) {
        diagnostic_note(fmt::format("[curvelet] {}: too small, skipping", label));
        return DenoisedImage{std::move(picture), 0.0F};
    }

    // The filter consumes its picture; the copy keeps ours for the fallback.
    Result<DespeckledPicture> despeckled = despeckle_image(picture, threshold);
    if (despeckled) {
        const std::uint64_t ms = elapsed_ms(started);
        diagnostic_note(fmt::format("[curvelet] {}: kt-lee {}x{} threshold={} suggested={} ({}ms)",
                                    label, w, h, threshold_text,
                                    fixed_text(despeckled->strength, 4), ms));
        return DenoisedImage{std::move(despeckled->picture), despeckled->strength};
    }

    const std::string error = despeckled.error().full_text();
    diagnostic_note(fmt::format("[curvelet] {}: fdct failed ({}), sigma fallback", label, error));
    // Works in place on the original picture, which the failed attempt never touched.
    filter_rows(picture, threshold);
    return DenoisedImage{std::move(picture), kFallbackStrength};
}

} // namespace kestrune
