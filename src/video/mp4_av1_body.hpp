#pragma once

#include "model/error.hpp"
#include "video/buffered_file.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The MP4 container of the two video files: one video track, one chunk holding every sample,
// one tick per frame at a time scale equal to the frame rate, no edit list. The AV1 file is
// written whole with the movie box first; the H.264 file streams its samples and appends the
// movie box at the end.
namespace kestrune {

using Bytes = std::vector<std::uint8_t>;
using FourCc = std::array<char, 4>;

// One packet of the AV1 encoder: its bytes (one or more OBUs) as produced, and whether its
// frame is a key frame.
struct Av1Packet {
    Bytes bytes;
    bool key_frame = false;
};

Bytes mp4_box(FourCc type, std::span<const std::uint8_t> payload);
Bytes mp4_full_box(FourCc type, std::uint8_t flags, std::span<const std::uint8_t> payload);
Bytes mp4_ftyp(FourCc codec_brand);
Bytes mp4_visual_sample_entry(FourCc entry_type, FourCc config_type,
                              std::span<const std::uint8_t> config_payload, std::uint32_t width,
                              std::uint32_t height);
// `sync_samples` none: no stss box (every sample is a sync sample). The chunk offset takes a
// co64 box when it does not fit in 32 bits.
Bytes mp4_moov(std::span<const std::uint8_t> sample_entry, std::span<const std::uint32_t> sizes,
               std::optional<std::span<const std::uint32_t>> sync_samples,
               std::uint64_t chunk_offset, std::uint32_t width, std::uint32_t height,
               std::uint32_t fps);

// The media data header of the AV1 file for a packet total: the 8-byte form while the size
// fits in 32 bits, else the 16-byte large-size form.
Bytes mp4_av1_mdat_header(std::uint64_t packet_total);

// The configuration OBU (header, size field and payload) of the first packet that holds a
// sequence header, in packet order.
std::optional<Bytes> find_av1_sequence_header(std::span<const Av1Packet> packets);

// Writes the whole AV1 file: ftyp, moov, mdat with every packet in order.
Status mp4_av1_body(BufferedFile& out, std::span<const Av1Packet> packets, std::uint32_t width,
                    std::uint32_t height, std::uint32_t fps, std::uint8_t level_index);

// The avcC payload from the SPS and PPS NAL bytes (NAL header byte first); the SPS must hold
// at least 4 bytes.
Result<Bytes> avc_decoder_config(std::span<const std::uint8_t> sps,
                                 std::span<const std::uint8_t> pps);

struct AvcMp4Writer {
    BufferedFile* file = nullptr;
    Bytes sample_entry;
    std::vector<std::uint32_t> sample_sizes;
    std::uint64_t media_data_start = 32;
    std::uint64_t total = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t fps = 1;
};

Result<AvcMp4Writer> mp4_avc_body(BufferedFile& file, std::span<const std::uint8_t> avcc,
                                  std::uint32_t width, std::uint32_t height, std::uint32_t fps);
// One sample: each NAL unit as a 32-bit length and its bytes.
Status mp4_write_sample(AvcMp4Writer& writer, std::span<const Bytes> nal_units);
// Patches the media data size and appends the movie box; the caller commits the file.
Status mp4_finish_avc(AvcMp4Writer&& writer);

} // namespace kestrune
