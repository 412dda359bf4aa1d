#include "readers/lowrance_parser.hpp"

#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/reader_support.hpp"
#include "readers/track_heading.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <map>

namespace kestrune {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kEarthRadiusM = 6356752.3142;
constexpr float kMetresPerFoot = 0.3048F;
constexpr std::uint32_t kCompositeStarboardChannel = 1005;
constexpr std::uint64_t kFileHeaderBytes = 8;

// Field offsets of one layout.
struct Layout {
    std::uint64_t frame_size, channel_type, sample_count, frame_index, upper_limit, lower_limit,
        depth_ft, water_temp, easting, northing, heading, time_offset;
    std::uint64_t fields_end; // header bytes that must lie inside the file
};

constexpr Layout kSl2{28, 32, 34, 36, 40, 44, 64, 104, 108, 112, 128, 140, 144};
constexpr Layout kSl3{8, 12, 44, 16, 20, 24, 48, 88, 92, 96, 112, 124, 128};

std::uint64_t header_length(bool sl3, std::uint16_t channel_type) {
    if (!sl3) {
        return 144;
    }
    return channel_type <= 5 ? 168 : 128;
}

template <class T> T field(const std::uint8_t* frame, std::uint64_t offset) {
    return load_le<T>(frame + offset);
}

LowranceFrame decode_frame(const std::uint8_t* p, const Layout& at) {
    LowranceFrame frame;
    frame.channel_type = field<std::uint16_t>(p, at.channel_type);
    frame.frame_index = field<std::uint32_t>(p, at.frame_index);
    frame.time_offset_ms = field<std::uint32_t>(p, at.time_offset);

    const auto x = field<std::int32_t>(p, at.easting);
    const auto y = field<std::int32_t>(p, at.northing);
    if (x != 0 || y != 0) {
        const double longitude = x / kEarthRadiusM * kDegreesPerRadian;
        const double latitude =
            (2.0 * std::atan(std::exp(y / kEarthRadiusM)) - 1.5707963267948966) * kDegreesPerRadian;
        if (is_valid_position(latitude, longitude)) {
            frame.latitude = latitude;
            frame.longitude = longitude;
        }
    }

    const float depth_ft = field<float>(p, at.depth_ft);
    frame.depth_ft = std::isfinite(depth_ft) ? depth_ft : 0.0F;
    frame.depth_m = frame.depth_ft * kMetresPerFoot;

    const float heading = field<float>(p, at.heading);
    if (std::isfinite(heading)) {
        double degrees = std::fmod(static_cast<double>(heading) * kDegreesPerRadian, 360.0);
        if (degrees < 0.0) {
            degrees += 360.0;
        }
        const float stored = static_cast<float>(degrees);
        // A tiny negative angle rounds up to 360 in single precision.
        frame.heading_deg = stored >= 360.0F ? 0.0F : stored;
    }

    const float temperature = field<float>(p, at.water_temp);
    if (std::isfinite(temperature)) {
        frame.water_temp = temperature;
    }

    const float range =
        std::fabs(field<float>(p, at.lower_limit) - field<float>(p, at.upper_limit)) *
        kMetresPerFoot;
    if (std::isfinite(range) && range >= 1.0F && range <= 2000.0F) {
        frame.range_m = range;
    }
    return frame;
}

// Channel id, beam side and display entry of a channel type (0 to 5).
struct ChannelRole {
    const char* name;
    const char* key;
};

constexpr ChannelRole kRoles[] = {
    {"Primary 2D", "sonar_2d"},
    {"Secondary 2D", "sonar_2d"},
    {"DownScan", "chirp_downscan"},
    {"SideScan left", "port_sidescan"},
    {"SideScan right", "starboard_sidescan"},
    {"SideScan composite (port half)", "port_sidescan"},
};

ChannelInfo channel_info(const char* name, const char* key, std::uint32_t id) {
    ChannelInfo info;
    info.name = name;
    info.key = key;
    info.channel_id = id;
    info.kind = 1;
    return info;
}

// Appends the ping(s) of one frame.
void append_frame_pings(const LowranceFrame& frame, std::span<const std::uint8_t> samples,
                        std::vector<SonarPing>& out) {
    switch (frame.channel_type) {
    case 3:
        out.push_back(lowrance_frame_to_ping(frame, 3, kBeamSidePort, samples, frame.range_m));
        return;
    case 4:
        out.push_back(lowrance_frame_to_ping(frame, 4, kBeamSideStarboard, samples, frame.range_m));
        return;
    case 5: {
        const std::size_t half = samples.size() / 2;
        std::optional<float> range;
        if (frame.range_m) {
            range = *frame.range_m * 0.5F;
        }
        out.push_back(lowrance_frame_to_ping(frame, 5, kBeamSidePort, samples.first(half), range));
        // The port half is recorded outward from the middle.
        std::reverse(out.back().samples.begin(), out.back().samples.end());
        out.push_back(lowrance_frame_to_ping(frame, kCompositeStarboardChannel, kBeamSideStarboard,
                                             samples.subspan(half), range));
        return;
    }
    default:
        out.push_back(
            lowrance_frame_to_ping(frame, frame.channel_type, std::nullopt, samples, std::nullopt));
        return;
    }
}

// A channel whose recorded heading is 0 on at least 95 % of its pings has no compass: its
// headings are dropped so that the track heading takes their place.
void drop_constant_zero_headings(std::vector<SonarPing>& pings) {
    std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> counts; // zero, total
    for (const SonarPing& p : pings) {
        auto& [zero, total] = counts[p.channel_id];
        ++total;
        if (p.heading_deg &&
            (std::fabs(*p.heading_deg) < 0.001F || std::fabs(*p.heading_deg - 360.0F) < 0.001F)) {
            ++zero;
        }
    }
    for (const auto& [channel, count] : counts) {
        const auto [zero, total] = count;
        if (zero * 100 < total * 95) {
            continue;
        }
        diagnostic_note(
            fmt::format("[track] ch{}: recorded heading is 0.0 on {} of {} frames, using the "
                        "GPS track",
                        channel, zero, total));
        for (SonarPing& p : pings) {
            if (p.channel_id == channel) {
                p.heading_deg.reset();
            }
        }
    }
}

// Where a walk over the frames stopped.
struct WalkEnd {
    std::uint64_t frames = 0;
    std::uint64_t trailing_bytes = 0;
};

// Calls visit(frame bytes, layout, file offset, sample bytes) for every frame that fits, in
// file order, reading the frames where they lie.
template <class Visit> WalkEnd walk_frames(ByteSpan bytes, Visit&& visit) {
    WalkEnd walked;
    const std::uint64_t n = bytes.size();
    if (n < 2) {
        return walked;
    }
    const std::uint16_t version = load_le<std::uint16_t>(bytes.data());
    if (version != 2 && version != 3) {
        return walked;
    }
    const bool sl3 = version == 3;
    const Layout& at = sl3 ? kSl3 : kSl2;
    std::uint64_t p = kFileHeaderBytes;
    while (p < n) {
        const std::uint8_t* frame = bytes.data() + p;
        if (!fits(n, p, sl3 ? 14 : at.fields_end) || !fits(n, p, at.fields_end)) {
            walked.trailing_bytes = n - p;
            break;
        }
        const std::uint64_t size = field<std::uint16_t>(frame, at.frame_size);
        const std::uint64_t header =
            header_length(sl3, field<std::uint16_t>(frame, at.channel_type));
        if (size < header) {
            walked.trailing_bytes = n - p;
            break;
        }
        const std::uint64_t end = std::min(n, p + size);
        const std::uint64_t sample_start = std::min(end, p + header);
        const std::uint64_t sample_end =
            std::min(end, sample_start + field<std::uint16_t>(frame, at.sample_count));
        visit(frame, at, p,
              bytes.subspan(static_cast<std::size_t>(sample_start),
                            static_cast<std::size_t>(sample_end - sample_start)));
        ++walked.frames;
        p += size;
    }
    return walked;
}

// The pings straight from the file's bytes: one pass counts them, the next decodes each
// frame where it lies, so no frame's samples are copied before they are widened.
SonarLog lowrance_log(ByteSpan bytes) {
    SonarLog log;
    log.magic = LowranceFile{}.magic;
    std::uint64_t ping_count = 0;
    walk_frames(bytes, [&](const std::uint8_t* frame, const Layout& at, std::uint64_t, ByteSpan) {
        ping_count += field<std::uint16_t>(frame, at.channel_type) == 5 ? 2 : 1;
    });
    log.pings.reserve(static_cast<std::size_t>(ping_count));
    const WalkEnd walked = walk_frames(bytes, [&](const std::uint8_t* frame, const Layout& at,
                                                  std::uint64_t offset, ByteSpan samples) {
        LowranceFrame decoded = decode_frame(frame, at);
        decoded.file_offset = offset;
        append_frame_pings(decoded, samples, log.pings);
    });
    for (const SonarPing& p : log.pings) {
        ++log.pings_per_channel[p.channel_id];
    }
    log.channels = lowrance_channel_catalog(channel_ids_of(log.pings_per_channel));
    drop_constant_zero_headings(log.pings);
    print_track_heading_line(fill_heading_from_track(log.pings));
    log.records_parsed = walked.frames;
    log.skipped_bytes = walked.trailing_bytes;
    return log;
}

} // namespace

LowranceFile walk_lowrance_frames(ByteSpan bytes) {
    LowranceFile file;
    const WalkEnd walked = walk_frames(bytes, [&](const std::uint8_t* frame, const Layout& at,
                                                  std::uint64_t offset, ByteSpan samples) {
        LowranceFrame decoded = decode_frame(frame, at);
        decoded.file_offset = offset;
        decoded.samples.assign(samples.begin(), samples.end());
        file.frames.push_back(std::move(decoded));
    });
    file.frames_decoded = walked.frames;
    file.trailing_bytes = walked.trailing_bytes;
    return file;
}

LowranceFile read_lowrance_file(const std::filesystem::path& path) {
    const auto bytes = read_input_file(path);
    if (!bytes) {
        return LowranceFile{};
    }
    return walk_lowrance_frames(bytes->bytes());
}

SonarPing lowrance_frame_to_ping(const LowranceFrame& frame, std::uint32_t channel_id,
                                 std::optional<std::uint8_t> beam_side,
                                 std::span<const std::uint8_t> samples,
                                 std::optional<float> range_m) {
    SonarPing ping;
    ping.encoding = "u8";
    ping.samples.assign(samples.begin(), samples.end());
    ping.water_temp_c = frame.water_temp;
    ping.heading_deg = frame.heading_deg;
    ping.range_m = range_m;
    ping.record_offset = frame.file_offset;
    ping.time_ms = frame.time_offset_ms;
    ping.latitude = frame.latitude;
    ping.longitude = frame.longitude;
    ping.sample_count = samples.size();
    ping.sample_bytes = samples.size();
    ping.sequence = frame.frame_index;
    ping.depth_m = frame.depth_m;
    ping.depth_ft = frame.depth_ft;
    ping.channel_id = channel_id;
    ping.beam_side = beam_side;
    return ping;
}

std::vector<SonarPing> lowrance_frames_to_pings(std::span<const LowranceFrame> frames) {
    std::vector<SonarPing> pings;
    for (const LowranceFrame& frame : frames) {
        append_frame_pings(frame, frame.samples, pings);
    }
    return pings;
}

SonarLog read_lowrance(ByteSpan bytes) {
    return lowrance_log(bytes);
}

SonarLog read_lowrance_sl(const std::filesystem::path& path) {
    const auto bytes = read_input_file(path);
    if (!bytes) {
        // Without the cause the caller could only say that no pings were parsed.
        return reader_error_log(LowranceFile{}.magic,
                                "Cannot read Lowrance file: " + bytes.error().full_text());
    }
    return lowrance_log(bytes->bytes());
}

std::vector<ChannelInfo> lowrance_channel_catalog(std::span<const std::uint32_t> ids) {
    std::vector<ChannelInfo> channels;
    for (const std::uint32_t id : ids) {
        if (id <= 5) {
            channels.push_back(channel_info(kRoles[id].name, kRoles[id].key, id));
        } else if (id == kCompositeStarboardChannel) {
            channels.push_back(channel_info("SideScan composite (starboard half)",
                                            "starboard_sidescan", kCompositeStarboardChannel));
        }
    }
    return channels;
}

bool sniff_lowrance_sl2(const FileHead& head) {
    return head.bytes.size() >= 8 && read_le<std::uint16_t>(head.bytes, 0) == 2;
}

bool sniff_lowrance_sl3(const FileHead& head) {
    return head.bytes.size() >= 8 && read_le<std::uint16_t>(head.bytes, 0) == 3;
}

} // namespace kestrune
