#pragma once

#include "model/error.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// Large PNGs encoded on every core: the rows are cut into blocks of a fixed size (whatever the
// pool's size, so the bytes are the same on one thread and on many), each block filtered and
// deflated on its own with the last 32 KiB of the block before it as its dictionary, and the
// blocks joined into one zlib stream. Same format as the image library writes: 8 bits a
// channel, default compression level, adaptive per-row filters, no metadata.
namespace kestrune {

struct PngRows {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t channels = 4;            // 1 grey, 3 RGB, 4 RGBA
    bool srgb = false;                    // an sRGB chunk (perceptual) before the pixels
    const std::uint8_t* pixels = nullptr; // height rows of width * channels bytes
    // The compressor's fastest level, one filter (up) and no dictionary across blocks small
    // enough for every core, for a picture that is shown at once and dropped: the same pixels
    // in a larger file.
    bool quick = false;
};

// True when the picture is large enough for the block encoder to pay; smaller ones keep the
// image library's own single-stream encoding.
bool png_rows_want_blocks(std::uint32_t width, std::uint32_t height, std::size_t channels);

// The whole PNG file. Fails only when the compressor cannot be set up (memory).
Result<std::vector<std::uint8_t>> encode_png_in_blocks(const PngRows& rows);

} // namespace kestrune
