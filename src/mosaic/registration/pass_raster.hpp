#pragma once

#include "raster/picture.hpp"

#include <cstdint>
#include <optional>
#include <vector>

// The pass rasters of registration and their filters. All of them live in one pixel frame
// shared by the passes of a call: columns grow to the east, rows to the south, one pixel is
// one mosaic cell. A pixel value of 0 means no data.
namespace kestrune {

struct PassRaster {
    std::vector<std::uint8_t> pixels; // width * height, row-major
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int64_t column_offset = 0; // where pixel (0, 0) lies in the common frame
    std::int64_t row_offset = 0;

    friend bool operator==(const PassRaster&, const PassRaster&) = default;
};

// Half-open: columns x0 <= x < x1, rows y0 <= y < y1.
struct RasterRect {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
    friend bool operator==(const RasterRect&, const RasterRect&) = default;
};

// The raster's place in the common frame.
RasterRect raster_rect(const PassRaster& raster);
// The common part of two rectangles (empty when they do not meet).
RasterRect intersect_rects(const RasterRect& a, const RasterRect& b);

// The raster's value at a position of the common frame; none outside it or where it is 0.
std::optional<std::uint8_t> raster_value(const PassRaster& raster, std::int64_t x, std::int64_t y);

struct BoxMeans {
    std::vector<float> mean;     // mean of the non-zero pixels of the box, 0 when there is none
    std::vector<float> coverage; // share of the full (2r + 1)^2 box that holds data
};

// Box statistics of radius r around every pixel, from summed-area tables; the box is cut at
// the raster's border but the coverage is always taken of the full box.
BoxMeans masked_box_mean(const PassRaster& raster, std::int64_t radius);

// Texture picture of the same size and place: fine mean minus coarse mean, scaled to a
// root mean square of 45 around 128 over the pixels that have data and at least 70 % data
// around them at the coarse radius; every other pixel 0.
PassRaster band_pass_raster(const PassRaster& raster, std::int64_t fine_radius,
                            std::int64_t coarse_radius);

// Folds a band-passed raster about 128 into detail strength: v -> 2 min(|v - 128|, 127) + 1,
// 0 kept.
PassRaster fold_detail(const PassRaster& raster);

// Pearson correlation of A at (x, y) with B at (x + dx, y + dy) over the lattice of the
// rectangle with the given step (at least 1), where both hold data; none for an empty
// rectangle, fewer than 400 such positions or a flat side.
std::optional<double> overlap_correlation(const PassRaster& a, const PassRaster& b,
                                          const RasterRect& rect, std::int64_t dx, std::int64_t dy,
                                          std::int64_t step);

// A width x height window of the raster from (x0, y0) of the common frame; 0 where the raster
// has no data.
GrayPicture crop_luma_window(std::uint32_t width, std::uint32_t height, const PassRaster& raster,
                             std::int64_t x0, std::int64_t y0);

} // namespace kestrune
