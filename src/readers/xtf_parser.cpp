#include "readers/xtf_parser.hpp"

#include "model/civil_date.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "nav/track_heading.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/reader_support.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <string_view>

namespace kestrune {
namespace {

constexpr std::uint64_t kChanInfoStart = 256;
constexpr std::uint64_t kChanInfoSize = 128;
constexpr std::uint32_t kChanInfoCount = 6;

std::uint64_t chaninfo_offset(std::uint32_t channel) {
    return kChanInfoStart + kChanInfoSize * channel;
}

// TypeOfChannel of block k, none when the file does not reach it.
std::optional<std::uint8_t> channel_type(ByteSpan file, std::uint32_t k) {
    const std::uint64_t at = chaninfo_offset(k);
    if (at >= file.size()) {
        return std::nullopt;
    }
    return file[static_cast<std::size_t>(at)];
}

constexpr std::uint64_t kFileHeaderSize = 1024;
constexpr std::uint16_t kMagic = 0xFACE;
constexpr std::uint8_t kFileFormat = 0x7B;
constexpr std::uint64_t kMostHeaderBlocks = 8;
constexpr std::uint64_t kPacketMinimum = 14;       // enough for MagicNumber .. NumBytesThisRecord
constexpr std::uint64_t kSonarPacketMinimum = 270; // every ping header field read below
constexpr std::uint64_t kPingHeaderSize = 256;
constexpr std::uint64_t kChannelHeaderSize = 64;
constexpr std::uint16_t kNavUnitsLatLon = 3;
constexpr std::uint64_t kOrientStrideDivisor = 400;
constexpr std::uint64_t kOrientMinSamples = 64;
constexpr std::uint64_t kOrientMinVotes = 20;
// The water-column test looks at a ping in 64 stretches; its water column ends within the
// outer 40 % of the samples, in a step that a window of three stretches on either side sees.
constexpr std::size_t kProfileBins = 64;
constexpr std::size_t kRiseWindowBins = 3;
constexpr std::size_t kRiseSearchBins = 26;
// A ping shows its water column when the step is at least half its mean level and more than
// twice the step at the other end; a channel, when a quarter of its pings show it at one end
// and more than twice as many there as at the other.
constexpr double kRiseShareOfLevel = 0.5;
constexpr double kRiseMargin = 2.0;
constexpr std::uint64_t kWaterColumnShareDivisor = 4;
static_assert(kOrientMinSamples >= kProfileBins, "every stretch holds a sample");

std::optional<std::uint64_t> packet_time_ms(const std::uint8_t* packet) {
    const auto year = load_le<std::uint16_t>(packet + 14);
    const std::uint8_t month = packet[16];
    const std::uint8_t day = packet[17];
    if (year < 1970 || year > 2100 || month == 0 || day == 0) {
        return std::nullopt;
    }
    const std::int64_t t = days_from_civil(year, month, day) * 86'400'000 +
                           std::int64_t{packet[18]} * 3'600'000 +
                           std::int64_t{packet[19]} * 60'000 + std::int64_t{packet[20]} * 1000 +
                           std::int64_t{packet[21]} * 10;
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

// Sample width in bytes of a channel number.
std::uint64_t sample_width(ByteSpan file, std::uint32_t channel) {
    if (channel >= kChanInfoCount) {
        return 1;
    }
    const auto width = read_le<std::uint16_t>(file, chaninfo_offset(channel) + 6).value_or(1);
    return width <= 1 ? 1 : width;
}

// Samples wider than 16 bits keep their most significant 16 bits of the ping's own range: the
// whole ping is shifted right just enough for its largest value to fit, so data that uses
// only the low 16 bits of a wide field keeps every bit.
void decode_wide_samples(ByteSpan block, std::uint64_t width, SampleList& out) {
    const std::uint64_t count = block.size() / width;
    const std::uint64_t kept = std::min<std::uint64_t>(width, 8); // the most significant bytes
    std::vector<std::uint64_t> values(static_cast<std::size_t>(count));
    std::uint64_t largest = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t v = 0;
        const std::uint8_t* top = block.data() + i * width + width - kept;
        for (std::uint64_t b = 0; b < kept; ++b) {
            v |= std::uint64_t{top[b]} << (8 * b);
        }
        values[static_cast<std::size_t>(i)] = v;
        largest = std::max(largest, v);
    }
    const int bits = std::bit_width(largest);
    const int shift = bits > 16 ? bits - 16 : 0;
    out.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[i] = static_cast<std::uint16_t>(values[i] >> shift);
    }
}

SampleList decode_samples(ByteSpan block, std::uint64_t width) {
    SampleList out;
    if (width == 1) {
        out = widen_u8_samples(block);
    } else if (width == 2) {
        out.resize(block.size() / 2);
        if (!out.empty()) {
            std::memcpy(out.data(), block.data(), out.size() * 2);
        }
    } else {
        decode_wide_samples(block, width, out);
    }
    return out;
}

struct Setup {
    std::optional<std::uint32_t> port;
    std::optional<std::uint32_t> starboard;
    bool geographic = false;
    std::array<XtfSide, kChanInfoCount> sides{};
    std::array<std::uint64_t, kChanInfoCount> widths{};

    XtfSide side(ByteSpan file, std::uint32_t channel) const {
        return channel < kChanInfoCount ? sides[channel] : xtf_channel_side(file, channel);
    }
    std::uint64_t width(std::uint32_t channel) const {
        return channel < kChanInfoCount ? widths[channel] : 1;
    }
};

struct Walk {
    std::vector<SonarPing> pings;
    std::map<std::uint32_t, std::uint64_t> per_channel;
    std::uint32_t counter = 0;
    std::uint64_t bathymetry_packets = 0;
};

// The header types of soundings (multibeam and single-beam, raw and processed, with their
// snippets and footprint series): no imagery, but they tell why a file without sonar packets
// is not empty. Multibeam systems each write a type of their own, R2Sonic through QINSy 65.
constexpr std::array<std::uint8_t, 21> kBathymetryHeaderTypes = {
    2,   // bathymetry
    5,   // ELAC multibeam
    9,   // SeaView processed bathymetry
    10,  // SeaView depths
    14,  // Klein raw bathymetry
    16,  // ELAC XSE
    17,  // bathymetry XYZA
    18,  // Klein 5000 bathymetry IQ
    19,  // bathymetry snippet
    22,  // single-beam
    25,  // multibeam
    26,  // QINSy single-beam
    28,  // QINSy multibeam
    61,  // Reson 7125
    62,  // Reson 7125 snippet
    65,  // QINSy R2Sonic bathymetry
    66,  // QINSy R2Sonic footprint time series
    68,  // R2Sonic bathymetry
    69,  // R2Sonic footprint time series
    102, // processed bathymetry
    104, // processed single-beam
};

bool is_bathymetry_packet(std::uint8_t header_type) {
    return std::find(kBathymetryHeaderTypes.begin(), kBathymetryHeaderTypes.end(), header_type) !=
           kBathymetryHeaderTypes.end();
}

void take_sonar_packet(Walk& walk, const Setup& setup, ByteSpan data, std::uint64_t p,
                       std::uint64_t length) {
    const std::uint8_t* packet = data.data() + p;
    const std::uint64_t e = p + length;
    const std::uint64_t time = packet_time_ms(packet).value_or(walk.counter);

    double y = load_le<double>(packet + 160);
    double x = load_le<double>(packet + 168);
    if (y == 0.0 && x == 0.0) {
        y = load_le<double>(packet + 128);
        x = load_le<double>(packet + 136);
    }
    const bool positioned = setup.geographic && std::fabs(x) <= 180.0 && std::fabs(y) <= 90.0;
    const double latitude = positioned ? y : 0.0;
    const double longitude = positioned ? x : 0.0;

    // The towfish's speed, or the ship's where the sensor's is not given (as for the position).
    float knots = load_le<float>(packet + 152); // SensorSpeed
    if (knots == 0.0F) {
        knots = load_le<float>(packet + 120); // ShipSpeed
    }
    const std::optional<float> speed = recorded_speed_from_knots(static_cast<double>(knots));

    const float raw_altitude = load_le<float>(packet + 196);
    const float altitude =
        std::isfinite(raw_altitude) && raw_altitude > 0.0F && raw_altitude < 12000.0F ? raw_altitude
                                                                                      : 0.0F;

    const std::uint16_t channels = load_le<std::uint16_t>(packet + 4);
    std::uint64_t c = p + kPingHeaderSize;
    for (std::uint16_t k = 0; k < channels && c <= e && kChannelHeaderSize <= e - c; ++k) {
        const std::uint8_t* header = data.data() + c;
        const std::uint32_t ch = load_le<std::uint16_t>(header);
        const float slant_range = load_le<float>(header + 4);
        const std::uint64_t n = load_le<std::uint32_t>(header + 42);
        const std::uint64_t d = c + kChannelHeaderSize;
        const std::uint64_t w = setup.width(ch);
        const std::uint64_t span = w * n; // below 2^48: no overflow
        const std::uint64_t z = std::min(e, d + span);
        const XtfSide side = setup.side(data, ch);

        SonarPing& ping = walk.pings.emplace_back();
        ping.encoding = fmt::format("xtf/u{}/ch{}", 8 * w, ch);
        ping.samples = decode_samples(data.subspan(d, z - d), w);
        if (side != XtfSide::none && std::isfinite(slant_range) && slant_range > 0.5F &&
            slant_range < 20000.0F) {
            ping.range_m = slant_range;
        }
        ping.record_offset = p;
        ping.time_ms = time;
        ping.latitude = latitude;
        ping.longitude = longitude;
        ping.sample_count = n;
        ping.sample_offset = d;
        ping.sample_bytes = z - d;
        ping.sequence = walk.counter;
        ping.depth_m = altitude;
        ping.depth_ft = altitude * kFeetPerMetre;
        ping.altitude_m = altitude;
        ping.speed_ms = speed;
        ping.channel_id = ch;
        if (side == XtfSide::port && setup.port == ch) {
            ping.beam_side = kBeamSidePort;
        } else if (side == XtfSide::starboard && setup.starboard == ch) {
            ping.beam_side = kBeamSideStarboard;
        }
        ++walk.per_channel[ch];
        ++walk.counter;
        c = d + span;
    }
}

// Mean level of each of kProfileBins equal stretches of a ping of at least kProfileBins
// samples, from its first sample.
std::array<double, kProfileBins> ping_profile(const SampleList& s) {
    std::array<double, kProfileBins> profile{};
    const std::size_t n = s.size();
    for (std::size_t b = 0; b < kProfileBins; ++b) {
        const std::size_t first = b * n / kProfileBins;
        const std::size_t last = (b + 1) * n / kProfileBins;
        std::uint64_t sum = 0;
        for (std::size_t j = first; j < last; ++j) {
            sum += s[j];
        }
        profile[b] = static_cast<double>(sum) / static_cast<double>(last - first);
    }
    return profile;
}

// The strongest step from a darker into a brighter stretch met walking inward from one end of
// the profile over its outer bins: the first bottom return after the water column, when that
// end is the nadir.
double strongest_rise(const std::array<double, kProfileBins>& profile, bool from_end) {
    const auto at = [&](std::size_t k) { return profile[from_end ? kProfileBins - 1 - k : k]; };
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t k = kRiseWindowBins; k + kRiseWindowBins <= kRiseSearchBins; ++k) {
        double before = 0.0;
        double after = 0.0;
        for (std::size_t j = 0; j < kRiseWindowBins; ++j) {
            before += at(k - 1 - j);
            after += at(k + j);
        }
        best = std::max(best, (after - before) / static_cast<double>(kRiseWindowBins));
    }
    return best;
}

enum class NadirEnd : std::uint8_t { start, end, unclear };

// Which end of a ping holds the water column: the end whose dark band ends in a strong first
// return, where the other end shows no such step.
NadirEnd nadir_end_of_ping(const SampleList& s) {
    const std::array<double, kProfileBins> profile = ping_profile(s);
    double level = 0.0;
    for (const double v : profile) {
        level += v;
    }
    level /= static_cast<double>(kProfileBins);
    const double at_start = strongest_rise(profile, false);
    const double at_end = strongest_rise(profile, true);
    const double needed = kRiseShareOfLevel * level;
    if (at_start >= needed && at_start > kRiseMargin * std::max(at_end, 0.0)) {
        return NadirEnd::start;
    }
    if (at_end >= needed && at_end > kRiseMargin * std::max(at_start, 0.0)) {
        return NadirEnd::end;
    }
    return NadirEnd::unclear;
}

// What a stride of a side channel's pings say about their sample order: the sums of their
// first and last eighths, and where each ping's water column lies.
struct OrientationEvidence {
    std::uint64_t voted = 0; // pings that took part
    double head = 0.0;
    double tail = 0.0;
    std::uint64_t nadir_at_start = 0;
    std::uint64_t nadir_at_end = 0;
};

OrientationEvidence gather_orientation(const std::vector<SonarPing>& pings,
                                       const std::vector<std::size_t>& indexes) {
    const std::uint64_t stride = std::max<std::uint64_t>(indexes.size() / kOrientStrideDivisor, 1);
    OrientationEvidence evidence;
    for (std::uint64_t i = 0; i < indexes.size(); i += stride) {
        const SampleList& s = pings[indexes[i]].samples;
        if (s.size() < kOrientMinSamples) {
            continue;
        }
        const std::size_t m = s.size() / 8;
        std::uint64_t h = 0;
        std::uint64_t t = 0;
        for (std::size_t j = 0; j < m; ++j) {
            h += s[j];
            t += s[s.size() - m + j];
        }
        evidence.head += static_cast<double>(h);
        evidence.tail += static_cast<double>(t);
        switch (nadir_end_of_ping(s)) {
        case NadirEnd::start:
            ++evidence.nadir_at_start;
            break;
        case NadirEnd::end:
            ++evidence.nadir_at_end;
            break;
        case NadirEnd::unclear:
            break;
        }
        ++evidence.voted;
    }
    return evidence;
}

// The water column's end when a clear share of the pings shows it and few show it at the
// other end; none otherwise.
std::optional<NadirEnd> water_column_end(const OrientationEvidence& e) {
    const auto clear = [&](std::uint64_t for_it, std::uint64_t against) {
        return for_it * kWaterColumnShareDivisor >= e.voted && for_it > 2 * against;
    };
    if (clear(e.nadir_at_end, e.nadir_at_start)) {
        return NadirEnd::end;
    }
    if (clear(e.nadir_at_start, e.nadir_at_end)) {
        return NadirEnd::start;
    }
    return std::nullopt;
}

// The echo-strength test, for channels whose pings show no water column (one removed or
// never recorded): far range often comes out brighter than the water column after the
// sonar's own gain, so it decides only when the samples say nothing else.
bool far_range_first_by_strength(const OrientationEvidence& e, XtfSide side) {
    if (e.tail > 1.5 * e.head) {
        return true;
    }
    return side == XtfSide::port && e.head <= 1.5 * e.tail;
}
} // namespace

XtfChannelInfo read_xtf_chaninfo(ByteSpan file, std::uint32_t channel) {
    XtfChannelInfo info;
    if (channel >= kChanInfoCount) {
        return info;
    }
    const std::uint64_t block = chaninfo_offset(channel);
    if (fits(file.size(), block + 12, 16)) {
        const auto* p = reinterpret_cast<const char*>(file.data() + block + 12);
        std::string_view raw(p, 16);
        raw = raw.substr(0, raw.find('\0'));
        info.name = trim_ascii_space(utf8_lossy(raw));
    }
    if (const auto frequency = read_le<float>(file, block + 32)) {
        info.frequency_khz = *frequency;
    }
    return info;
}

XtfSide xtf_channel_side(ByteSpan file, std::uint32_t channel) {
    bool typed = false;
    for (std::uint32_t k = 0; k < kChanInfoCount; ++k) {
        const auto type = channel_type(file, k);
        typed = typed || (type && (*type == 1 || *type == 2));
    }
    if (typed) {
        if (channel >= kChanInfoCount) {
            return XtfSide::none;
        }
        const auto type = channel_type(file, channel);
        if (type == 1) {
            return XtfSide::port;
        }
        if (type == 2) {
            return XtfSide::starboard;
        }
        return XtfSide::none;
    }
    if (channel == 0) {
        return XtfSide::port;
    }
    if (channel == 1) {
        return XtfSide::starboard;
    }
    return XtfSide::none;
}

std::optional<std::uint32_t> pick_xtf_side_channel(ByteSpan file, XtfSide side) {
    std::optional<std::uint32_t> best;
    float best_frequency = 0.0F;
    for (std::uint32_t ch = 0; ch < kChanInfoCount; ++ch) {
        if (xtf_channel_side(file, ch) != side) {
            continue;
        }
        const float raw = read_xtf_chaninfo(file, ch).frequency_khz;
        const float frequency = raw > 0.0F ? raw : std::numeric_limits<float>::infinity();
        if (!best || frequency < best_frequency) {
            best = ch;
            best_frequency = frequency;
        }
    }
    return best;
}

std::vector<XtfOrientation> orient_xtf_channel_samples(std::vector<SonarPing>& pings,
                                                       ByteSpan file) {
    std::map<std::uint32_t, std::vector<std::size_t>> by_channel;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        by_channel[pings[i].channel_id].push_back(i);
    }
    std::vector<XtfOrientation> out;
    for (const auto& [ch, indexes] : by_channel) {
        const XtfSide side = xtf_channel_side(file, ch);
        if (side == XtfSide::none) {
            continue;
        }
        const OrientationEvidence evidence = gather_orientation(pings, indexes);
        XtfOrientation result;
        result.channel = ch;
        result.voted = evidence.voted;
        if (evidence.voted < kOrientMinVotes) {
            // Too little to judge: the usual layout, port far range first.
            result.far_range_first = side == XtfSide::port;
        } else if (const auto nadir = water_column_end(evidence)) {
            result.far_range_first = *nadir == NadirEnd::end;
            result.from_water_column = true;
            diagnostic_note(
                fmt::format("[xtf] ch{}: water column at the {} of the samples: stored {} first",
                            ch, result.far_range_first ? "end" : "start",
                            result.far_range_first ? "far range" : "nadir"));
        } else {
            result.far_range_first = far_range_first_by_strength(evidence, side);
            diagnostic_note(
                fmt::format("[xtf] ch{}: echo {} at the start of the samples: stored {} first", ch,
                            result.far_range_first ? "weakest" : "strongest",
                            result.far_range_first ? "far range" : "nadir"));
        }
        if (result.far_range_first) {
            for (const std::size_t i : indexes) {
                std::reverse(pings[i].samples.begin(), pings[i].samples.end());
            }
        }
        out.push_back(result);
    }
    return out;
}

SonarLog xtf_error_log(std::string text) {
    return reader_error_log(std::move(text));
}

SonarLog read_xtf_bytes(ByteSpan data) {
    const std::uint64_t n = data.size();
    if (n < kFileHeaderSize) {
        return xtf_error_log("File too small; XTF requires a 1024-byte file header");
    }
    const auto h = load_le<std::uint16_t>(data.data());
    const auto f = read_le<std::uint16_t>(data, kFileHeaderSize).value_or(0);
    if (h != kMagic && f != kMagic) {
        return xtf_error_log(fmt::format(
            "XTF magic 0xFACE not found (file hdr: 0x{:04X}, first pkt: 0x{:04X})", h, f));
    }

    Setup setup;
    setup.port = pick_xtf_side_channel(data, XtfSide::port);
    setup.starboard = pick_xtf_side_channel(data, XtfSide::starboard);
    for (std::uint32_t ch = 0; ch < kChanInfoCount; ++ch) {
        setup.sides[ch] = xtf_channel_side(data, ch);
        setup.widths[ch] = sample_width(data, ch);
    }
    const auto nav_units = load_le<std::uint16_t>(data.data() + 164);
    setup.geographic = nav_units == kNavUnitsLatLon;
    if (!setup.geographic) {
        diagnostic_note(fmt::format(
            "[xtf] navigation is in projected metres (NavUnits {}): positions cannot be "
            "mapped",
            nav_units));
    }

    Walk walk;
    std::uint64_t skipped = 0;
    std::uint64_t p = kFileHeaderSize;
    while (fits(n, p, kPacketMinimum)) {
        const std::uint8_t* packet = data.data() + p;
        const bool magic = load_le<std::uint16_t>(packet) == kMagic;
        const std::uint64_t length = load_le<std::uint32_t>(packet + 10);
        if (!magic || length == 0 || !fits(n, p, length)) {
            const auto next = find_byte_pair(data, p + (magic ? 2 : 1), 0xCE, 0xFA);
            if (!next) {
                break;
            }
            skipped += *next - p;
            p = *next;
            continue;
        }
        if (packet[2] == 0 && fits(n, p, kSonarPacketMinimum)) {
            take_sonar_packet(walk, setup, data, p, length);
        } else if (is_bathymetry_packet(packet[2])) {
            ++walk.bathymetry_packets;
        }
        p += length < 15 ? 14 : length;
    }

    if (!walk.pings.empty()) {
        orient_xtf_channel_samples(walk.pings, data);
    }
    const std::uint64_t strays = clear_stray_fixes(walk.pings);
    print_track_heading_line(fill_heading_from_track(walk.pings));

    // The catalogue reads the counts before they are moved into the log.
    std::vector<ChannelInfo> channels = xtf_channel_catalog(channel_ids_of(walk.per_channel), data);
    const bool bathymetry_only = walk.pings.empty() && walk.bathymetry_packets > 0;
    SonarLog log = reader_result_log(std::move(channels), std::move(walk.pings), skipped,
                                     std::move(walk.per_channel));
    if (auto note = stray_fix_note("xtf", strays)) {
        log.notes.push_back(std::move(*note));
    }
    if (!setup.geographic) {
        log.positions_not_geographic =
            fmt::format("its navigation is in projected metres (NavUnits {})", nav_units);
    }
    if (bathymetry_only) {
        log.error =
            fmt::format("{} bathymetry pings, no side-scan channel", walk.bathymetry_packets);
    }
    return log;
}

SonarLog read_xtf(const std::filesystem::path& path) {
    return read_whole_file(path, "Cannot read XTF file: ", read_xtf_bytes);
}

bool sniff_xtf(const FileHead& head) {
    if (head.bytes.size() >= 4 && read_le<std::uint16_t>(head.bytes, 0) == kMagic) {
        return true;
    }
    // Writers begin the file with its header (FileFormat 0x7B); the first packet follows it,
    // after more 1024-byte blocks when the header describes more than six channels.
    if (head.bytes.empty() || head.bytes[0] != kFileFormat) {
        return false;
    }
    for (std::uint64_t at = kFileHeaderSize; at <= kFileHeaderSize * kMostHeaderBlocks;
         at += kFileHeaderSize) {
        if (read_le<std::uint16_t>(head.bytes, at) == kMagic) {
            return true;
        }
    }
    return false;
}

std::vector<ChannelInfo> xtf_channel_catalog(std::span<const std::uint32_t> ids, ByteSpan file) {
    return channel_catalogue(ids, "xtf", [file](std::uint32_t id) {
        std::string_view word = "Aux";
        std::string_view key = "unknown";
        switch (xtf_channel_side(file, id)) {
        case XtfSide::port:
            word = "Port";
            key = "port_sidescan";
            break;
        case XtfSide::starboard:
            word = "Starboard";
            key = "starboard_sidescan";
            break;
        case XtfSide::none:
            break;
        }
        const XtfChannelInfo info = read_xtf_chaninfo(file, id);
        std::string name = "XTF " + std::string(word);
        if (!info.name.empty()) {
            name += ' ';
            name += info.name;
        }
        if (info.frequency_khz > 0.0F) {
            name += ' ';
            name += fixed_text(static_cast<double>(info.frequency_khz), 0);
            name += " kHz";
        }
        return ChannelNaming{std::move(name), key};
    });
}

} // namespace kestrune
