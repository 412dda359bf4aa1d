/*
 * Produces byte-per-pixel grey pictures in which 0 is kept for "no data", so every level that
 * comes from real data by luma or cell mean is lifted to at least 1. The picture makers start from
 * a zeroed picture, check that the source covers the requested box, and then write the pixels. The
 * equalisation works in place on a finished picture and is skipped altogether when the enhancement
 * switch is off.
 */
#include "imaging/preview_levels.hpp"

#include "imaging/enhance.hpp"
#include "model/invariant.hpp"
#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <array>

namespace kestrune {
namespace {

constexpr std::size_t kPixelBlock = std::size_t{1} << 16;

GrayPicture blank(std::uint32_t width, std::uint32_t height) {
    return GrayPicture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height, 0)};
}

} // namespace

GrayPicture rgb_first_channel(std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgb) {
    GrayPicture grey = blank(width, height);
    // Dividing rounds down, so a trailing partial pixel does not count as coverage.
    check_invariant(rgb.size() / 3 >= grey.pixels.size(), "RGB picture covers the grey box");
    parallel_for_blocks(grey.pixels.size(), kPixelBlock, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            grey.pixels[i] = rgb[i * 3];
        }
    });
    return grey;
}

GrayPicture rgba_to_luma_nonzero(std::uint32_t width, std::uint32_t height,
                                 std::span<const std::uint8_t> rgba) {
    GrayPicture grey = blank(width, height);
    check_invariant(rgba.size() / 4 >= grey.pixels.size(), "RGBA picture covers the grey box");
    for (std::size_t i = 0; i < grey.pixels.size(); ++i) {
        const std::uint8_t* pixel = &rgba[i * 4];
        if (pixel[3] == 0) {
            continue;
        }
        const float red_green =
            0.299F * static_cast<float>(pixel[0]) + 0.587F * static_cast<float>(pixel[1]);
        const float luma = red_green + 0.114F * static_cast<float>(pixel[2]);
        const auto value = static_cast<std::uint8_t>(std::clamp(luma, 0.0F, 255.0F));
        // Opaque black has luma 0 and would read as no data without this floor.
        grey.pixels[i] = std::max<std::uint8_t>(value, 1);
    }
    return grey;
}

GrayPicture raster_rows_flipped(std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> raster, std::uint64_t row_length,
                                std::uint64_t left, std::uint64_t end_row) {
    GrayPicture grey = blank(width, height);
    // This must come before the check: with end_row 0, the unsigned end_row - 1 would wrap.
    if (width == 0 || height == 0) {
        return grey;
    }
    // For a 4 x 2 box with row_length 10, left 3 and end_row 5, the raster needs 4 * 10 + 3 + 4 =
    // 47 bytes; the rows are then copied from offsets 43 and 33.
    check_invariant(end_row >= height && left + width <= row_length &&
                        (end_row - 1) * row_length + left + width <= raster.size(),
                    "raster covers the flipped box");
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* source = &raster[(end_row - 1 - y) * row_length + left];
        std::copy_n(source, width, &grey.pixels[std::size_t{y} * width]);
    }
    return grey;
}

std::uint8_t preview_cell_level(float weight, float sum) {
    const float mean = weight > 0.0F ? sum / weight : 0.0F;
    // The negated test also catches a NaN mean, which a plain mean <= 0 would let through.
    if (!(mean > 0.0F)) {
        return 0;
    }
    const float scaled = std::clamp(std::min(mean, 1.0F) * 255.0F, 0.0F, 255.0F);
    // A mean of 0.002 scales to 0.51 and truncates to 0, so it is raised to 1 to stay distinct
    // from no data.
    return std::max<std::uint8_t>(saturating_cast<std::uint8_t>(scaled), 1);
}

void equalize_preview_image(GrayPicture& picture, const ImageTuning& tuning) {
    if (!mosaic_enhance_enabled()) {
        return;
    }
    const std::array<std::span<std::uint8_t>, 1> layers = {std::span<std::uint8_t>(picture.pixels)};
    equalize_gray_layers(layers, tuning);
}

} // namespace kestrune
