/*
 * Works on the picture in place in two passes: blend_stitch_seam first scales both sides of the
 * seam towards a shared brightness, then mixes each row with its own mirror image. The order
 * matters, because the texture energies and the mixing both read the evened pixels. Both passes
 * fade with distance from the seam, so columns outside the band keep their values. Luma is
 * computed on a scale of 0 to 1, while the stored channels stay bytes.
 */
#include "imaging/seam.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrune {
namespace {

constexpr double kLowestMeanLuma = 0.0001;
constexpr double kSmallestCorrection = 0.02;
constexpr float kMirrorShare = 0.55F;

// There is no bounds check, so callers keep x and y inside the picture. The 64-bit y keeps the
// pixel index from wrapping on large pictures.
float luma_at(const RgbPicture& picture, std::uint64_t x, std::uint64_t y) {
    const std::uint8_t* pixel = &picture.pixels[(y * picture.width + x) * 3];
    return (0.299F * static_cast<float>(pixel[0]) + 0.587F * static_cast<float>(pixel[1]) +
            0.114F * static_cast<float>(pixel[2])) /
           255.0F;
}

// The cast drops the fraction, so 99.9 becomes 99; clamping first keeps the value within a byte.
std::uint8_t clamp_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0.0F, 255.0F));
}

// Multiplies columns first .. end - 1 by 1 + delta (1 - (n / band)^2), n the distance from the
// seam that `distance` gives.
template <class Distance>
void correct_columns(RgbPicture& picture, std::uint32_t first, std::uint32_t end, double delta,
                     std::uint32_t band, Distance&& distance) {
    for (std::uint64_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = first; x < end; ++x) {
            // With delta 0.2 and a band of 40, the factor is 1.2 at the seam, 1.15 at 20 columns
            // and 1 at 40.
            const double n = static_cast<double>(distance(x)) / static_cast<double>(band);
            const auto factor = static_cast<float>(1.0 + delta * (1.0 - n * n));
            std::uint8_t* pixel = &picture.pixels[(y * picture.width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                pixel[c] = clamp_byte(static_cast<float>(pixel[c]) * factor);
            }
        }
    }
}

} // namespace

float row_texture_energy(const RgbPicture& picture, std::uint32_t row, std::uint32_t first,
                         std::uint32_t end) {
    end = std::min(end, picture.width);
    if (first + 1 >= end || row >= picture.height) {
        return 0.0F;
    }
    float total = 0.0F;
    for (std::uint32_t x = first; x < end; ++x) {
        const float here = luma_at(picture, x, row);
        float h = 0.0F;
        // Limited by the picture and not by `end`, so the left side's last column also measures
        // the step across the seam.
        if (x + 1 < picture.width) {
            const float step = luma_at(picture, x + 1, row) - here;
            h = step * step;
        }
        float v = 0.0F;
        if (row + 1 < picture.height) {
            v = luma_at(picture, x, row + 1) - here;
        }
        total += h + 0.25F * v * v;
    }
    return std::sqrt(total / static_cast<float>(end - first));
}

void blend_stitch_seam(RgbPicture& picture, std::uint32_t seam, std::uint32_t band) {
    const std::uint32_t width = picture.width;
    const std::uint32_t height = picture.height;
    if (seam == 0 || seam >= width) {
        return;
    }
    const std::uint32_t lo = band > seam ? 0 : seam - band;
    // Summed in 64 bits so that a very wide band cannot wrap round.
    const std::uint32_t hi =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(width, std::uint64_t{seam} + band));

    // Mean luma of half a band on each side; cut-off columns still count in the divisor.
    const std::uint32_t half = band / 2;
    double left_sum = 0.0;
    double right_sum = 0.0;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint32_t n = 1; n <= half && n <= seam; ++n) {
            left_sum += luma_at(picture, seam - n, y);
        }
        for (std::uint64_t x = seam; x < std::uint64_t{seam} + half && x < width; ++x) {
            right_sum += luma_at(picture, x, y);
        }
    }
    // The floor of 1 covers an empty picture and a band below 2, where half is 0. Both means are
    // then 0, so no correction runs and nothing is divided by a zero band.
    const double count = std::max<double>(static_cast<double>(height) * half, 1.0);
    const double left = left_sum / count;
    const double right = right_sum / count;
    double left_delta = 0.0;
    double right_delta = 0.0;
    if (left >= kLowestMeanLuma && right >= kLowestMeanLuma) {
        // Means of 0.2 and 0.3 give a target of about 0.245 and factors of about 1.22 and 0.82.
        // The limits hold back very uneven sides: 0.1 and 0.4 would need 2 and 0.5 but get 1.5 and
        // 0.7.
        const double target = std::sqrt(left * right);
        left_delta = std::clamp(target / left, 0.7, 1.5) - 1.0;
        right_delta = std::clamp(target / right, 0.7, 1.5) - 1.0;
    }
    if (height > 0 && std::fabs(left_delta) > kSmallestCorrection) {
        correct_columns(picture, lo, seam, left_delta, band,
                        [seam](std::uint32_t x) { return seam - x; });
    }
    if (height > 0 && std::fabs(right_delta) > kSmallestCorrection) {
        correct_columns(picture, seam, hi, right_delta, band,
                        [seam](std::uint32_t x) { return x - seam; });
    }
    if (lo >= hi) {
        return;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows y and y + 1 are both still unmixed here, so the energies do not depend on the
        // mixing of earlier rows.
        const float left_energy = row_texture_energy(picture, y, lo, seam);
        const float right_energy = row_texture_energy(picture, y, seam, hi);
        const float w =
            std::clamp(left_energy / std::max(left_energy + right_energy, 0.000001F), 0.25F, 0.75F);
        // Columns are mixed in place from left to right, so a right-hand pixel reads a mirror
        // pixel that has already been mixed.
        for (std::uint32_t x = lo; x < hi; ++x) {
            const std::uint32_t m = x > seam ? x - seam : seam - x;
            if (m >= band) {
                continue;
            }
            const float s = static_cast<float>(m) / static_cast<float>(band);
            // A falling smoothstep: 1 at the seam, 0.5 at half the band and 0 at its edge.
            const float weight = 1.0F - (3.0F - 2.0F * s) * s * s;
            if (weight < 0.005F) {
                continue;
            }
            const std::int64_t mirror = 2 * std::int64_t{seam} - x;
            // The seam column is its own mirror: mixing it with itself must not round it down.
            if (mirror < 0 || mirror >= width || mirror == x) {
                continue;
            }
            // The side with less texture takes more from the other. Energies of 0.3 left and 0.1
            // right give w = 0.75, so a left pixel takes at most 0.1375 of its mirror and a right
            // one at most 0.4125.
            const float t = (x < seam ? 1.0F - w : w) * weight * kMirrorShare;
            std::uint8_t* pixel = &picture.pixels[(std::uint64_t{y} * width + x) * 3];
            const std::uint8_t* other =
                &picture
                     .pixels[(std::uint64_t{y} * width + static_cast<std::uint64_t>(mirror)) * 3];
            for (int c = 0; c < 3; ++c) {
                pixel[c] = clamp_byte(t * static_cast<float>(other[c]) +
                                      (1.0F - t) * static_cast<float>(pixel[c]));
            }
        }
    }
}

} // namespace kestrune
