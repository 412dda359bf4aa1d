/*
 * Turns a Humminbird recording, kept as one SON file per channel with an optional IDX list of
 * record offsets, into a single SonarLog. Record offsets are found first, each record is decoded
 * into a ping, and the pings of the channels are appended one after another to one vector. The log
 * is then finished in place: GPS jumps are repaired, range and depth are derived from the bottom
 * return, positions are smoothed, and headings come last. These passes refer to pings by their
 * index in the vector, so it must not be reordered or resized while they run. Failures are
 * reported as a log that has an error text and no pings.
 */
#include "readers/humminbird_parser.hpp"

#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "nav/track_heading.hpp"
#include "readers/channel_catalogs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <system_error>

namespace kestrune {
namespace {

// The last byte has the same value as kEndOfHeader, so the walk over the header tags has to start
// behind all four bytes.
constexpr std::array<std::uint8_t, 4> kMarker = {0xC0, 0xDE, 0xAB, 0x21};
constexpr std::uint8_t kEndOfHeader = 0x21;
// Projected metres per radian: an easting of 6378388 decodes to one radian, about 57.3 degrees of
// longitude.
constexpr double kEllipsoidRadius = 6378388.0;
// Channel ids are the numbers in the file names, so B002.SON is port and B003.SON is starboard.
constexpr std::uint32_t kPortChannel = 2;
constexpr std::uint32_t kStarboardChannel = 3;

// Has no bounds check: the caller must have made sure that four bytes can be read at p. Assembling
// byte by byte gives the same value on any host byte order and needs no alignment.
std::uint32_t load_be32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

// The bounds test comes first because offsets taken from an index file may point past the end of
// the SON data.
bool marker_at(ByteSpan son, std::uint64_t offset) {
    return fits(son.size(), offset, 4) &&
           std::memcmp(son.data() + offset, kMarker.data(), kMarker.size()) == 0;
}

// Tags followed by one value byte, so the whole field takes two bytes. A tag in neither this list
// nor the next has no known length, and the decoder gives up on its record.
bool one_byte_tag(std::uint8_t tag) {
    return tag == 0x50 || tag == 0x51 || tag == 0x53 || tag == 0x54 || tag == 0x56 || tag == 0x57;
}

// Tags followed by a big-endian 32-bit value, five bytes in all. Those whose value is not used are
// listed too, because the walk must know how far to step over them.
bool four_byte_tag(std::uint8_t tag) {
    switch (tag) {
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
    case 0x86:
    case 0x87:
    case 0x92:
    case 0x95:
    case 0xA0:
        return true;
    default:
        return false;
    }
}

// Latitude and longitude both exactly zero stand for "no position". One zero alone, as on the
// equator, still counts as a fix.
bool has_fix(const SonarPing& p) {
    return p.latitude != 0.0 || p.longitude != 0.0;
}

// Equirectangular distance in metres, the cosine taken at the reference point.
double distance_m(const SonarPing& p, double ref_latitude, double ref_longitude) {
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it counts half
    // as many metres as a degree of latitude.
    const double dx = (p.longitude - ref_longitude) * kMetresPerDegree *
                      std::cos(degrees_to_radians(ref_latitude));
    const double dy = (p.latitude - ref_latitude) * kMetresPerDegree;
    return std::sqrt(dx * dx + dy * dy);
}

// Pings of each channel as indexes into the log, by ascending channel id.
std::map<std::uint32_t, std::vector<std::size_t>>
pings_by_channel(const std::vector<SonarPing>& pings) {
    std::map<std::uint32_t, std::vector<std::size_t>> channels;
    // Walking the log in order keeps each channel's indexes ascending, so neighbours in a list are
    // successive records of that channel.
    for (std::size_t i = 0; i < pings.size(); ++i) {
        channels[pings[i].channel_id].push_back(i);
    }
    return channels;
}

// Times are unsigned: without the test, a clock that steps back would wrap to a huge difference
// and make any jump look reachable.
std::uint64_t non_negative_difference(std::uint64_t later, std::uint64_t earlier) {
    return later > earlier ? later - earlier : 0;
}

// Repairs one channel; the number of real fixes replaced.
std::uint64_t repair_channel(std::vector<SonarPing>& pings, const std::vector<std::size_t>& ids) {
    // First marks which fixes are believable, going forward from an anchor near the median and
    // then backwards from the first good one, and afterwards fills the remaining pings from their
    // good neighbours. Positions called k index ids, while ids[k] indexes the log.
    std::vector<double> latitudes;
    std::vector<double> longitudes;
    for (const std::size_t i : ids) {
        // A ping without a fix says nothing about where the track is.
        if (has_fix(pings[i])) {
            latitudes.push_back(pings[i].latitude);
            longitudes.push_back(pings[i].longitude);
        }
    }
    // Without a single fix there is no median to start from, and the channel keeps its zero
    // positions.
    if (latitudes.empty()) {
        return 0;
    }
    // Reorders its argument and takes the upper of the two middle values when the count is even.
    // The vector must not be empty. Latitude and longitude get separate medians, so the resulting
    // point need not be the position of any ping.
    const auto middle = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double median_latitude = middle(latitudes);
    const double median_longitude = middle(longitudes);

    // Whether p is a move a boat can make from the anchor in the time between them, either way.
    const auto reachable = [](const SonarPing& p, const SonarPing& anchor, std::uint64_t later,
                              std::uint64_t earlier) {
        // The limit is 40 m/s plus 5 m of slack, over at least 0.05 s. Pings 2 s apart may differ
        // by 85 m, and pings with equal or reversed times by 7 m.
        const double dt_s = static_cast<double>(non_negative_difference(later, earlier)) / 1000.0;
        return distance_m(p, anchor.latitude, anchor.longitude) <=
               std::max(dt_s, 0.05) * 40.0 + 5.0;
    };
    std::vector<bool> good(ids.size(), false);
    std::optional<std::size_t> last_good;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const SonarPing& p = pings[ids[k]];
        if (!has_fix(p)) {
            continue;
        }
        // The first anchor must lie within 5 km of the median. A stale fix at the start would
        // otherwise become the anchor, and the true track would be rejected against it.
        if (!last_good) {
            good[k] = distance_m(p, median_latitude, median_longitude) < 5000.0;
        } else {
            const SonarPing& anchor = pings[ids[*last_good]];
            good[k] = reachable(p, anchor, p.time_ms, anchor.time_ms);
        }
        // A rejected fix never becomes the anchor. The time since the last good ping keeps growing
        // meanwhile, and the allowed distance with it, so the track can be picked up again after a
        // gap.
        if (good[k]) {
            last_good = k;
        }
    }
    // The pings before the first good one, judged from it backwards by the same speed limit: a
    // straight line over 10 km starts more than 5 km from its median, and its first kilometres
    // are track, not a stale fix.
    const auto first_good = std::ranges::find(good, true);
    if (first_good != good.end()) {
        std::size_t anchor_k = static_cast<std::size_t>(first_good - good.begin());
        // Testing before decrementing lets the unsigned index reach 0 without wrapping. The first
        // ping visited is the one just before the first good one.
        for (std::size_t k = anchor_k; k-- > 0;) {
            const SonarPing& p = pings[ids[k]];
            if (!has_fix(p)) {
                continue;
            }
            const SonarPing& anchor = pings[ids[anchor_k]];
            // The times are swapped compared with the forward pass, because here the anchor is the
            // later ping.
            good[k] = reachable(p, anchor, anchor.time_ms, p.time_ms);
            if (good[k]) {
                anchor_k = k;
            }
        }
    }

    // Nearest good ping after every position, found from the end.
    std::vector<std::optional<std::size_t>> next_good(ids.size());
    // Each entry looks at the position after it, so the last one stays empty and a good ping's
    // entry names the next good one, not itself.
    for (std::size_t k = ids.size(); k-- > 0;) {
        if (k + 1 < ids.size()) {
            next_good[k] = good[k + 1] ? std::optional<std::size_t>(k + 1) : next_good[k + 1];
        }
    }
    std::uint64_t replaced = 0;
    std::optional<std::size_t> prev_good;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (good[k]) {
            prev_good = k;
            continue;
        }
        // Pings that never had a fix are filled in as well, but had_fix keeps them out of the
        // count of replaced ones. It has to be read before the position is overwritten.
        SonarPing& p = pings[ids[k]];
        const bool had_fix = has_fix(p);
        if (prev_good && next_good[k]) {
            const SonarPing& a = pings[ids[*prev_good]];
            const SonarPing& b = pings[ids[*next_good[k]]];
            // The share of the time between the two good neighbours: with a at 1000 ms, b at 3000
            // ms and p at 1500 ms, f is 0.25. The minimum of 1 ms avoids a division by zero when
            // both have the same time.
            const double f = static_cast<double>(non_negative_difference(p.time_ms, a.time_ms)) /
                             static_cast<double>(std::max<std::uint64_t>(
                                 1, non_negative_difference(b.time_ms, a.time_ms)));
            p.latitude = a.latitude + f * (b.latitude - a.latitude);
            p.longitude = a.longitude + f * (b.longitude - a.longitude);
        } else if (prev_good || next_good[k]) {
            // Before the first or after the last good ping there is only one neighbour, and its
            // position is copied rather than extrapolated.
            const SonarPing& source = pings[ids[prev_good ? *prev_good : *next_good[k]]];
            p.latitude = source.latitude;
            p.longitude = source.longitude;
        } else {
            // Reached when no fix of the channel lay within 5 km of the median: without a good
            // ping the positions stay as decoded.
            continue;
        }
        if (had_fix) {
            ++replaced;
        }
    }
    return replaced;
}

// Positions that stand still over several pings and then step are first spread along straight
// lines between the steps, then averaged over 1.5 s to either side. All of this works on copies,
// so values already written back do not feed into later averages.
void smooth_channel(std::vector<SonarPing>& pings, const std::vector<std::size_t>& ids) {
    const std::size_t n = ids.size();
    std::vector<std::size_t> changes = {0};
    for (std::size_t k = 1; k < n; ++k) {
        const SonarPing& a = pings[ids[k - 1]];
        const SonarPing& b = pings[ids[k]];
        // NaN never compares equal, so it counts as a change.
        if (!(a.latitude == b.latitude) || !(a.longitude == b.longitude)) {
            changes.push_back(k);
        }
    }
    // Entry 0 is the start of the channel and not a change, so at least two real changes are
    // needed before anything is smoothed.
    if (changes.size() < 3) {
        return;
    }
    std::vector<double> t(n);
    std::vector<double> lat(n);
    std::vector<double> lon(n);
    for (std::size_t k = 0; k < n; ++k) {
        t[k] = static_cast<double>(pings[ids[k]].time_ms);
        lat[k] = pings[ids[k]].latitude;
        lon[k] = pings[ids[k]].longitude;
    }
    // Each stretch runs from one change to the next. The pings after the last change have no end
    // point to head for and keep their held position.
    for (std::size_t c = 0; c + 1 < changes.size(); ++c) {
        const std::size_t a = changes[c];
        const std::size_t b = changes[c + 1];
        for (std::size_t k = a + 1; k < b; ++k) {
            const double f = (t[k] - t[a]) / std::max(t[b] - t[a], 1.0);
            lat[k] = lat[a] + f * (lat[b] - lat[a]);
            lon[k] = lon[a] + f * (lon[b] - lon[a]);
        }
    }
    // Prefix sums: the total over positions s to e - 1 is sum[e] - sum[s], so an average costs the
    // same however many pings the window holds.
    std::vector<double> sum_lat(n + 1, 0.0);
    std::vector<double> sum_lon(n + 1, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        sum_lat[k + 1] = sum_lat[k] + lat[k];
        sum_lon[k + 1] = sum_lon[k] + lon[k];
    }
    std::size_t s = 0;
    std::size_t e = 1;
    for (std::size_t k = 0; k < n; ++k) {
        // Both window ends move only forward, which relies on times that ascend within the
        // channel. The start cannot pass k and the end is at least k + 1, so the window always
        // holds the ping itself and count is never zero.
        while (t[s] < t[k] - 1500.0) {
            ++s;
        }
        e = std::max(e, k + 1);
        while (e < n && t[e] <= t[k] + 1500.0) {
            ++e;
        }
        const auto count = static_cast<double>(e - s);
        pings[ids[k]].latitude = (sum_lat[e] - sum_lat[s]) / count;
        pings[ids[k]].longitude = (sum_lon[e] - sum_lon[s]) / count;
    }
}

bool is_side_scan(const SonarPing& p) {
    return p.channel_id == kPortChannel || p.channel_id == kStarboardChannel;
}

// Pads the number to three digits: 2 and "SON" give B002.SON.
std::string channel_file_name(std::uint32_t number, std::string_view extension) {
    return fmt::format("B{:03}.{}", number, extension);
}

} // namespace

// Tries the name as spelled first and lists the folder only when that fails. A match from the
// listing is returned with the spelling found on disk. Entries whose names are not valid UTF-8 are
// passed over, and a folder that cannot be listed gives none.
std::optional<std::filesystem::path> find_entry_ignore_case(const std::filesystem::path& folder,
                                                            std::string_view name) {
    std::error_code ec;
    const std::filesystem::path spelled = folder / std::filesystem::path(std::string(name));
    if (std::filesystem::exists(spelled, ec)) {
        return spelled;
    }
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        return std::nullopt;
    }
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return std::nullopt;
        }
        const std::string entry = it->path().filename().native();
        if (equals_ascii_case(entry, name) && is_valid_utf8(entry)) {
            return it->path();
        }
    }
    return std::nullopt;
}

// The index is taken whole or not at all: one entry that does not ascend or does not point at a
// marker discards it, and the SON data is searched for markers instead. Leftover bytes at the end
// of the index, fewer than eight, are ignored.
std::vector<std::uint64_t> humminbird_record_offsets(ByteSpan son, std::optional<ByteSpan> idx) {
    std::vector<std::uint64_t> offsets;
    if (idx && idx->size() >= 8) {
        bool usable = true;
        for (std::size_t e = 0; e + 8 <= idx->size() && usable; e += 8) {
            // The record offset is the second big-endian word of the 8-byte entry; the first word
            // is not used.
            const std::uint64_t o = load_be32(idx->data() + e + 4);
            usable = (offsets.empty() || o > offsets.back()) && marker_at(son, o);
            offsets.push_back(o);
        }
        if (usable) {
            return offsets;
        }
        offsets.clear();
    }
    const std::uint8_t* data = son.data();
    for (std::size_t o = 0; o + 4 <= son.size();) {
        // The search stops three bytes short of the end, so a hit has room for a full marker: in
        // 100 bytes the last start tried is 96, the marker then filling 96 to 99.
        const void* hit = std::memchr(data + o, kMarker[0], son.size() - 3 - o);
        if (hit == nullptr) {
            break;
        }
        o = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (marker_at(son, o)) {
            offsets.push_back(o);
        }
        // Advances by a single byte even after a partial match, so that in C0 C0 DE AB 21 the
        // marker starting at the second C0 is still found.
        ++o;
    }
    return offsets;
}

// Walks the tagged fields behind the marker up to the end-of-header byte, then takes the sample
// bytes that follow. The marker itself is not checked here; the caller supplies offsets where one
// was seen. A header that is cut off or holds an unlisted tag gives none.
std::optional<SonarPing> decode_humminbird_record(ByteSpan son, std::uint64_t offset,
                                                  std::uint32_t channel_id) {
    const std::uint64_t length = son.size();
    // At least one byte must follow the marker. Subtracting after the first test avoids the
    // overflow that offset + 4 could have.
    if (offset >= length || length - offset <= 4) {
        return std::nullopt;
    }
    std::uint32_t time_ms = 0;
    // Signed, since places west of the zero meridian and south of the equator have negative
    // values.
    std::int32_t easting = 0;
    std::int32_t northing = 0;
    std::uint32_t depth_dm = 0;
    std::optional<std::uint32_t> speed_dms;
    std::uint32_t declared = 0;
    std::uint64_t at = offset + 4; // r + 4 + j
    while (true) {
        const std::uint8_t tag = son[at];
        if (tag == kEndOfHeader) {
            break;
        }
        if (one_byte_tag(tag)) {
            if (!fits(length, at, 2)) {
                return std::nullopt;
            }
            at += 2;
        } else if (four_byte_tag(tag)) {
            if (!fits(length, at, 5)) {
                return std::nullopt;
            }
            const std::uint32_t v = load_be32(son.data() + at + 1);
            switch (tag) {
            case 0x81:
                time_ms = v;
                break;
            case 0x82:
                easting = static_cast<std::int32_t>(v);
                break;
            case 0x83:
                northing = static_cast<std::int32_t>(v);
                break;
            case 0x85:
                // The GPS's second word (its low 16 bits): speed over ground in 0.1 m/s.
                speed_dms = v & 0xFFFFU;
                break;
            case 0x87:
                depth_dm = v;
                break;
            case 0xA0:
                declared = v;
                break;
            default:
                break;
            }
            at += 5;
        } else {
            return std::nullopt;
        }
        // The loop reads the next tag without a test of its own, so each step must leave at least
        // one byte.
        if (at >= length) {
            return std::nullopt;
        }
    }
    // Steps over the end-of-header byte. The sizes stored below come from the block really
    // obtained and not from the declared count, so they agree with the samples.
    const std::uint64_t sample_start = at + 1;
    const ByteSpan block = clipped_subspan(son, sample_start, declared);

    SonarPing ping;
    ping.encoding = "humminbird/u8";
    ping.samples.resize(block.size());
    for (std::size_t i = 0; i < block.size(); ++i) {
        // Spreads 8 bits over the full 16-bit range: 0 stays 0, 128 becomes 32896 and 255 becomes
        // 65535.
        ping.samples[i] = static_cast<std::uint16_t>(block[i] * 257U);
    }
    ping.record_offset = offset;
    ping.time_ms = time_ms;
    if (easting != 0 || northing != 0) {
        const double longitude = easting / kEllipsoidRadius * kDegreesPerRadian;
        // The inner part undoes a spherical Mercator northing, and the factor on the tangent then
        // corrects the latitude. A northing of 0 gives exp 1, an angle of 0 and so the equator; a
        // spherical 45 degrees becomes about 45.19.
        const double latitude =
            std::atan(std::tan(2.0 * std::atan(std::exp(northing / kEllipsoidRadius)) -
                               1.5707963267948966) *
                      1.0067642927) *
            kDegreesPerRadian;
        if (is_valid_position(latitude, longitude)) {
            ping.latitude = latitude;
            ping.longitude = longitude;
        }
    }
    ping.sample_count = block.size();
    ping.sample_bytes = block.size();
    ping.sample_offset = sample_start;
    // The field counts decimetres, so 123 is 12.3 m. A record without it gets depth 0, which
    // apply_humminbird_bottom_return later takes as missing.
    ping.depth_m = static_cast<float>(depth_dm) / 10.0F;
    ping.depth_ft = ping.depth_m * kFeetPerMetre;
    // Speed is set only if its tag was present, so a missing speed is not turned into a recorded
    // 0.
    if (speed_dms) {
        ping.speed_ms = recorded_speed_ms(static_cast<double>(*speed_dms) / 10.0);
    }
    ping.channel_id = channel_id;
    if (channel_id == kPortChannel) {
        ping.beam_side = kBeamSidePort;
    } else if (channel_id == kStarboardChannel) {
        ping.beam_side = kBeamSideStarboard;
    }
    return ping;
}

// Works channel by channel because the log holds the channels one after another: across such a
// boundary, neighbouring pings lie at opposite ends of the recording.
std::uint64_t repair_humminbird_gps_jumps(std::vector<SonarPing>& pings) {
    std::uint64_t replaced = 0;
    for (const auto& [channel, ids] : pings_by_channel(pings)) {
        (void)channel;
        // Channels with fewer than five pings are left alone, as a median over so few fixes says
        // little about where the track lies.
        if (ids.size() >= 5) {
            replaced += repair_channel(pings, ids);
        }
    }
    if (replaced > 0) {
        diagnostic_note(fmt::format(
            "[humminbird] {} pings carried a stale or foreign GPS fix (a jump no boat can "
            "make); positions interpolated",
            replaced));
    }
    return replaced;
}

// Must follow the jump repair: a stale fix still present would be averaged into the pings around
// it. Channels with fewer than ten pings keep their positions.
void smooth_humminbird_positions(std::vector<SonarPing>& pings) {
    for (const auto& [channel, ids] : pings_by_channel(pings)) {
        (void)channel;
        if (ids.size() >= 10) {
            smooth_channel(pings, ids);
        }
    }
}

// Looks for the first place where three successive means of 8 samples stand clearly above the
// median of the means before them. The first 32 samples are kept out of that median. The result is
// a sample index, a multiple of 8 and at least 64.
std::optional<std::uint64_t> find_bottom_return(std::span<const std::uint16_t> samples) {
    const std::size_t n = samples.size();
    // 200 samples give 25 means, enough for the starting base of means 4 to 7 and for one
    // candidate with its two successors.
    if (n < 200) {
        return std::nullopt;
    }
    std::vector<float> means;
    means.reserve(n / 8 + 1);
    for (std::size_t start = 0; start < n; start += 8) {
        const std::size_t end = std::min(n, start + 8);
        std::uint32_t sum = 0;
        for (std::size_t i = start; i < end; ++i) {
            sum += samples[i];
        }
        means.push_back(static_cast<float>(sum) / static_cast<float>(end - start));
    }
    // Chunk means 4 .. c - 1, kept sorted as c grows.
    std::vector<float> base(means.begin() + 4, means.begin() + 8);
    std::sort(base.begin(), base.end());
    // Searches the nearer half of the ping only. With 1000 samples n / 16 is 62, so the last
    // candidate is mean 58, sample 464. The bound also keeps c + 2 inside means.
    for (std::size_t c = 8; c + 3 < n / 16; ++c) {
        if (c > 8) {
            base.insert(std::upper_bound(base.begin(), base.end(), means[c - 1]), means[c - 1]);
        }
        // The factor follows the brightness of the water column, and the constant keeps a tiny
        // rise over near-black water from counting: a median of 2000 needs 4100, a median of 0
        // still needs 1500.
        const float threshold = base[base.size() / 2] * 1.3F + 1500.0F;
        if (means[c] >= threshold && means[c + 1] >= threshold && means[c + 2] >= threshold) {
            return static_cast<std::uint64_t>(c) * 8;
        }
    }
    return std::nullopt;
}

// First finds how many metres one side-scan sample spans, by comparing recorded depths with the
// bottom return, then uses that scale both for the range and to fill in depths that were not
// recorded. Pings of other channels are not changed.
void apply_humminbird_bottom_return(std::vector<SonarPing>& pings) {
    std::vector<std::optional<std::uint64_t>> bottom(pings.size());
    bool any_side_scan = false;
    std::vector<float> ratios;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        if (!is_side_scan(pings[i])) {
            continue;
        }
        any_side_scan = true;
        bottom[i] = find_bottom_return(pings[i].samples);
        // Only pings with a recorded depth can calibrate the scale. A depth of 6 m with the bottom
        // at sample 320 gives 0.01875 m per sample.
        if (pings[i].depth_m > 0.5F && bottom[i]) {
            ratios.push_back(pings[i].depth_m / static_cast<float>(*bottom[i]));
        }
    }
    float metres_per_sample = 0.0F;
    std::optional<float> measured;
    // The median needs at least 20 pings behind it, and a value outside 0.002 to 0.5 m per sample
    // is discarded as implausible; either way the fixed scale is used.
    if (ratios.size() >= 20) {
        std::sort(ratios.begin(), ratios.end());
        const float m = ratios[ratios.size() / 2];
        if (m >= 0.002F && m <= 0.5F) {
            measured = m;
        }
    }
    if (measured) {
        metres_per_sample = *measured;
        diagnostic_note(
            fmt::format("[humminbird] side-scan: {} cm per sample from the bottom return ({} "
                        "pings)",
                        fixed_text(static_cast<double>(*measured * 100.0F), 1), ratios.size()));
    } else {
        if (!any_side_scan) {
            return;
        }
        diagnostic_note(
            fmt::format("[humminbird] no depth in this recording: assuming {} cm per sample "
                        "(measured on another MEGA recording); depth taken from the bottom "
                        "return",
                        fixed_text(1.84, 1)));
        // Has to agree with the 1.84 cm in the note above. It also applies when depths were
        // recorded but too few of them, or an implausible median, came out of the comparison.
        metres_per_sample = 0.0184F;
    }
    for (SonarPing& p : pings) {
        if (is_side_scan(p)) {
            // Range follows each ping's own sample count: 2000 samples at 0.0184 m are 36.8 m.
            p.range_m = metres_per_sample * static_cast<float>(p.samples.size());
        }
    }
    std::vector<std::uint64_t> window;
    // The sides are handled separately so that the window below runs along successive pings of one
    // side.
    for (const std::uint32_t channel : {kPortChannel, kStarboardChannel}) {
        std::vector<std::size_t> ids;
        for (std::size_t i = 0; i < pings.size(); ++i) {
            if (pings[i].channel_id == channel) {
                ids.push_back(i);
            }
        }
        for (std::size_t q = 0; q < ids.size(); ++q) {
            SonarPing& p = pings[ids[q]];
            // A recorded depth is kept; only pings at or below 0.05 m are filled.
            if (p.depth_m > 0.05F) {
                continue;
            }
            window.clear();
            // Up to 31 pings, 15 to either side, fewer at the ends of the channel. Their median
            // keeps a single misplaced bottom from setting the depth.
            const std::size_t first = q >= 15 ? q - 15 : 0;
            const std::size_t end = std::min(ids.size(), q + 16);
            for (std::size_t k = first; k < end; ++k) {
                if (bottom[ids[k]]) {
                    window.push_back(*bottom[ids[k]]);
                }
            }
            // With fewer than five bottoms in the window the ping keeps its depth as it was.
            if (window.size() < 5) {
                continue;
            }
            std::sort(window.begin(), window.end());
            p.depth_m = metres_per_sample * static_cast<float>(window[window.size() / 2]);
            p.depth_ft = p.depth_m * kFeetPerMetre;
            p.altitude_m = p.depth_m;
        }
    }
}

SonarLog humminbird_error_log(std::string message) {
    SonarLog log;
    log.error = std::move(message);
    return log;
}

namespace {

// A record that does not decode is skipped without leaving a gap: sequence is the ping's position
// in the combined vector, running on from the channels before.
void append_channel_pings(const HumminbirdChannelFile& file, std::vector<SonarPing>& pings) {
    for (const std::uint64_t offset : humminbird_record_offsets(file.son, file.idx)) {
        if (auto ping = decode_humminbird_record(file.son, offset, file.number)) {
            ping->sequence = static_cast<std::uint32_t>(pings.size());
            pings.push_back(std::move(*ping));
        }
    }
}

// The order of the calls matters: repair comes before smoothing, and headings are derived last so
// that they see the smoothed track. The counts per channel are filled first because the channel
// catalogue is built from their ids.
SonarLog finish_humminbird_log(std::vector<SonarPing> pings) {
    if (pings.empty()) {
        return humminbird_error_log("Humminbird SON files found but no valid ping records decoded");
    }
    SonarLog log;
    log.pings = std::move(pings);
    for (const SonarPing& p : log.pings) {
        ++log.pings_per_channel[p.channel_id];
    }
    log.channels = humminbird_channel_catalog(channel_ids_of(log.pings_per_channel));
    repair_humminbird_gps_jumps(log.pings);
    apply_humminbird_bottom_return(log.pings);
    smooth_humminbird_positions(log.pings);
    print_track_heading_line(fill_heading_from_track(log.pings));
    log.records_parsed = log.pings.size();
    return log;
}

} // namespace

// Takes channel files already in memory through the same steps as read_humminbird. Pings appear in
// the order the files are given.
SonarLog humminbird_log_from_files(std::span<const HumminbirdChannelFile> files) {
    std::vector<SonarPing> pings;
    for (const HumminbirdChannelFile& file : files) {
        append_channel_pings(file, pings);
    }
    return finish_humminbird_log(std::move(pings));
}

SonarLog read_humminbird(const std::filesystem::path& path) {
    const std::string shown = path_display_text(path);
    if (path_is_missing(path)) {
        return humminbird_error_log("File not found: " + shown);
    }
    // The chosen file itself is not read, but it must be one: a folder, a named pipe or a
    // symlink loop in its place is refused with its cause.
    auto chosen = InputFile::open(path);
    if (!chosen) {
        return humminbird_error_log("Cannot read Humminbird file: " + chosen.error().full_text());
    }
    if (chosen->size() == 0) {
        return humminbird_error_log("Cannot read Humminbird file: " + std::string(kFileIsEmpty));
    }
    std::error_code ec;
    // A bare file name has an empty parent, which is replaced by the current folder so that it can
    // be searched.
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    std::filesystem::path folder = parent;
    const std::string extension = path.extension().native();
    // A .DAT file stands beside a folder of the same name that holds the channel files: R1.DAT
    // leads to folder R1. For any other extension the channel files are looked for in the chosen
    // file's own folder.
    if (equals_ascii_case(extension, ".dat")) {
        const std::string stem = path.stem().native();
        const auto entry =
            is_valid_utf8(stem) ? find_entry_ignore_case(parent, stem) : std::nullopt;
        if (!entry || !std::filesystem::is_directory(*entry, ec)) {
            return humminbird_error_log("No Humminbird recording folder near: " + shown);
        }
        folder = *entry;
    }

    // One channel file in memory at a time.
    std::vector<SonarPing> pings;
    bool found = false;
    for (std::uint32_t i = 0; i <= 4; ++i) {
        const auto son_path = find_entry_ignore_case(folder, channel_file_name(i, "SON"));
        if (!son_path) {
            continue;
        }
        // Set before the file is read, so a recording whose SON files exist but cannot be read is
        // reported as having no valid records, not as having no SON files.
        found = true;
        const auto idx_path = find_entry_ignore_case(folder, channel_file_name(i, "IDX"));
        const auto son = read_input_file(*son_path);
        if (!son) {
            continue;
        }
        // A missing or unreadable index is no error: the records are then found by searching for
        // markers.
        Result<FileBytes> idx = fail("no index");
        if (idx_path) {
            idx = read_input_file(*idx_path);
        }
        // The spans point into son and idx, which live until the end of this pass. The pings hold
        // their own samples, so nothing refers to the buffers afterwards.
        append_channel_pings(
            {i, son->bytes(), idx ? std::optional<ByteSpan>(idx->bytes()) : std::nullopt}, pings);
    }
    if (!found) {
        return humminbird_error_log("No Humminbird SON files found in: " +
                                    path_display_text(folder));
    }
    return finish_humminbird_log(std::move(pings));
}

// An .idx file with a SON file of the same stem beside it is accepted by name alone; its content
// is examined only when that partner is absent.
bool is_humminbird_index(const std::filesystem::path& path) {
    if (!equals_ascii_case(path.extension().native(), ".idx")) {
        return false;
    }
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    if (find_entry_ignore_case(parent, path.stem().native() + ".SON")) {
        return true;
    }
    // Away from its SON file: entries of 8 bytes whose record offsets strictly increase.
    constexpr std::size_t kIndexHeadBytes = 65536;
    constexpr std::size_t kEntryBytes = 8;
    const auto head = read_file_head(path, kIndexHeadBytes);
    // An index consists of whole 8-byte entries, so an empty file or a size such as 20 bytes is
    // refused. The full file size is tested, though only the head is read.
    if (!head || head->bytes.empty() || head->file_size % kEntryBytes != 0) {
        return false;
    }
    std::optional<std::uint32_t> previous;
    // Covers at most the first 8192 entries, the 64 KiB head. A file with a single entry passes,
    // since there is nothing to compare it with.
    for (std::size_t at = 0; at + kEntryBytes <= head->bytes.size(); at += kEntryBytes) {
        const std::uint32_t offset = load_be32(head->bytes.data() + at + 4);
        if (previous && offset <= *previous) {
            return false;
        }
        previous = offset;
    }
    return true;
}

SonarLog humminbird_index_log() {
    return humminbird_error_log("this is a Humminbird index file, which holds no pings; open the "
                                ".DAT or .SON of this recording");
}

// Fewer than four bytes is simply no match. The bytes are those of kMarker, so this recognises a
// file that begins directly with a record.
bool sniff_humminbird(const FileHead& head) {
    const ByteSpan b = head.first(4);
    return b.size() == 4 && b[0] == 0xC0 && b[1] == 0xDE && b[2] == 0xAB && b[3] == 0x21;
}

std::vector<ChannelInfo> humminbird_channel_catalog(std::span<const std::uint32_t> ids) {
    struct Entry {
        std::string_view name;
        std::optional<std::string_view> key;
    };
    // Indexed by channel id, so the order of the entries matters: positions 2 and 3 must stay in
    // step with kPortChannel and kStarboardChannel. Ids above 4 are named "Unknown" and have no
    // key.
    static constexpr std::array<Entry, 5> table = {{
        {"Primary 83 kHz", "primary"},
        {"Secondary 200 kHz", "secondary"},
        {"Port Sidescan", "port_sidescan"},
        {"Starboard Sidescan", "starboard_sidescan"},
        {"Downscan", "chirp_downscan"},
    }};
    return channel_catalogue(ids, "humminbird-BE", [](std::uint32_t id) {
        const Entry entry = id < table.size() ? table[id] : Entry{"Unknown", std::nullopt};
        return ChannelNaming{"Humminbird " + std::string(entry.name), entry.key};
    });
}

} // namespace kestrune
