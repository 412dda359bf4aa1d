#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A lossless H.264 encoder: Baseline profile, every picture one IDR slice of I_PCM
// macroblocks, so each frame decodes on its own to exactly the planes it was given. NAL
// units come without start codes, NAL header byte first, with emulation prevention applied.
namespace kestrune {

// Planes of one 4:2:0 picture with the macroblock-padded geometry: luma stride and rows are
// multiples of 16, chroma stride and rows half of them.
struct YuvPlanes {
    std::uint32_t luma_stride = 0;
    std::uint32_t luma_rows = 0;
    std::vector<std::uint8_t> y;
    std::vector<std::uint8_t> cb;
    std::vector<std::uint8_t> cr;
};

class H264PcmEncoder {
  public:
    // `width` and `height` are the even coded size; the planes must cover it rounded up to
    // whole macroblocks.
    H264PcmEncoder(std::uint32_t width, std::uint32_t height);

    const std::vector<std::uint8_t>& sps() const { return sps_; }
    const std::vector<std::uint8_t>& pps() const { return pps_; }
    // One IDR picture; empty when the planes are smaller than the macroblock geometry.
    std::vector<std::uint8_t> encode(const YuvPlanes& planes);
    // The same picture with the id given (encode alternates 0 and 1 from 0), so that pictures
    // can be made side by side.
    std::vector<std::uint8_t> encode_picture(const YuvPlanes& planes,
                                             std::uint32_t idr_pic_id) const;

  private:
    std::uint32_t mb_cols_ = 0;
    std::uint32_t mb_rows_ = 0;
    std::uint32_t idr_pic_id_ = 0;
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
};

// The NAL payload of an RBSP: 0x03 inserted after every two zero bytes followed by 0..3.
std::vector<std::uint8_t> add_emulation_prevention(std::span<const std::uint8_t> rbsp);

} // namespace kestrune
