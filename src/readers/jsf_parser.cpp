/*
 * Turns a JSF byte buffer into a sonar log in one forward pass over its marker-framed messages.
 * read_jsf_bytes steps from header to header and keeps its state in a Walk: navigation messages
 * refresh the latest values there, and sonar messages append pings that fall back on them where
 * their own are absent. File order matters, since a navigation message only helps the sonar
 * messages after it. A bad start or a walk without pings ends in an error log.
 */
#include "readers/jsf_parser.hpp"

#include "model/saturating_cast.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/reader_support.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <optional>

namespace kestrune {
namespace {

constexpr std::uint16_t kMarker = 0x1601;
constexpr std::size_t kHeaderSize = 16;
constexpr std::uint16_t kSonarData = 80;
constexpr std::uint16_t kNavigation = 128;
// The furthest fixed field read from either body is the four-byte auxiliary value at offset 44, so
// 48 bytes cover them all.
constexpr std::uint64_t kMinBody = 48;
constexpr std::uint64_t kSonarHeaderSize = 240;
constexpr std::uint8_t kUnknownChannel = 99;
// In degrees: a coordinate this close to zero counts as not recorded.
constexpr double kNoCoordinate = 1e-6;

// The position and auxiliary value of a navigation or sonar data body.
struct BodyNav {
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<float> aux;
};

// Reads up to byte 48 without a check of its own, so the caller must have tested the body against
// kMinBody first.
BodyNav body_nav(const std::uint8_t* body) {
    BodyNav nav;
    const double latitude = load_le<float>(body + 32);
    const double longitude = load_le<float>(body + 36);
    // A pair that is not a position on the globe carries no coordinate at all.
    if (is_valid_position(latitude, longitude)) {
        if (std::fabs(latitude) > kNoCoordinate) {
            nav.latitude = latitude;
        }
        if (std::fabs(longitude) > kNoCoordinate) {
            nav.longitude = longitude;
        }
    }
    const float aux = load_le<float>(body + 44);
    if (std::isfinite(aux) && aux != 0.0F) {
        nav.aux = aux;
    }
    return nav;
}

struct Walk {
    BodyNav last; // the latest navigation values, each kept until replaced
    std::vector<SonarPing> pings;
    std::map<std::uint32_t, std::uint64_t> per_channel;
};

void take_navigation(Walk& walk, const std::uint8_t* body) {
    const BodyNav nav = body_nav(body);
    if (nav.latitude) {
        walk.last.latitude = nav.latitude;
    }
    if (nav.longitude) {
        walk.last.longitude = nav.longitude;
    }
    if (nav.aux) {
        walk.last.aux = nav.aux;
    }
}

// The caller has already checked that the whole body lies inside `data`. The ping's own position
// is not stored in walk.last, so later pings inherit from navigation messages alone.
void take_sonar(Walk& walk, ByteSpan data, std::size_t p, std::uint64_t size,
                std::uint8_t channel_code) {
    const std::size_t b = p + kHeaderSize;
    const std::uint8_t* body = data.data() + b;
    const auto seconds = load_le<std::uint32_t>(body);
    const auto millis = load_le<std::uint32_t>(body + 4);
    const auto declared = load_le<std::uint32_t>(body + 12);
    const float range = load_le<float>(body + 16);
    // A depth that is not a number is no depth (0 = unknown).
    const float raw_depth = std::fabs(load_le<float>(body + 20));
    const float depth = std::isfinite(raw_depth) ? raw_depth : 0.0F;
    const BodyNav nav = body_nav(body);

    // Both limits are clamped to the body: with 1000 bytes and 900 declared samples, first is 240
    // and end is 1000, which leaves 760. A body shorter than 240 bytes gives a ping with no
    // samples.
    const std::uint64_t first = std::min(size, kSonarHeaderSize);
    const std::uint64_t end = std::min(size, first + declared);
    const ByteSpan samples = data.subspan(b + first, end - first);

    SonarPing& ping = walk.pings.emplace_back();
    ping.encoding = "jsf/u8/" + std::to_string(saturating_cast<std::uint32_t>(range)) + "m_range";
    ping.samples = widen_u8_samples(samples);
    ping.record_offset = p;
    // Widened before the multiplication, which would overflow 32 bits from 4,294,968 seconds on.
    ping.time_ms = std::uint64_t{seconds} * 1000 + millis;
    ping.latitude = nav.latitude.value_or(walk.last.latitude.value_or(0.0));
    ping.longitude = nav.longitude.value_or(walk.last.longitude.value_or(0.0));
    ping.sample_count = samples.size();
    ping.sample_offset = b + first;
    ping.sample_bytes = samples.size();
    ping.sequence = static_cast<std::uint32_t>(walk.pings.size() - 1);
    ping.depth_m = depth;
    ping.depth_ft = depth * kFeetPerMetre;
    ping.aux_value = nav.aux.value_or(walk.last.aux.value_or(0.0F));
    // Codes 0 to 6 have a catalogue entry; the rest share id 99, which lies beyond the table and
    // so is named Unknown.
    ping.channel_id = channel_code >= 7 ? kUnknownChannel : channel_code;
    ++walk.per_channel[ping.channel_id];
}

} // namespace

SonarLog jsf_error_log(std::string text) {
    return reader_error_log(std::move(text));
}

SonarLog read_jsf_bytes(ByteSpan data) {
    const std::size_t n = data.size();
    if (n < kHeaderSize) {
        return jsf_error_log("File too small for EdgeTech JSF format");
    }
    const auto start = load_le<std::uint16_t>(data.data());
    if (start != kMarker) {
        return jsf_error_log(
            fmt::format("JSF start marker 0x1601 not found at start (got 0x{:04X})", start));
    }
    Walk walk;
    std::uint64_t skipped = 0;
    std::size_t p = 0;
    while (fits(n, p, kHeaderSize)) {
        if (load_le<std::uint16_t>(data.data() + p) != kMarker) {
            // The marker is little-endian, so its bytes lie in the file as 01 16.
            const auto next = find_byte_pair(data, p + 1, 0x01, 0x16);
            if (!next) {
                break;
            }
            skipped += *next - p;
            p = static_cast<std::size_t>(*next);
            // The marker may have been found in the last 15 bytes, too late for a whole header.
            if (!fits(n, p, kHeaderSize)) {
                break;
            }
        }
        const std::uint8_t* header = data.data() + p;
        const auto type = load_le<std::uint16_t>(header + 4);
        const std::uint8_t channel = header[7];
        const std::uint64_t body_size = load_le<std::uint32_t>(header + 12);
        // A body that runs past the end stops the walk, and the rest of the file counts as
        // skipped.
        if (!fits(n, p + kHeaderSize, body_size)) {
            skipped += n - p;
            break;
        }
        if (type == kSonarData && body_size >= kMinBody) {
            take_sonar(walk, data, p, body_size, channel);
        } else if (type == kNavigation && body_size >= kMinBody) {
            take_navigation(walk, data.data() + p + kHeaderSize);
        }
        // Messages of other types and those with too short a body are also stepped over here,
        // without counting as skipped. The step is at least 16 bytes, so the loop ends.
        p += kHeaderSize + body_size;
    }
    if (walk.pings.empty()) {
        return jsf_error_log(
            "No JSF sonar data messages decoded.  File may use an unsupported version.");
    }
    // The catalogue reads the counts before they are moved into the log.
    std::vector<ChannelInfo> channels = jsf_channel_catalog(channel_ids_of(walk.per_channel));
    return reader_result_log(std::move(channels), std::move(walk.pings), skipped,
                             std::move(walk.per_channel));
}

SonarLog read_jsf(const std::filesystem::path& path) {
    return read_whole_file(path, "Cannot read JSF file: ", read_jsf_bytes);
}

bool sniff_jsf(const FileHead& head) {
    return head.bytes.size() >= 4 && read_le<std::uint16_t>(head.bytes, 0) == 0x1601;
}

std::vector<ChannelInfo> jsf_channel_catalog(std::span<const std::uint32_t> ids) {
    struct Entry {
        std::string_view name;
        std::string_view key;
    };
    static constexpr std::array<Entry, 7> table = {{
        {"Port Low-Freq", "port_sidescan"},
        {"Star Low-Freq", "starboard_sidescan"},
        {"Port High-Freq", "port_sidescan"},
        {"Star High-Freq", "starboard_sidescan"},
        {"SBP", "chirp_downscan"},
        {"Port SS 2", "port_sidescan"},
        {"Star SS 2", "starboard_sidescan"},
    }};
    // An id of 0x0102 has code 2 and is named JSF Port High-Freq.
    return channel_catalogue(ids, "jsf", [](std::uint32_t id) {
        const std::uint32_t code = id & 0xFFU;
        const Entry entry = code < table.size() ? table[code] : Entry{"Unknown", "unknown"};
        return ChannelNaming{"JSF " + std::string(entry.name), entry.key};
    });
}

} // namespace kestrune
