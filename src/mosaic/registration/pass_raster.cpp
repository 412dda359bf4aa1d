/*
 * Prepares and compares grey rasters that sit on a shared integer grid through their column and
 * row offsets. A pixel of 0 means no data, and the functions that return rasters keep it reserved
 * for that. Band-passing subtracts a wide local mean from a narrow one and spreads the difference
 * around 128; folding turns the distance from 128 into a strength; the correlation scores two
 * rasters at a trial offset. Summed-area tables give each local mean from four corner lookups,
 * whatever the radius.
 */
#include "mosaic/registration/pass_raster.hpp"

#include "model/parallel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrune {
namespace {

// Share of the coarse box that must hold data before a pixel's detail is used.
constexpr float kMinimumCoverage = 0.7F;
// Root mean square, in grey levels, to which the detail is scaled before clamping.
constexpr double kDetailRms = 45.0;
constexpr std::int64_t kMinimumPairs = 400;
constexpr double kMinimumVariance = 1e-6;

// Summed-area tables of the pixel values and of the number of non-zero pixels, (w + 1) x (h + 1)
// with a zero first row and column. Integer sums hold every value exactly.
struct SummedArea {
    // 64-bit, because at 255 per pixel a 32-bit sum could overflow beyond about 16.8 million
    // pixels.
    std::vector<std::uint64_t> sum;
    std::vector<std::uint32_t> count;
    std::size_t stride = 0;
};

SummedArea summed_area(const PassRaster& raster) {
    const std::size_t w = raster.width;
    const std::size_t h = raster.height;
    SummedArea table;
    table.stride = w + 1;
    table.sum.assign((w + 1) * (h + 1), 0);
    table.count.assign((w + 1) * (h + 1), 0);
    for (std::size_t y = 0; y < h; ++y) {
        std::uint64_t row_sum = 0;
        std::uint32_t row_count = 0;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t v = raster.pixels[y * w + x];
            row_sum += v;
            row_count += v != 0 ? 1 : 0;
            // Entry (x + 1, y + 1) covers all pixels up to and including (x, y): the entry above
            // it plus the running sum of this row.
            const std::size_t at = (y + 1) * table.stride + x + 1;
            table.sum[at] = table.sum[at - table.stride] + row_sum;
            table.count[at] = table.count[at - table.stride] + row_count;
        }
    }
    return table;
}

// The half-open box [x - r, x + r + 1) cut to [0, size).
std::pair<std::size_t, std::size_t> box_span(std::int64_t x, std::int64_t r, std::uint32_t size) {
    // Both ends are compared with the limits before r is added, so a huge radius cannot overflow.
    // Size 10, x = 8 and r = 3 give [5, 10).
    const std::int64_t lo = x > r ? x - r : 0;
    const std::int64_t hi = r >= static_cast<std::int64_t>(size) - x ? size : x + r + 1;
    return {static_cast<std::size_t>(lo), static_cast<std::size_t>(hi)};
}

bool inside(std::int64_t v, std::int64_t offset, std::uint32_t size) {
    return v >= offset && v - offset < static_cast<std::int64_t>(size);
}

// First lattice value x0 + k * step (k >= 0) at or above `lo`.
std::int64_t lattice_at_or_above(std::int64_t x0, std::int64_t step, std::int64_t lo) {
    if (lo <= x0) {
        return x0;
    }
    // Division rounding up, which needs step >= 1: x0 = 10, step 4 and lo = 17 give k = 2 and the
    // value 18.
    const std::int64_t k = (lo - x0 + step - 1) / step;
    return x0 + k * step;
}

} // namespace

RasterRect raster_rect(const PassRaster& raster) {
    return {raster.column_offset, raster.row_offset,
            raster.column_offset + static_cast<std::int64_t>(raster.width),
            raster.row_offset + static_cast<std::int64_t>(raster.height)};
}

// Disjoint inputs give a rectangle whose end lies at or before its start on at least one axis.
RasterRect intersect_rects(const RasterRect& a, const RasterRect& b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// Takes grid coordinates. A position outside the raster and a pixel without data give the same
// empty result.
std::optional<std::uint8_t> raster_value(const PassRaster& raster, std::int64_t x, std::int64_t y) {
    if (!inside(x, raster.column_offset, raster.width) ||
        !inside(y, raster.row_offset, raster.height)) {
        return std::nullopt;
    }
    const std::uint8_t v =
        raster.pixels[static_cast<std::size_t>(y - raster.row_offset) * raster.width +
                      static_cast<std::size_t>(x - raster.column_offset)];
    return v != 0 ? std::optional(v) : std::nullopt;
}

BoxMeans masked_box_mean(const PassRaster& raster, std::int64_t radius) {
    // A negative radius acts as 0, where the box is the pixel itself.
    const std::int64_t r = std::max<std::int64_t>(radius, 0);
    const std::size_t w = raster.width;
    const std::size_t h = raster.height;
    BoxMeans out;
    out.mean.assign(w * h, 0.0F);
    out.coverage.assign(w * h, 0.0F);
    if (w == 0 || h == 0) {
        return out;
    }
    const SummedArea table = summed_area(raster);
    // The area is that of the full box, even where the raster's edge cuts it: with r = 1, a corner
    // pixel among filled neighbours has coverage 4 / 9. Coverage thus falls near edges as well as
    // near gaps.
    const double side = 2.0 * static_cast<double>(r) + 1.0;
    const double box_area = side * side;
    // Each index writes only its own output row and the tables are only read, so rows can run in
    // parallel without locking.
    parallel_for_each_index(h, [&](std::size_t y) {
        const auto [y_lo, y_hi] = box_span(static_cast<std::int64_t>(y), r, raster.height);
        for (std::size_t x = 0; x < w; ++x) {
            const auto [x_lo, x_hi] = box_span(static_cast<std::int64_t>(x), r, raster.width);
            const std::size_t a = y_lo * table.stride + x_lo;
            const std::size_t b = y_lo * table.stride + x_hi;
            const std::size_t c = y_hi * table.stride + x_lo;
            const std::size_t d = y_hi * table.stride + x_hi;
            // The partial differences may wrap below zero; adding the last corner brings the value
            // back, since unsigned arithmetic is modular.
            const std::uint64_t n = static_cast<std::uint64_t>(table.count[d]) - table.count[b] -
                                    table.count[c] + table.count[a];
            const std::uint64_t t = table.sum[d] - table.sum[b] - table.sum[c] + table.sum[a];
            const double count = static_cast<double>(n);
            out.mean[y * w + x] = n > 0 ? static_cast<float>(static_cast<double>(t) / count) : 0.0F;
            out.coverage[y * w + x] = static_cast<float>(count / box_area);
        }
    });
    return out;
}

PassRaster band_pass_raster(const PassRaster& raster, std::int64_t fine_radius,
                            std::int64_t coarse_radius) {
    const BoxMeans fine = masked_box_mean(raster, fine_radius);
    const BoxMeans coarse = masked_box_mean(raster, coarse_radius);
    const std::size_t n = raster.pixels.size();
    std::vector<float> detail(n, 0.0F);
    std::vector<std::uint8_t> valid(n, 0);
    double q = 0.0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Pixels near the raster's edge drop out as well. With a coarse radius of 10 and full
        // data, column 3 sees 14 of 21 columns (0.67) and is dropped, while column 4 sees 15
        // (0.71) and stays.
        if (raster.pixels[i] == 0 || !(coarse.coverage[i] >= kMinimumCoverage)) {
            continue;
        }
        valid[i] = 1;
        detail[i] = fine.mean[i] - coarse.mean[i];
        q += static_cast<double>(detail[i]) * static_cast<double>(detail[i]);
        ++count;
    }
    // A detail RMS of 9 gives gain 5, so a detail of 10 becomes 178. Without any detail the gain
    // is 1 and the valid pixels all become 128.
    const double gain =
        q > 0.0 && count > 0 ? kDetailRms / std::sqrt(q / static_cast<double>(count)) : 1.0;
    PassRaster out = raster;
    std::fill(out.pixels.begin(), out.pixels.end(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (valid[i] != 0) {
            const double v = static_cast<double>(detail[i]) * gain + 128.0;
            // The lower limit is 1, not 0, so a strongly dark detail is not mistaken for missing
            // data.
            out.pixels[i] = static_cast<std::uint8_t>(std::clamp(v, 1.0, 255.0));
        }
    }
    return out;
}

// Makes bright and dark detail of equal size alike: 100 and 156 both become 57. The result is odd,
// from 1 for 128 up to 255, so a pixel with data never turns into 0.
PassRaster fold_detail(const PassRaster& raster) {
    PassRaster out = raster;
    for (std::uint8_t& v : out.pixels) {
        if (v != 0) {
            const int strength = std::min(std::abs(static_cast<int>(v) - 128), 127);
            v = static_cast<std::uint8_t>(2 * strength + 1);
        }
    }
    return out;
}

// Pairs pixel (x, y) of a with (x + dx, y + dy) of b in grid coordinates, at each step-th row and
// column of the rectangle, and returns their Pearson correlation over the pairs where both hold
// data.
std::optional<double> overlap_correlation(const PassRaster& a, const PassRaster& b,
                                          const RasterRect& rect, std::int64_t dx, std::int64_t dy,
                                          std::int64_t step) {
    if (rect.empty()) {
        return std::nullopt;
    }
    // A step of 0 would keep the loops from advancing.
    step = std::max<std::int64_t>(step, 1);
    // Columns where both rasters can hold the pair, on the rectangle's lattice.
    const std::int64_t lo = std::max({rect.x0, a.column_offset, b.column_offset - dx});
    const std::int64_t hi = std::min({rect.x1, a.column_offset + static_cast<std::int64_t>(a.width),
                                      b.column_offset - dx + static_cast<std::int64_t>(b.width)});
    // Starting on the rectangle's lattice makes different trial offsets sample the same columns of
    // a, so their scores are comparable.
    const std::int64_t x_first = lattice_at_or_above(rect.x0, step, lo);

    // Integer sums stay exact; rounding enters only in the final conversion to double.
    std::int64_t n = 0;
    std::int64_t sa = 0;
    std::int64_t sb = 0;
    std::int64_t saa = 0;
    std::int64_t sbb = 0;
    std::int64_t sab = 0;
    for (std::int64_t y = rect.y0; y < rect.y1; y += step) {
        // Rows are tested one by one, while the column limits were settled above, so the inner
        // loop needs no bounds check.
        if (!inside(y, a.row_offset, a.height) || !inside(y + dy, b.row_offset, b.height)) {
            continue;
        }
        const std::uint8_t* row_a =
            a.pixels.data() + static_cast<std::size_t>(y - a.row_offset) * a.width;
        const std::uint8_t* row_b =
            b.pixels.data() + static_cast<std::size_t>(y + dy - b.row_offset) * b.width;
        for (std::int64_t x = x_first; x < hi; x += step) {
            const std::int64_t va = row_a[x - a.column_offset];
            const std::int64_t vb = row_b[x + dx - b.column_offset];
            if (va == 0 || vb == 0) {
                continue;
            }
            ++n;
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    }
    // At step 4, 400 pairs stand for an overlap of about 6,400 cells.
    if (n < kMinimumPairs) {
        return std::nullopt;
    }
    const auto count = static_cast<double>(n);
    const auto sum_a = static_cast<double>(sa);
    const auto sum_b = static_cast<double>(sb);
    const double var_a = static_cast<double>(saa) - sum_a * sum_a / count;
    const double var_b = static_cast<double>(sbb) - sum_b * sum_b / count;
    // A constant side has no variance, and the division below would be undefined.
    if (var_a < kMinimumVariance || var_b < kMinimumVariance) {
        return std::nullopt;
    }
    return (static_cast<double>(sab) - sum_a * sum_b / count) / std::sqrt(var_a * var_b);
}

// Copies the window whose first pixel is grid position (x0, y0), keeping the raster's row order;
// whatever falls outside the raster stays 0.
GrayPicture crop_luma_window(std::uint32_t width, std::uint32_t height, const PassRaster& raster,
                             std::int64_t x0, std::int64_t y0) {
    GrayPicture crop;
    crop.width = width;
    crop.height = height;
    crop.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    // Window columns that meet the raster. For a raster of 50 columns at offset 100, x0 = 90 and a
    // window 20 wide give columns 10 to 19.
    const std::int64_t c_lo = std::max<std::int64_t>(raster.column_offset - x0, 0);
    const std::int64_t c_hi = std::min<std::int64_t>(
        raster.column_offset + static_cast<std::int64_t>(raster.width) - x0, width);
    if (c_lo >= c_hi) {
        return crop;
    }
    for (std::uint32_t r = 0; r < height; ++r) {
        const std::int64_t y = y0 + r;
        if (!inside(y, raster.row_offset, raster.height)) {
            continue;
        }
        const std::uint8_t* source =
            raster.pixels.data() + static_cast<std::size_t>(y - raster.row_offset) * raster.width;
        for (std::int64_t c = c_lo; c < c_hi; ++c) {
            crop.pixels[static_cast<std::size_t>(r) * width + static_cast<std::size_t>(c)] =
                source[x0 + c - raster.column_offset];
        }
    }
    return crop;
}

} // namespace kestrune
