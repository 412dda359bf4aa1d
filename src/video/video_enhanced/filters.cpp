/*
 * Turns raw sonar pings into gained float rows and smooths a whole image of such values.
 * process_video_row runs one ping through dropout repair, skipping, gap bridging and gain in that
 * order, so the first steps still see raw 16-bit samples. filter_video_image works later on a full
 * row-major image, and each pass reads the complete result of the pass before it. The functions
 * keep no state between calls; everything depends on the arguments and the config.
 */
#include "video/video_enhanced/filters.hpp"

#include "model/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {

// Each gain depends only on its index and the config, not on n, so a curve made for a long row
// also serves shorter ones. Indices before the start sample keep gain 1.
std::vector<double> tvg_gain_curve(std::size_t n, const VideoConfig& config) {
    std::vector<double> gains(n, 1.0);
    if (!config.tvg) {
        return gains;
    }
    const double exponent = static_cast<double>(config.tvg_spreading) / 10.0;
    // Capping the start at n means a start sample beyond the row leaves the whole curve at 1.
    for (std::size_t i =
             static_cast<std::size_t>(std::min<std::uint64_t>(config.tvg_start_sample, n));
         i < n; ++i) {
        // With a sample rate, the index becomes a one-way distance: time times sound speed, halved
        // because the echo travels out and back. Without one, the index itself serves as the
        // distance.
        double d = static_cast<double>(i);
        if (config.sample_rate > 0.0F) {
            d = d / static_cast<double>(config.sample_rate) *
                static_cast<double>(config.sound_speed) * 0.5;
        }
        // Below 1 the power term would shrink the nearest samples, to nothing at distance 0. With
        // a spreading of 20 and no absorption, distance 10 gives 10^2 = 100.
        d = std::max(d, 1.0);
        gains[i] = std::pow(d, exponent) *
                   std::pow(10.0, d * static_cast<double>(config.tvg_absorption) / 10.0);
    }
    return gains;
}

float gained_sample(std::uint16_t sample, double gain) {
    // Returning early also covers an infinite gain, where zero times infinity would be NaN.
    if (sample == 0) {
        return 0.0F;
    }
    const double product = static_cast<double>(sample) * gain;
    // The negated test sends a NaN product to infinity too, and keeps an out-of-range double away
    // from the narrowing cast.
    if (!(product <= static_cast<double>(std::numeric_limits<float>::max()))) {
        return std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(product);
}

std::vector<float> apply_tvg_row(std::span<const std::uint16_t> row, const VideoConfig& config) {
    const std::vector<double> gains = tvg_gain_curve(row.size(), config);
    std::vector<float> out(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        out[i] = gained_sample(row[i], gains[i]);
    }
    return out;
}

std::vector<std::uint16_t> interpolate_row_gaps(std::span<const std::uint16_t> row,
                                                std::size_t gap_length) {
    std::vector<std::uint16_t> s(row.begin(), row.end());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        if (s[i] > 2) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && s[j] <= 2) {
            ++j;
        }
        // Shorter runs are kept as real low readings. Here i to j - 1 is a maximal run, so s[i -
        // 1] and s[j], where they exist, are above 2 and not yet altered.
        if (j - i >= gap_length) {
            // A run at the start borrows the sample after it. If the run fills the whole row, both
            // ends are the last sample and the row becomes flat at that value.
            const double a = i > 0 ? s[i - 1] : s[std::min(j, n - 1)];
            const double b = j < n ? s[j] : a;
            // A run of m samples has m + 1 steps between its neighbours. For 10, 0, 0, 0, 50 there
            // are 4 steps, giving 20, 30 and 40.
            const double steps = static_cast<double>(j - i + 1);
            for (std::size_t k = 0; k < j - i; ++k) {
                const double v = std::round(a + static_cast<double>(k + 1) / steps * (b - a));
                s[i + k] = static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0));
            }
        }
        i = j;
    }
    return s;
}

std::vector<float> process_video_row(std::span<const SonarPing* const> pings, std::size_t k,
                                     const BlankingZone& zone, std::size_t skip,
                                     const VideoConfig& config, std::span<const double> gains) {
    if (k >= pings.size()) {
        return {};
    }
    std::vector<std::uint16_t> row;
    // The repair looks at up to three pings on either side, fewer at the ends of the log, so k -
    // first is this ping's place in the window. An end sample of 0 means no zone, and the copying
    // is avoided.
    if (zone.end_sample > 0) {
        const std::size_t first = k >= 3 ? k - 3 : 0;
        const std::size_t last = std::min(pings.size(), k + 4);
        std::vector<std::vector<std::uint16_t>> window;
        window.reserve(last - first);
        for (std::size_t p = first; p < last; ++p) {
            window.emplace_back(pings[p]->samples.begin(), pings[p]->samples.end());
        }
        row = fill_sample_dropouts(k - first, window, zone);
    } else {
        row.assign(pings[k]->samples.begin(), pings[k]->samples.end());
    }
    // Skipping comes after the repair, which needs this ping still aligned with its neighbours. A
    // skip longer than the ping leaves an empty row.
    row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(std::min(skip, row.size())));
    if (config.gap_interpolation) {
        row = interpolate_row_gaps(row, static_cast<std::size_t>(config.gap_length));
    }
    // The caller's curve is reused when it covers the row, sparing a power computation per sample;
    // a shorter or empty curve makes apply_tvg_row compute its own.
    if (gains.size() >= row.size()) {
        std::vector<float> out(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) {
            out[i] = gained_sample(row[i], gains[i]);
        }
        return out;
    }
    return apply_tvg_row(row, config);
}

namespace {

// Repeats the edge pixel for neighbours outside the image. The size must not be 0, or size - 1
// would wrap; filter_video_image returns early in that case.
std::size_t clamped(std::ptrdiff_t v, std::size_t size) {
    if (v < 0) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(v), size - 1);
}

void median_filter_row(std::span<const float> in, std::size_t width, std::size_t height,
                       std::size_t y, std::ptrdiff_t r, std::span<float> out) {
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>((2 * r + 1) * (2 * r + 1)));
    for (std::size_t x = 0; x < width; ++x) {
        values.clear();
        for (std::ptrdiff_t dy = -r; dy <= r; ++dy) {
            const std::size_t yy = clamped(static_cast<std::ptrdiff_t>(y) + dy, height);
            for (std::ptrdiff_t dx = -r; dx <= r; ++dx) {
                const std::size_t xx = clamped(static_cast<std::ptrdiff_t>(x) + dx, width);
                const std::size_t at = yy * width + xx;
                const float v = at < in.size() ? in[at] : 0.0F;
                // Infinities and NaN are left out: they would distort the middle value, and NaN
                // breaks the ordering nth_element relies on.
                if (std::isfinite(v)) {
                    values.push_back(v);
                }
            }
        }
        if (values.empty()) {
            out[x] = 0.0F;
            continue;
        }
        // Only the middle element needs its sorted place, so a partial selection is enough. If
        // dropped values leave an even count, this takes the upper of the two middle ones.
        const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), mid, values.end());
        out[x] = *mid;
    }
}

void bilateral_filter_row(std::span<const float> in, std::size_t width, std::size_t height,
                          std::size_t y, std::ptrdiff_t radius, std::span<const float> spatial,
                          float range_divisor, std::span<float> out) {
    const auto side = static_cast<std::size_t>(2 * radius + 1);
    for (std::size_t x = 0; x < width; ++x) {
        const std::size_t centre_at = y * width + x;
        const float c = centre_at < in.size() ? in[centre_at] : 0.0F;
        float numerator = 0.0F;
        float denominator = 0.0F;
        for (std::ptrdiff_t dy = -radius; dy <= radius; ++dy) {
            const std::size_t yy = clamped(static_cast<std::ptrdiff_t>(y) + dy, height);
            for (std::ptrdiff_t dx = -radius; dx <= radius; ++dx) {
                const std::size_t xx = clamped(static_cast<std::ptrdiff_t>(x) + dx, width);
                const std::size_t at = yy * width + xx;
                const float v = at < in.size() ? in[at] : 0.0F;
                const float g = std::exp(-((v - c) * (v - c)) / range_divisor);
                const float w = spatial[static_cast<std::size_t>(dy + radius) * side +
                                        static_cast<std::size_t>(dx + radius)];
                numerator += v * g * w;
                denominator += g * w;
            }
        }
        // The comparison is false for a zero or NaN weight sum, so a sigma of 0, which makes the
        // centre weight 0 / 0, leaves the pixel unchanged.
        out[x] = denominator > 0.0F ? numerator / denominator : c;
    }
}

// Each row writes only its own slice of a new buffer and reads the unchanged input, so rows need
// no locking and can run in any order.
template <class RowFilter>
std::vector<float> filter_rows(std::size_t width, std::size_t height, RowFilter&& filter) {
    std::vector<float> out(width * height, 0.0F);
    parallel_for_each_index(
        height, [&](std::size_t y) { filter(y, std::span<float>(out).subspan(y * width, width)); });
    return out;
}

} // namespace

std::vector<float> filter_video_image(std::span<const float> image, std::size_t width,
                                      std::size_t height, const VideoConfig& config) {
    std::vector<float> current(image.begin(), image.end());
    if (width == 0 || height == 0) {
        return current;
    }
    // Pads a short image with zeros so that the row filters can index the full width by height.
    current.resize(width * height, 0.0F);
    const std::uint64_t window = config.median_window;
    // Only odd windows of 3 or more have a centre pixel and a neighbourhood; others skip the
    // median. A window of 5 gives a radius of 2.
    if (config.median && window % 2 == 1 && window > 2) {
        const auto r = static_cast<std::ptrdiff_t>(window / 2);
        current = filter_rows(width, height, [&](std::size_t y, std::span<float> out) {
            median_filter_row(current, width, height, y, r, out);
        });
    }
    if (config.bilateral) {
        const float sigma_s = config.bilateral_spatial_sigma;
        const float sigma_r = config.bilateral_range_sigma;
        const float radius_f = std::ceil(3.0F * sigma_s);
        // Three sigmas hold nearly all of the Gaussian weight: sigma 1.5 gives a radius of 5 and
        // an 11 by 11 table. The cap of 64 bounds the work per pixel, and NaN is handled first
        // because clamp passes it through and casting it to an integer is undefined.
        const auto radius = std::isnan(radius_f)
                                ? std::ptrdiff_t{0}
                                : static_cast<std::ptrdiff_t>(std::clamp(radius_f, 0.0F, 64.0F));
        const auto side = static_cast<std::size_t>(2 * radius + 1);
        // Distance weights are the same for every pixel, so they are computed once and shared
        // read-only by the rows.
        std::vector<float> spatial(side * side);
        for (std::ptrdiff_t dy = -radius; dy <= radius; ++dy) {
            for (std::ptrdiff_t dx = -radius; dx <= radius; ++dx) {
                const auto d2 = static_cast<float>(dy * dy + dx * dx);
                spatial[static_cast<std::size_t>(dy + radius) * side +
                        static_cast<std::size_t>(dx + radius)] =
                    std::exp(-d2 / (2.0F * sigma_s * sigma_s));
            }
        }
        const float divisor = 2.0F * sigma_r * sigma_r;
        current = filter_rows(width, height, [&](std::size_t y, std::span<float> out) {
            bilateral_filter_row(current, width, height, y, radius, spatial, divisor, out);
        });
    }
    // Returns as many values as the caller passed in, dropping the padding added above.
    current.resize(image.size());
    return current;
}

} // namespace kestrune
