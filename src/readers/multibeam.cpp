/*
 * Reads the soundings of a KMALL file held whole in memory. read_kmall_datagrams walks the chain
 * of length-prefixed datagrams and hands each #MRZ one to read_mrz, which returns a ping or
 * nothing. The walk then adds the ping's counts, position bounds and depth range to the survey.
 * Offsets are absolute in the file's bytes, and the raw loads rely on length tests made before
 * them. A skipped datagram leaves the survey usable, but a file that yields no sounding at all is
 * an error.
 */
#include "readers/multibeam.hpp"

#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

namespace kestrune {
namespace {

bool is_capital(std::uint8_t c) {
    return c >= 'A' && c <= 'Z';
}

// The type follows the four-byte length, so it starts at byte 4. The size test comes first so that
// a shorter span is not indexed.
bool has_kmall_start(ByteSpan head) {
    return head.size() >= 8 && head[4] == '#' && is_capital(head[5]) && is_capital(head[6]) &&
           is_capital(head[7]);
}

// Passes on a bare pointer, so nothing here checks the range: the caller must have shown that
// offset plus the size of T lies within data.
template <class T> T at(ByteSpan data, std::uint64_t offset) {
    return load_le<T>(data.data() + offset);
}

// The rejected count travels with its ping, so when read_mrz gives up halfway neither reaches the
// survey totals.
struct PingReading {
    MultibeamPing ping;
    std::uint64_t rejected = 0;
};

// One #MRZ datagram at d of length l; none when it is skipped whole.
std::optional<PingReading> read_mrz(ByteSpan data, std::uint64_t d, std::uint64_t l) {
    const std::uint64_t end = d + l;
    // The 26 bytes cover the two-byte value at 24 read next. A datagram whose count at byte 20 is
    // not 1 is one part of several and is not joined with the others.
    if (l < 26 || at<std::uint16_t>(data, d + 20) != 1) {
        return std::nullopt;
    }
    const std::uint64_t common = at<std::uint16_t>(data, d + 24);
    // The furthest read from p is the eight-byte longitude at 132, ending at p + 140, which is 24
    // + common + 140 from d. With common = 12 the datagram must hold 176 bytes.
    if (l < common + 164) {
        return std::nullopt;
    }
    const std::uint64_t p = d + 24 + common;
    const std::uint64_t info = at<std::uint16_t>(data, p);
    const std::uint64_t sectors = at<std::uint16_t>(data, p + 92);
    const std::uint64_t sector_bytes = at<std::uint16_t>(data, p + 94);
    // The block sizes come from the datagram itself, so r moves with them: with common = 12, info
    // = 140 and 3 sectors of 40 bytes, r is d + 296 and l must be at least 328.
    const std::uint64_t r = p + info + sectors * sector_bytes;
    if (l < (r - d) + 32) {
        return std::nullopt;
    }
    PingReading out;
    MultibeamPing& ping = out.ping;
    ping.heading_deg = at<float>(data, p + 96);
    ping.transducer_depth_m = at<float>(data, p + 104);
    const float water_level = at<float>(data, p + 108);
    ping.latitude = at<double>(data, p + 124);
    ping.longitude = at<double>(data, p + 132);
    // Written as negated "within range" tests so that NaN, which fails every comparison, is turned
    // away too.
    if (!(std::fabs(ping.longitude) <= 180.0) || !(std::fabs(ping.latitude) <= 90.0)) {
        return std::nullopt;
    }
    const std::uint64_t rx_length = at<std::uint16_t>(data, r);
    const std::uint64_t count = at<std::uint16_t>(data, r + 2);
    const std::uint64_t record = at<std::uint16_t>(data, r + 6);
    const std::uint64_t extra_classes = at<std::uint16_t>(data, r + 28);
    const std::uint64_t extra_bytes = at<std::uint16_t>(data, r + 30);
    // Each record must reach the last field read, the four bytes at 104. This also keeps the
    // division by record below from dividing by zero.
    if (record < 108) {
        return std::nullopt;
    }
    ping.time_s = static_cast<double>(at<std::uint32_t>(data, d + 12)) +
                  static_cast<double>(at<std::uint32_t>(data, d + 16)) * 1e-9;
    const std::uint64_t first = r + rx_length + extra_classes * extra_bytes;
    // The count is only a claim, so the reservation is capped by how many records of this size the
    // datagram's length could hold.
    ping.soundings.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(count, l / record + 1)));
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t s = first + k * record;
        // Lengths are tested in stages, each just before the bytes it covers. A last record that
        // is cut short still counts as rejected if its byte 3 says so, whereas a needed field
        // beyond the end drops the whole ping.
        if (s + 3 >= end) {
            return std::nullopt;
        }
        if (data[static_cast<std::size_t>(s + 3)] == 2) {
            ++out.rejected;
            continue;
        }
        if (s + 100 > end) {
            return std::nullopt;
        }
        // Depth is taken relative to the water level: a stored 52.0 with a water level of 1.5
        // gives 50.5. Zero, negative and non-finite results count as rejected, which keeps the
        // promise made for depth_m.
        const float depth = at<float>(data, s + 96) - water_level;
        if (!(std::isfinite(depth) && depth > 0.0F)) {
            ++out.rejected;
            continue;
        }
        if (s + 108 > end) {
            return std::nullopt;
        }
        MultibeamSounding sounding;
        // Soundings store their position as a difference in degrees from the ping's own, which was
        // range-checked above.
        sounding.latitude = ping.latitude + static_cast<double>(at<float>(data, s + 88));
        sounding.longitude = ping.longitude + static_cast<double>(at<float>(data, s + 92));
        // A damaged delta puts the sounding off the earth; kept, it would stretch the bounds
        // and every grid built on them.
        if (!(std::fabs(sounding.longitude) <= 180.0) || !(std::fabs(sounding.latitude) <= 90.0)) {
            ++out.rejected;
            continue;
        }
        sounding.depth_m = depth;
        sounding.across_m = at<float>(data, s + 100);
        sounding.along_m = at<float>(data, s + 104);
        sounding.backscatter_db = at<float>(data, s + 48);
        ping.soundings.push_back(sounding);
    }
    return out;
}

} // namespace

bool is_kmall_file(const std::filesystem::path& path) {
    const std::string extension = path.extension().native();
    // The extension includes its dot, so ".kmall" is six characters. A match answers without
    // opening the file.
    if (extension.size() == 6) {
        if (equals_ascii_case(std::string_view(extension).substr(1), "kmall")) {
            return true;
        }
    }
    const auto head = read_file_head(path, kKmallHeadBytes);
    return head && is_kmall_head(*head);
}

bool is_kmall_head(const FileHead& head) {
    return head.bytes.size() >= kKmallHeadBytes && has_kmall_start(head.first(kKmallHeadBytes));
}

Result<MultibeamSurvey> read_kmall_file(const std::filesystem::path& path) {
    auto bytes = with_read_context_bytes(read_input_file(path), path);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    return read_kmall_datagrams(bytes->bytes());
}

Result<MultibeamSurvey> read_kmall_datagrams(ByteSpan data) {
    if (!has_kmall_start(data)) {
        return fail("not a KMALL file (no '#...' datagram at the start)");
    }
    MultibeamSurvey survey;
    survey.echo_sounder_id = read_le<std::uint16_t>(data, 10).value_or(0);
    // Inverted infinities let the first sounding set every bound. They cannot leave this function,
    // because a survey without soundings fails at the end.
    survey.west = survey.south = std::numeric_limits<double>::infinity();
    survey.east = survey.north = -std::numeric_limits<double>::infinity();
    survey.depth_min_m = std::numeric_limits<float>::infinity();
    survey.depth_max_m = 0.0F;

    const std::uint64_t size = data.size();
    std::uint64_t d = 0;
    while (size >= 20 && fits(size, d, 4)) {
        const std::uint64_t l = at<std::uint32_t>(data, d);
        // A length below 20 could stall the walk, zero being the plain case, and one past the end
        // means a cut or damaged datagram. There is no search for the next start, so the walk
        // stops and keeps what it has read.
        if (l < 20 || !fits(size, d, l)) {
            break;
        }
        if (data[d + 4] == '#' && data[d + 5] == 'M' && data[d + 6] == 'R' && data[d + 7] == 'Z') {
            auto reading = read_mrz(data, d, l);
            if (!reading) {
                // Counts each #MRZ datagram that read_mrz turned down, whether for its part count,
                // its lengths or its position.
                ++survey.skipped_partitioned;
            } else {
                survey.rejected_count += reading->rejected;
                survey.sounding_count += reading->ping.soundings.size();
                for (const MultibeamSounding& s : reading->ping.soundings) {
                    if (!std::isnan(s.longitude)) {
                        survey.west = std::min(survey.west, s.longitude);
                        survey.east = std::max(survey.east, s.longitude);
                    }
                    if (!std::isnan(s.latitude)) {
                        survey.south = std::min(survey.south, s.latitude);
                        survey.north = std::max(survey.north, s.latitude);
                    }
                    survey.depth_min_m = std::min(survey.depth_min_m, s.depth_m);
                    survey.depth_max_m = std::max(survey.depth_max_m, s.depth_m);
                }
                // A ping whose soundings were all rejected is still kept, with an empty list. The
                // move must come after the loop above, which reads the soundings.
                survey.pings.push_back(std::move(reading->ping));
            }
        }
        if (!fits(size, d + l, 20)) {
            break;
        }
        d += l;
    }
    if (survey.sounding_count == 0) {
        return fail("no soundings found (no readable #MRZ datagrams)");
    }
    return survey;
}

} // namespace kestrune
