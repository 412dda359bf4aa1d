#pragma once

#include <cstdint>
#include <vector>

// Floor 2, pictures: palettes, resampling and the PNG/WebP/JPEG encoders.
// In-memory pictures, 8 bits a channel, row-major with row 0 at the top.
namespace kestrune {

struct GrayPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height

    friend bool operator==(const GrayPicture&, const GrayPicture&) = default;
};

struct RgbPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 3

    friend bool operator==(const RgbPicture&, const RgbPicture&) = default;
};

// Alpha 0 marks an empty pixel.
struct RgbaPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4

    friend bool operator==(const RgbaPicture&, const RgbaPicture&) = default;
};

} // namespace kestrune
