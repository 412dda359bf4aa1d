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

// Triton XTF files: the channel descriptions of the 1024-byte file header and the sonar
// packets, one ping per channel of each packet.
namespace kestrune {

enum class XtfSide : std::uint8_t { port, starboard, none };

struct XtfChannelInfo {
    std::string name;        // empty when absent
    float frequency_khz = 0; // 0 when absent
};

// Name and frequency of channel `channel` from its CHANINFO block (channels 0 to 5).
XtfChannelInfo read_xtf_chaninfo(ByteSpan file, std::uint32_t channel);

// The side of a channel number: from the CHANINFO types when any of them says port or
// starboard, otherwise channel 0 port and channel 1 starboard.
XtfSide xtf_channel_side(ByteSpan file, std::uint32_t channel);

// The channel (0 to 5) of the given side with the lowest frequency (a frequency that is not
// above 0 counts as the highest); ties go to the lower number; none when no channel has it.
std::optional<std::uint32_t> pick_xtf_side_channel(ByteSpan file, XtfSide side);

struct XtfOrientation {
    std::uint32_t channel = 0;
    std::uint64_t voted = 0;        // pings that took part in the vote
    bool far_range_first = false;   // samples were stored far range first and have been reversed
    bool from_water_column = false; // decided by where the water column lies, not by strength

    friend bool operator==(const XtfOrientation&, const XtfOrientation&) = default;
};

// Turns every side channel whose samples are stored far range first into nadir-first order.
// The nadir end is the one where a dark water column ends in the first bottom return; where a
// stride of the channel's pings shows no such end, the echo strength at both ends decides,
// and with fewer than 20 pings of 64 samples or more, port is taken as far range first.
// Channels without a side are left alone. One entry per side channel, ascending.
std::vector<XtfOrientation> orient_xtf_channel_samples(std::vector<SonarPing>& pings,
                                                       ByteSpan file);

// An XTF file: its header's FileFormat byte 0x7B with the packet magic 0xFACE where the header
// ends, or 0xFACE in the first two bytes.
bool sniff_xtf(const FileHead& head);
SonarLog read_xtf(const std::filesystem::path& path);
// The same over a file already in memory.
SonarLog read_xtf_bytes(ByteSpan bytes);

// The empty log of a failed read.
SonarLog xtf_error_log(std::string text);

// Named by the side rule and the file header's channel name and frequency.
std::vector<ChannelInfo> xtf_channel_catalog(std::span<const std::uint32_t> ids, ByteSpan file);

} // namespace kestrune
