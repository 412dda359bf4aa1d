/*
 * Turns a byte buffer of 'BR' framed messages into a sonar log. The reader steps from frame to
 * frame, and a frame whose length fits and whose checksum agrees goes to take_frame, which either
 * updates the position held in the Walk or appends a ping stamped with it. Frame order therefore
 * matters: a position applies to the pings after it, not to those before. Where no valid frame
 * starts, the reader searches for the next start pair and counts the bytes passed over. The
 * channel list is built last, from the channels that produced pings.
 */
#include "readers/cerulean_parser.hpp"

#include "model/number_text.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/reader_support.hpp"

#include <algorithm>
#include <optional>

namespace kestrune {
namespace {

constexpr std::size_t kFrameOverhead = 10; // start marker, length, id, devices, checksum
constexpr std::size_t kPayloadStart = 8;
// Ping times are made up from the count of pings, not read from the messages: the third ping gets
// 2 * 40 = 80 ms.
constexpr std::uint64_t kTickMs = 40;

constexpr std::uint16_t kPositionId = 6;
constexpr std::uint16_t kProfileId = 1212;
constexpr std::uint16_t kDistanceId = 1300;
constexpr std::uint16_t kPing360Id = 2300;

// Needs a frame of at least two bytes; the caller passes whole frames of ten or more.
bool checksum_matches(ByteSpan frame) {
    const std::size_t body = frame.size() - 2;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < body; ++i) {
        sum += frame[i];
    }
    // Only the low 16 bits of the sum count, so a sum of 0x10005 matches a stored 0x0005.
    return static_cast<std::uint16_t>(sum) == load_le<std::uint16_t>(frame.data() + body);
}

// What carries over from one frame to the next. The position is 0, 0 until a usable one arrives.
struct Walk {
    double latitude = 0.0;
    double longitude = 0.0;
    std::uint64_t made = 0; // pings made so far
    std::vector<SonarPing> pings;
    std::map<std::uint32_t, std::uint64_t> per_channel;

    // The reference points into the vector, so it holds only until the next ping is started.
    SonarPing& start_ping(std::uint64_t frame_offset, std::uint32_t channel) {
        SonarPing& ping = pings.emplace_back();
        ping.record_offset = frame_offset;
        ping.time_ms = made * kTickMs;
        ping.latitude = latitude;
        ping.longitude = longitude;
        ping.sequence = static_cast<std::uint32_t>(made);
        ping.channel_id = channel;
        ++per_channel[channel];
        ++made;
        return ping;
    }
};

void set_depth(SonarPing& ping, std::uint32_t distance_mm) {
    ping.depth_m = static_cast<float>(distance_mm) / 1000.0F;
    ping.depth_ft = ping.depth_m * kFeetPerMetre;
}

// A payload too short for its id, or an id not listed here, adds nothing; the caller still steps
// over the whole frame.
void take_frame(Walk& walk, std::uint16_t id, ByteSpan payload, std::uint64_t o) {
    const std::size_t p = payload.size();
    const std::uint8_t* d = payload.data();
    if (id == kPositionId && p >= 16) {
        const double latitude = load_le<double>(d);
        const double longitude = load_le<double>(d + 8);
        const bool usable = is_valid_position(latitude, longitude);
        // An unusable position clears the earlier one, so later pings don't carry a stale place.
        walk.latitude = usable ? latitude : 0.0;
        walk.longitude = usable ? longitude : 0.0;
    } else if (id == kProfileId && p >= 32) {
        const auto distance = load_le<std::uint32_t>(d);
        const auto ping_number = load_le<std::uint32_t>(d + 12);
        const auto range_mm = load_le<std::uint32_t>(d + 20);
        const auto declared = load_le<std::uint32_t>(d + 28);
        // The declared length is cut to what the payload holds: 500 declared in a payload of 232
        // bytes gives 200 samples.
        const ByteSpan samples = payload.subspan(32, std::min<std::size_t>(declared, p - 32));
        SonarPing& ping = walk.start_ping(o, 0);
        ping.encoding = "ping1d/u8/" + uint_text(range_mm) + "mm_range";
        ping.samples = widen_u8_samples(samples);
        ping.sample_count = samples.size();
        ping.sample_offset = o + kPayloadStart + 32;
        ping.sample_bytes = samples.size();
        // Replaces the running count set by start_ping; time_ms still follows that count.
        ping.sequence = ping_number;
        set_depth(ping, distance);
    } else if (id == kDistanceId && p >= 4) {
        SonarPing& ping = walk.start_ping(o, 0);
        ping.encoding = "ping1d/distance_only";
        // There are no samples to point at, so the offset is that of the frame itself.
        ping.sample_offset = o;
        set_depth(ping, load_le<std::uint32_t>(d));
    } else if (id == kPing360Id && p >= 16) {
        const auto angle = load_le<std::uint16_t>(d + 4);
        const auto sample_count = load_le<std::uint16_t>(d + 12);
        const auto declared = load_le<std::uint16_t>(d + 14);
        const ByteSpan samples = payload.subspan(16, std::min<std::size_t>(declared, p - 16));
        SonarPing& ping = walk.start_ping(o, 1);
        ping.encoding = "ping360/u8";
        ping.samples = widen_u8_samples(samples);
        ping.sample_count = sample_count;
        ping.sample_offset = o + kPayloadStart + 16;
        ping.sample_bytes = samples.size();
        // The angle counts 400 steps to a full turn, so 100 becomes 90 degrees.
        ping.aux_value = static_cast<float>(angle) * 360.0F / 400.0F;
    }
}

} // namespace

SonarLog cerulean_error_log(std::string text) {
    return reader_error_log(std::move(text));
}

SonarLog read_cerulean_bytes(ByteSpan data) {
    const std::size_t n = data.size();
    if (n < kFrameOverhead) {
        return cerulean_error_log(
            "File too small to contain any Blue Robotics Ping Protocol messages");
    }
    auto first = find_byte_pair(data, 0, 'B', 'R');
    if (!first) {
        return cerulean_error_log(
            "No Blue Robotics Ping Protocol messages found (no 'BR' start byte pairs)");
    }
    Walk walk;
    std::uint64_t skipped = 0;
    // Bytes before the first start pair are not part of the skipped count.
    std::size_t o = static_cast<std::size_t>(*first);
    while (o < n) {
        if (fits(n, o, kFrameOverhead) && data[o] == 'B' && data[o + 1] == 'R') {
            const std::size_t p = load_le<std::uint16_t>(data.data() + o + 2);
            // A start pair can also occur by chance inside other data, so a length that runs past
            // the end leads to a new search instead of ending the read.
            if (fits(n, o, p + kFrameOverhead)) {
                const ByteSpan frame = data.subspan(o, p + kFrameOverhead);
                if (checksum_matches(frame)) {
                    const auto id = load_le<std::uint16_t>(frame.data() + 4);
                    take_frame(walk, id, frame.subspan(kPayloadStart, p), o);
                    o += p + kFrameOverhead;
                    continue;
                }
            }
        }
        if (!fits(n, o, 3)) {
            break;
        }
        // Starting beyond the current pair keeps the search from finding it again, so the loop
        // moves forward.
        const auto next = find_byte_pair(data, o + 2, 'B', 'R');
        if (!next) {
            break;
        }
        skipped += *next - o;
        o = *next;
    }
    // Valid frames alone are not enough: a file with only positions ends here too.
    if (walk.pings.empty()) {
        return cerulean_error_log("No Ping1D/Ping360 messages decoded from file");
    }
    // The catalogue reads the counts before they are moved into the log.
    std::vector<ChannelInfo> channels = cerulean_channel_catalog(channel_ids_of(walk.per_channel));
    return reader_result_log(std::move(channels), std::move(walk.pings), skipped,
                             std::move(walk.per_channel));
}

SonarLog read_cerulean(const std::filesystem::path& path) {
    return read_whole_file(path, "Cannot read Cerulean log: ", read_cerulean_bytes);
}

// Stricter than the reader, which accepts other bytes before the first start pair.
bool sniff_cerulean(const FileHead& head) {
    return head.bytes.size() >= 4 && head.bytes[0] == 'B' && head.bytes[1] == 'R';
}

// The ids are those take_frame passes to start_ping, so a new channel there needs a case here.
std::vector<ChannelInfo> cerulean_channel_catalog(std::span<const std::uint32_t> ids) {
    return channel_catalogue(ids, "cerulean", [](std::uint32_t id) {
        switch (id) {
        case 0:
            return ChannelNaming{"Ping1D (single-beam echosounder)", "primary"};
        case 1:
            return ChannelNaming{"Ping360 (scanning sonar)", "chirp_downscan"};
        default:
            return ChannelNaming{"Unknown Cerulean channel", std::nullopt};
        }
    });
}

} // namespace kestrune
