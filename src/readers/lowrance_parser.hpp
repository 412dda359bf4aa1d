#pragma once

#include "model/bytes.hpp"
#include "model/file_io.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Lowrance sonar logs (.sl2, .sl3): an 8-byte file header and frames of one ping each.
namespace kestrune {

// One decoded frame.
struct LowranceFrame {
    std::uint16_t channel_type = 0;
    std::vector<std::uint8_t> samples;
    std::optional<float> water_temp;
    std::optional<float> heading_deg; // [0, 360)
    std::optional<float> range_m;
    std::uint64_t file_offset = 0;
    std::uint64_t time_offset_ms = 0;
    double latitude = 0.0; // 0, 0 = no usable fix
    double longitude = 0.0;
    std::uint32_t frame_index = 0;
    float depth_m = 0.0F;
    float depth_ft = 0.0F;
    std::optional<float> speed_ms; // GPS speed over ground; none without a usable fix

    friend bool operator==(const LowranceFrame&, const LowranceFrame&) = default;
};

// The result of the frame walk.
struct LowranceFile {
    std::vector<LowranceFrame> frames;
    std::uint64_t frames_decoded = 0;
    std::uint64_t trailing_bytes = 0; // from the first frame that could not be decoded
    std::uint64_t resync_count = 0;   // damaged stretches passed over to the next whole frame
    std::uint64_t skipped_bytes = 0;  // the bytes of those stretches
};

// Decodes every frame of a file's bytes. A frame whose size is shorter than its header starts
// a damaged stretch, passed over to the next offset that holds a whole frame; the walk stops
// where no frame header fits any more. Times just below 2^32 are taken as the small negative
// times they are: every time then moves up so that the earliest is 0.
LowranceFile walk_lowrance_frames(ByteSpan bytes);
// Reads the file and walks it; an unreadable file gives no frames.
LowranceFile read_lowrance_file(const std::filesystem::path& path);

// The pings of the frames in file order; a composite side-scan frame gives a port ping (its
// first half, reversed) and then a starboard ping.
std::vector<SonarPing> lowrance_frames_to_pings(std::span<const LowranceFrame> frames);
SonarPing lowrance_frame_to_ping(const LowranceFrame& frame, std::uint32_t channel_id,
                                 std::optional<std::uint8_t> beam_side,
                                 std::span<const std::uint8_t> samples,
                                 std::optional<float> range_m);

// The reader: frames, channels, recorded headings that are constantly zero dropped, headings
// from the GPS track. Never fails: a foreign file gives an empty log without an error text,
// a file that cannot be read an empty log whose error says why. A first walk finds the
// frames; the pool then decodes them in blocks.
SonarLog read_lowrance_sl(const std::filesystem::path& path);
// The version word 2 (SL2) or 3 (SL3) at the start of a file of at least 8 bytes.
bool sniff_lowrance_sl2(const FileHead& head);
bool sniff_lowrance_sl3(const FileHead& head);
// The channels of the given ids (channel types; 1005 the starboard half of the composite),
// ascending; types above 5 have none.
std::vector<ChannelInfo> lowrance_channel_catalog(std::span<const std::uint32_t> ids);
// The reader's log of bytes in memory, decoded in one pass on the calling thread.
SonarLog read_lowrance(ByteSpan bytes);

} // namespace kestrune
