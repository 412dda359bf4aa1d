/*
 * Turns the bytes of an .81S recording into a SonarLog, one ping per side of each record. A first
 * pass walks the file record by record, resynchronising after damage, and reduces each record to
 * an ImagenexRecordInfo. The whole list then goes through the time and position step, which needs
 * neighbouring records to spread whole-second clocks, reject stray fixes and choose a time zone. A
 * second pass decodes the echo bytes into pings, and a third fills in position and depth once the
 * depth estimates of all records have been smoothed together. Parsers of single fields return none
 * on malformed text, so a bad date or coordinate costs only that value and not the record.
 */
#include "readers/imagenex_parser.hpp"

#include "model/civil_date.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "platform/tz_lookup.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/dvs_parser.hpp"
#include "readers/local_time.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrune {
namespace {

// A record is these header bytes, then the echo bytes, then one end byte, which is why 113 is the
// overhead added to the echo count in the length checks.
constexpr std::uint64_t kHeaderBytes = 112;
constexpr std::uint64_t kMaxRecordLength = 8192;
constexpr std::uint8_t kEndByte = 0xFC;
constexpr double kFixMedianLimitM = 150.0;
constexpr double kFixSpeedLimitMps = 8.0;
// Counted on each side of the fix under test, so a median rests on at most 20 neighbours.
constexpr std::size_t kFixNeighbours = 10;
// How many good fixes past the start of a jump are searched for the way back; a longer excursion
// is left as it is.
constexpr std::size_t kReturnLookahead = 30;
constexpr int kOutAndBackPasses = 3;
constexpr std::uint32_t kPortChannel = 0;
constexpr std::uint32_t kStarboardChannel = 1;

// Reads two bytes, high byte first; the caller must have checked that both are inside the buffer.
std::uint16_t load_be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The common first step of every text field: up to the first NUL, valid UTF-8, trimmed.
std::optional<std::string_view> field_text(ByteSpan field) {
    const auto* begin = reinterpret_cast<const char*>(field.data());
    // An empty field may have a null data pointer, so memchr is not called for it.
    const void* nul = field.empty() ? nullptr : std::memchr(begin, 0, field.size());
    const std::size_t length =
        nul == nullptr ? field.size()
                       : static_cast<std::size_t>(static_cast<const char*>(nul) - begin);
    const std::string_view text(begin, length);
    if (!is_valid_utf8(text)) {
        return std::nullopt;
    }
    // The view points into the caller's bytes and is valid only as long as they are.
    return trim_white_space(text);
}

// Empty parts are kept and there is at least one part: "a--b" gives "a", "" and "b", and an empty
// text gives one empty part. Callers therefore have to check both the count and the emptiness of
// parts.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The three parts of a text field split at `separator`; none when it has another count.
std::optional<std::vector<std::string_view>> three_parts(ByteSpan field, char separator) {
    const auto text = field_text(field);
    if (!text) {
        return std::nullopt;
    }
    auto parts = split(*text, separator);
    if (parts.size() != 3) {
        return std::nullopt;
    }
    return parts;
}

// True for an empty text as well, so callers that need at least one digit test the length
// themselves.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A run of ASCII digits as a number, saturating far above any value the grammars accept.
std::int64_t digits_value(std::string_view digits) {
    std::int64_t value = 0;
    for (const char c : digits) {
        // The cap is applied at each digit, so the product stays near 10^13 at most and cannot
        // overflow 64 bits however long the run is. The range checks of the callers then refuse
        // the capped value.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), 1'000'000'000'000LL);
    }
    return value;
}

double fix_distance_m(const ImagenexFix& a, const ImagenexFix& b) {
    return haversine_m(a.latitude, a.longitude, b.latitude, b.longitude);
}

// Applies no time zone. Differences between two such values are still usable for speeds, and the
// values themselves become the ping times when no zone is found.
std::int64_t clock_as_written_ms(const ImagenexClock& clock) {
    const std::int64_t days = days_from_civil(clock.date.year, clock.date.month, clock.date.day);
    return (days * 86400 + clock.seconds_of_day) * 1000;
}

// --- Fix check and bridging. ---

struct FixGroup {
    // Index of the first record of the run. It serves as the run's moment in the speed test and as
    // its anchor when positions are bridged.
    std::size_t first_record = 0;
    std::size_t record_count = 0;
    std::optional<ImagenexFix> fix;
    // Set by median_test and possibly cleared again by out_and_back_test; a group without a fix
    // keeps false.
    bool good = false;
};

// Collapses neighbouring records with an equal fix into one group, so that a position repeated
// over many pings counts once in the tests. Records without a fix form groups too, which keeps
// every record in exactly one group. Fixes A, A, none, A give three groups of 2, 1 and 1 records.
std::vector<FixGroup> group_fixes(std::span<const ImagenexRecordInfo> records) {
    std::vector<FixGroup> groups;
    for (std::size_t r = 0; r < records.size(); ++r) {
        if (!groups.empty() && groups.back().fix == records[r].fix) {
            ++groups.back().record_count;
        } else {
            groups.push_back({r, 1, records[r].fix, false});
        }
    }
    return groups;
}

// Median test: a fix is good when it lies within 150 m of the median of up to ten fixes on
// either side.
void median_test(std::vector<FixGroup*>& fixes) {
    std::vector<double> latitudes;
    std::vector<double> longitudes;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        latitudes.clear();
        longitudes.clear();
        // The window is cut off at both ends of the list, so the first fix is judged by the ten
        // after it alone.
        const std::size_t first = i >= kFixNeighbours ? i - kFixNeighbours : 0;
        const std::size_t end = std::min(fixes.size(), i + kFixNeighbours + 1);
        for (std::size_t k = first; k < end; ++k) {
            // The fix under test is left out, so it cannot pull the median towards itself.
            if (k != i) {
                latitudes.push_back(fixes[k]->fix->latitude);
                longitudes.push_back(fixes[k]->fix->longitude);
            }
        }
        // With fewer than two neighbours there is nothing to outvote the fix, so it is accepted.
        if (latitudes.size() < 2) {
            fixes[i]->good = true;
            continue;
        }
        const auto total_less = [](double a, double b) { return std::strong_order(a, b) < 0; };
        std::sort(latitudes.begin(), latitudes.end(), total_less);
        std::sort(longitudes.begin(), longitudes.end(), total_less);
        // Latitude and longitude are taken separately, so the median point need not be a recorded
        // fix. With an even count the upper of the two middle values is used: index 10 of 20.
        const ImagenexFix median{latitudes[latitudes.size() / 2],
                                 longitudes[longitudes.size() / 2]};
        fixes[i]->good = fix_distance_m(*fixes[i]->fix, median) <= kFixMedianLimitM;
    }
}

// Out-and-back test: a run of good fixes reached and left faster than 8 m/s, whose ends are
// within 8 m/s of each other, is an excursion of garbled fixes.
void out_and_back_test(std::vector<FixGroup*>& fixes, std::span<const std::int64_t> written) {
    // Each pass starts from the fixes still good, because removing one excursion makes new
    // neighbours that can reveal another. The loop ends early once a pass changes nothing.
    for (int pass = 0; pass < kOutAndBackPasses; ++pass) {
        std::vector<FixGroup*> good;
        for (FixGroup* g : fixes) {
            if (g->good) {
                good.push_back(g);
            }
        }
        // An excursion needs a fix before, one inside and one after. This also keeps the unsigned
        // size() - 2 below from wrapping.
        if (good.size() < 3) {
            return;
        }
        const auto speed = [&](std::size_t a, std::size_t b) {
            // The absolute value covers a clock that steps back, and the floor of 0.2 s below
            // keeps fixes with nearly equal times from dividing by zero or giving huge speeds.
            const double dt_s = std::fabs(static_cast<double>(written[good[b]->first_record] -
                                                              written[good[a]->first_record])) /
                                1000.0;
            return fix_distance_m(*good[a]->fix, *good[b]->fix) / std::max(dt_s, 0.2);
        };
        bool changed = false;
        std::size_t w = 1;
        // Take good fixes one second apart at 0, 2, 40, 42 and 6 m along a line. The step from 2
        // to 40 m is too fast, so w is 2. At k = 3 the step is only 2 m/s, but at k = 4 it is 36
        // m/s while the way from 2 m to 6 m takes 3 s, about 1.3 m/s. Fixes 2 and 3 are then
        // marked bad.
        while (w <= good.size() - 2) {
            bool excursion = false;
            if (speed(w - 1, w) > kFixSpeedLimitMps) {
                const std::size_t last = std::min(good.size() - 1, w + kReturnLookahead);
                for (std::size_t k = w + 1; k <= last; ++k) {
                    // Both conditions are needed: a fast step back alone could lead somewhere
                    // else, and without a return to the old track the jump is left standing as a
                    // real move.
                    if (speed(k - 1, k) > kFixSpeedLimitMps &&
                        speed(w - 1, k) <= kFixSpeedLimitMps) {
                        for (std::size_t e = w; e < k; ++e) {
                            good[e]->good = false;
                        }
                        changed = true;
                        excursion = true;
                        // Fix k is the return point and stays good. Going on at k + 1 makes it the
                        // fix before the next step, so no fix just marked bad is used in this
                        // pass.
                        w = k + 1;
                        break;
                    }
                }
            }
            if (!excursion) {
                ++w;
            }
        }
        if (!changed) {
            return;
        }
    }
}

// Every record's position from the good fixes: held before the first and after the last,
// linear in record index between two of them.
std::vector<std::optional<ImagenexFix>> bridge_fixes(const std::vector<FixGroup>& groups,
                                                     std::size_t record_count) {
    std::vector<const FixGroup*> good;
    for (const FixGroup& g : groups) {
        if (g.fix && g.good) {
            good.push_back(&g);
        }
    }
    std::vector<std::optional<ImagenexFix>> out(record_count);
    // Without a good fix every record stays without a position. Otherwise all of them get one, so
    // testing the first entry is enough to tell the two cases apart.
    if (good.empty()) {
        return out;
    }
    std::size_t g = 0;
    for (std::size_t r = 0; r < record_count; ++r) {
        // The anchors are the first records of the good groups, not whole runs, so a repeated fix
        // moves steadily towards the next one instead of standing still and then jumping.
        if (r < good.front()->first_record) {
            out[r] = good.front()->fix;
            continue;
        }
        if (r >= good.back()->first_record) {
            out[r] = good.back()->fix;
            continue;
        }
        // The index only moves forward as r grows. Since r lies before the last anchor here,
        // good[g + 1] exists.
        while (good[g + 1]->first_record <= r) {
            ++g;
        }
        const FixGroup& a = *good[g];
        const FixGroup& b = *good[g + 1];
        // With anchors at records 10 and 14, record 11 gets f = 0.25, a quarter of the way to the
        // second fix.
        const double f = static_cast<double>(r - a.first_record) /
                         static_cast<double>(b.first_record - a.first_record);
        out[r] = ImagenexFix{a.fix->latitude + f * (b.fix->latitude - a.fix->latitude),
                             a.fix->longitude + f * (b.fix->longitude - a.fix->longitude)};
    }
    return out;
}

std::string time_note(const std::optional<std::string>& zone, const std::string& label) {
    if (!zone) {
        return "imagenex: an .81S record stores the PC clock in whole seconds with no time zone, "
               "and there is no GPS position to look one up: times are the PC clock as written";
    }
    return "imagenex: an .81S record stores the PC clock in whole seconds with no time zone; "
           "read as local time at the survey position (" +
           *zone + ", " + label +
           " at the start) and converted to UTC. If the PC clock was not on local time, every "
           "time is off by the difference";
}

// Any id other than the port one is described as starboard.
ChannelInfo imagenex_channel(std::uint32_t id) {
    ChannelInfo info;
    info.name = id == kPortChannel ? "Imagenex Port" : "Imagenex Starboard";
    info.key = id == kPortChannel ? "port_sidescan" : "starboard_sidescan";
    info.generation = "81s";
    info.channel_id = id;
    info.kind = 1;
    return info;
}

} // namespace

bool has_non_digit(std::string_view day, std::string_view year) {
    return !all_digits(day) || !all_digits(year);
}

// Accepts an offset only when a whole header, the echo block and the end byte fit in the file and
// agree with each other. The reader relies on this: later code indexes the header and the echo
// bytes without further bounds checks.
std::optional<Imagenex81sRecord> check_81s_record(ByteSpan file, std::uint64_t offset) {
    const std::uint64_t n_file = file.size();
    // The size is compared first because the unsigned subtraction would wrap for a file shorter
    // than the header.
    if (n_file <= kHeaderBytes || offset >= n_file - kHeaderBytes) {
        return std::nullopt;
    }
    const std::uint8_t* p = file.data() + offset;
    if (p[0] != '8' || p[1] != '1' || p[2] != 'S' || p[100] != 'I' || p[102] != 'X' ||
        (p[101] != 'H' && p[101] != 'G')) {
        return std::nullopt;
    }
    // The count is stored as two groups of seven bits, low group first; bit 7 of each byte is
    // ignored. Bytes 116 and 3 give 116 + 128 * 3 = 500, which a 'G' record lowers to 488.
    std::uint64_t n = (p[110] & 0x7FU) + 128U * (p[111] & 0x7FU);
    if (p[101] == 'G') {
        // Tested before the subtraction, which would otherwise wrap to a huge count.
        if (n < 12) {
            return std::nullopt;
        }
        n -= 12;
    }
    // Two echo bytes are the least that give both sides a sample when a record interleaves them;
    // the reader writes to the first sample of each side without asking.
    if (n < 2) {
        return std::nullopt;
    }
    // The stated length is the step to the next record. It may be larger than the echo data needs,
    // and it is not required to end inside the file.
    const std::uint64_t length = load_be16(p + 4);
    if (length > kMaxRecordLength || length < n + 113) {
        return std::nullopt;
    }
    // End byte inside the file (offset + 112 + n < file size).
    if (n >= n_file - kHeaderBytes - offset || p[kHeaderBytes + n] != kEndByte) {
        return std::nullopt;
    }
    const std::uint8_t side_mask = p[106];
    // The mask must name at least one of two sides, and a zero range is refused because the sample
    // spacing is derived from it.
    if (side_mask < 1 || side_mask > 3 || p[107] == 0) {
        return std::nullopt;
    }
    return Imagenex81sRecord{length, n, static_cast<char>(p[101]), side_mask, p[107]};
}

// Reads day, month name and year separated by '-', with the month in any letter case:
// "05-Mar-2011" gives 2011, 3, 5.
std::optional<Imagenex81sDate> parse_81s_date(ByteSpan field) {
    const auto parts = three_parts(field, '-');
    if (!parts) {
        return std::nullopt;
    }
    const std::string_view day = (*parts)[0];
    const std::string_view month = (*parts)[1];
    const std::string_view year = (*parts)[2];
    if (day.empty() || year.size() != 4 || has_non_digit(day, year)) {
        return std::nullopt;
    }
    static constexpr std::string_view kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    std::int32_t month_number = 0;
    for (std::int32_t m = 0; m < 12; ++m) {
        if (equals_ascii_case(month, kMonths[m])) {
            month_number = m + 1;
        }
    }
    const std::int64_t d = digits_value(day);
    const std::int64_t y = digits_value(year);
    // A month number still at 0 means that no name matched.
    if (month_number == 0 || d < 1 || d > 31 || y < 1980 || y > 2200) {
        return std::nullopt;
    }
    return Imagenex81sDate{static_cast<std::int32_t>(y), month_number,
                           static_cast<std::int32_t>(d)};
}

// Reads exactly two digits for each of hours, minutes and seconds and returns seconds of the day:
// "01:02:03" gives 3723.
std::optional<std::int32_t> parse_81s_time(ByteSpan field) {
    const auto found = three_parts(field, ':');
    if (!found) {
        return std::nullopt;
    }
    const auto& parts = *found;
    for (const std::string_view part : parts) {
        if (part.size() != 2 || !all_digits(part)) {
            return std::nullopt;
        }
    }
    const auto h = digits_value(parts[0]);
    const auto m = digits_value(parts[1]);
    const auto s = digits_value(parts[2]);
    if (h > 23 || m > 59 || s > 59) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(h * 3600 + m * 60 + s);
}

// Reads degrees, two digits of minutes, a fraction of a minute and a closing hemisphere letter,
// all split at '.'. "49.12.345 N" is 49 + 12.345 / 60 = 49.20575. S and W make the result
// negative, and `limit` is the largest magnitude allowed.
std::optional<double> parse_81s_coordinate(ByteSpan field, double limit) {
    const auto text = field_text(field);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    const char hemisphere = text->back();
    double sign = 0.0;
    if (hemisphere == 'N' || hemisphere == 'E') {
        sign = 1.0;
    } else if (hemisphere == 'S' || hemisphere == 'W') {
        sign = -1.0;
    } else {
        return std::nullopt;
    }
    const auto parts = split(trim_white_space(text->substr(0, text->size() - 1)), '.');
    if (parts.size() != 3 || parts[0].empty() || !all_digits(parts[0]) || parts[1].size() != 2 ||
        !all_digits(parts[1]) || parts[2].empty() || !all_digits(parts[2])) {
        return std::nullopt;
    }
    const double degrees = static_cast<double>(digits_value(parts[0]));
    // The last two parts are joined again into one decimal number, so leading zeros of the
    // fraction keep their weight: "12" and "045" become 12.045.
    const std::string minutes_text = std::string(parts[1]) + "." + std::string(parts[2]);
    double minutes = 0.0;
    const auto [end, error] =
        std::from_chars(minutes_text.data(), minutes_text.data() + minutes_text.size(), minutes);
    if (error != std::errc() || end != minutes_text.data() + minutes_text.size()) {
        return std::nullopt;
    }
    const double magnitude = degrees + minutes / 60.0;
    // A magnitude of exactly zero is refused, so a field of zeros counts as no position. Written
    // as negations, the tests would also refuse a NaN.
    if (!(minutes < 60.0) || !(magnitude > 0.0) || !(magnitude <= limit)) {
        return std::nullopt;
    }
    return sign * magnitude;
}

ImagenexRecordInfo imagenex_record_info(ByteSpan file, std::uint64_t offset,
                                        const Imagenex81sRecord& record) {
    // check_81s_record has seen the 112 header bytes inside the file.
    const ByteSpan header = file.subspan(static_cast<std::size_t>(offset), kHeaderBytes);
    ImagenexRecordInfo info;
    const auto latitude = parse_81s_coordinate(header.subspan(47, 12), 90.0);
    const auto longitude = parse_81s_coordinate(header.subspan(59, 12), 180.0);
    // A fix needs both coordinates; one readable half is dropped.
    if (latitude && longitude) {
        info.fix = ImagenexFix{*latitude, *longitude};
    }
    // Stored in tenths of a degree. A raw 3600 is still valid and wraps to 0, while larger values
    // clear the valid flag and the heading is then not passed on to the ping.
    const float raw_heading = static_cast<float>(load_be16(header.data() + 74)) / 10.0F;
    info.heading_valid = raw_heading <= 360.0F;
    info.heading_deg = std::fmod(raw_heading, 360.0F);
    info.record_offset = offset;
    info.length = record.length;
    info.echo_count = record.echo_count;
    info.side_mask = record.side_mask;
    info.range_m = record.range_m;
    info.version7 = record.version == 'H';
    const auto date = parse_81s_date(header.subspan(8, 12));
    const auto time = parse_81s_time(header.subspan(20, 9));
    if (date && time) {
        info.clock = ImagenexClock{*date, *time};
    }
    info.ping_period_ms = load_be16(header.data() + 71);
    info.aux_byte = static_cast<float>(header[39]);
    // Bit 7 says whether the offset applies; the low seven bits hold tenths shifted by 30. 0xA3
    // has low bits 35 and gives (35 - 30) / 10 = 0.5, and without bit 7 the offset is 0.
    const std::uint8_t offset_byte = header[77];
    info.aux_offset = (offset_byte & 0x80U) != 0
                          ? static_cast<float>(static_cast<int>(offset_byte & 0x7FU) - 30) / 10.0F
                          : 0.0F;
    info.high_frequency = header[76] == 1;
    return info;
}

TimeZoneLookup embedded_time_zone_lookup() {
    return [](double latitude, double longitude) -> std::optional<std::string> {
        const auto zone = time_zone_at(latitude, longitude);
        if (!zone) {
            return std::nullopt;
        }
        return std::string(*zone);
    };
}

// Gives each record a millisecond time. With no clock at all, times start at 0 and add up the ping
// periods; otherwise the periods are not used and each run of equal seconds is spread evenly. The
// result is as long as the shorter input.
std::vector<std::int64_t> spread_clock_times(std::span<const std::optional<std::int64_t>> times,
                                             std::span<const std::uint32_t> periods) {
    const std::size_t n = std::min(times.size(), periods.size());
    std::vector<std::int64_t> out(n, 0);
    const auto first_timed =
        std::find_if(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(n),
                     [](const auto& t) { return t.has_value(); });
    if (first_timed == times.begin() + static_cast<std::ptrdiff_t>(n)) {
        for (std::size_t r = 1; r < n; ++r) {
            // The step to a record is the period of the one before it. A period outside 1 to 10000
            // ms is replaced by 100 ms, so periods of 50, 0 and 50 give times 0, 50, 150.
            const std::uint32_t p = periods[r - 1];
            out[r] = out[r - 1] + (p >= 1 && p <= 10'000 ? p : 100);
        }
        return out;
    }
    // Records before the first readable clock take that clock, and later gaps take the last one
    // seen, so they join its run and share its second.
    std::int64_t carried = **first_timed;
    for (std::size_t r = 0; r < n; ++r) {
        if (times[r]) {
            carried = *times[r];
        }
        out[r] = carried;
    }
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start + 1;
        while (end < n && out[end] == out[start]) {
            ++end;
        }
        const auto k = static_cast<std::int64_t>(end - start);
        const std::int64_t t = out[start];
        for (std::int64_t j = 0; j < k; ++j) {
            // Four records in one second get offsets 0, 250, 500 and 750 ms. The offset stays
            // below 1000, so a run does not reach into the following second.
            const std::int64_t v = t + (j * 1000) / k;
            out[start + static_cast<std::size_t>(j)] = v <= 0 ? 0 : v;
        }
        start = end;
    }
    return out;
}

// The order of the steps matters. The fix tests need times, the zone needs a checked position, and
// the UTC times need the zone, so the clock is first spread as written and spread again after
// conversion.
ImagenexTimesAndFixes imagenex_times_and_fixes(std::span<const ImagenexRecordInfo> records,
                                               const TimeZoneLookup& lookup) {
    ImagenexTimesAndFixes result;
    const std::size_t n = records.size();
    std::vector<std::optional<std::int64_t>> clocks(n);
    std::vector<std::uint32_t> periods(n);
    for (std::size_t r = 0; r < n; ++r) {
        if (records[r].clock) {
            clocks[r] = clock_as_written_ms(*records[r].clock);
        }
        periods[r] = records[r].ping_period_ms;
    }
    const std::vector<std::int64_t> written = spread_clock_times(clocks, periods);

    std::vector<FixGroup> groups = group_fixes(records);
    // These pointers reach into `groups`, which must not grow or move while they are in use. The
    // tests set their verdicts through them, and bridge_fixes then reads the verdicts from
    // `groups`.
    std::vector<FixGroup*> fixes;
    for (FixGroup& g : groups) {
        if (g.fix) {
            fixes.push_back(&g);
        }
    }
    median_test(fixes);
    out_and_back_test(fixes, written);
    for (const FixGroup* g : fixes) {
        if (!g->good) {
            result.rejected_records += g->record_count;
        }
    }
    result.fixes = bridge_fixes(groups, n);

    const TimeZone* zone = nullptr;
    // The zone is taken once, at the first bridged position, and used for the whole recording. An
    // empty lookup, an unusable position or an unknown zone name leaves the clock as written.
    if (n > 0 && result.fixes[0] &&
        is_valid_position(result.fixes[0]->latitude, result.fixes[0]->longitude) && lookup) {
        if (const auto name = lookup(result.fixes[0]->latitude, result.fixes[0]->longitude)) {
            zone = find_time_zone(*name);
            if (zone != nullptr) {
                result.zone = *name;
            }
        }
    }
    if (zone != nullptr) {
        // Each clock is converted separately, so an offset change in the middle of a recording is
        // left to local_to_utc_ms. Records without a clock stay empty and are filled by the
        // spreading below.
        std::vector<std::optional<std::int64_t>> utc(n);
        for (std::size_t r = 0; r < n; ++r) {
            if (const auto& c = records[r].clock) {
                utc[r] = local_to_utc_ms(*zone, c->date.year, c->date.month, c->date.day,
                                         static_cast<std::uint32_t>(c->seconds_of_day));
            }
        }
        result.times_ms = spread_clock_times(utc, periods);
    } else {
        result.times_ms = written;
    }

    const std::string label =
        zone != nullptr && n > 0 ? utc_offset_label(*zone, result.times_ms[0]) : std::string();
    result.notes.push_back(time_note(result.zone, label));
    result.notes.emplace_back("imagenex: pings inside one clock second are spread evenly over it");
    if (result.rejected_records > 0) {
        result.notes.push_back(
            "imagenex: " + uint_text(result.rejected_records) +
            " ping(s) carried a GPS fix off the track around it (over 150 m from the fixes "
            "nearby, or a jump out and back faster than 8 m/s; digits garbled on the GPS serial "
            "line, the file keeps no checksum); their positions are bridged from the good fixes");
    }
    if (n == 0 || !result.fixes[0]) {
        result.notes.emplace_back(
            "imagenex: no readable GPS position in the file; pings are placed at 0, 0");
    }
    return result;
}

SonarLog imagenex_error_log(std::string error) {
    SonarLog log;
    log.error = std::move(error);
    return log;
}

// The lookup supplies the time zone name for a position. The result carries an error only when no
// record at all is found; skipped bytes and rejected fixes end up as notes.
SonarLog read_imagenex(ByteSpan bytes, const TimeZoneLookup& lookup) {
    const std::uint64_t n_file = bytes.size();
    std::vector<ImagenexRecordInfo> records;
    std::uint64_t p = 0;
    std::uint64_t skipped = 0;
    std::uint64_t places = 0;
    while (n_file > kHeaderBytes && p < n_file - kHeaderBytes) {
        std::uint64_t at = p;
        auto record = check_81s_record(bytes, at);
        if (!record) {
            // Resynchronise: the next offset where a whole record starts.
            for (at = p + 1; at < n_file - kHeaderBytes; ++at) {
                // Jumping from one '8' to the next tries only offsets where a record could begin.
                // The search stops 112 bytes before the end because no record fits after that.
                const void* next = std::memchr(
                    bytes.data() + at, '8', static_cast<std::size_t>(n_file - kHeaderBytes - at));
                if (next == nullptr) {
                    break;
                }
                at = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(next) -
                                                bytes.data());
                record = check_81s_record(bytes, at);
                if (record) {
                    break;
                }
            }
            // Nothing valid follows, so p stays at the end of the last record and the rest is
            // counted as trailing bytes, not as a skipped place.
            if (!record) {
                break;
            }
            skipped += at - p;
            ++places;
        }
        records.push_back(imagenex_record_info(bytes, at, *record));
        p = at + record->length;
    }
    if (records.empty()) {
        return imagenex_error_log("No Imagenex .81S ping record found");
    }
    // The last record's stated length may reach beyond the file, in which case nothing is
    // trailing.
    const std::uint64_t end = records.back().record_offset + records.back().length;
    const std::uint64_t reached = std::max(std::min(n_file, p), end);
    const std::uint64_t trailing = n_file > reached ? n_file - reached : 0;

    ImagenexTimesAndFixes timing = imagenex_times_and_fixes(records, lookup);

    SonarLog log;
    // One distance per record, shared by its sides, so that smoothing runs along the track and not
    // across port and starboard.
    std::vector<std::optional<double>> estimates(records.size());
    std::vector<std::uint8_t> side;
    for (std::size_t r = 0; r < records.size(); ++r) {
        const ImagenexRecordInfo& info = records[r];
        const ByteSpan block =
            bytes.subspan(static_cast<std::size_t>(info.record_offset + kHeaderBytes),
                          static_cast<std::size_t>(info.echo_count));
        const std::string encoding = "imagenex81s/u7/" + uint_text(info.range_m) + "m_range/" +
                                     (info.high_frequency ? "hf" : "lf");
        const auto add_side = [&](std::uint32_t channel, std::size_t first, std::size_t step) {
            side.clear();
            for (std::size_t i = first; i < block.size(); i += step) {
                // Values above 127 are capped, which keeps the scaling below within 16 bits.
                side.push_back(std::min<std::uint8_t>(block[i], 127));
            }
            // Blanked before the search for the first return and before the scaling, so both work
            // on the same data.
            side[0] = 0;
            const std::size_t k = side.size();
            // The range is divided over this side's own samples: 50 m over 500 samples is 0.1 m
            // each.
            const float spacing = static_cast<float>(info.range_m) / static_cast<float>(k);
            if (const auto s = find_first_return_u8(side)) {
                const double candidate = static_cast<double>(*s) * static_cast<double>(spacing);
                // When both sides show a return, the nearer one is kept.
                estimates[r] = estimates[r] ? std::min(*estimates[r], candidate) : candidate;
            }
            SonarPing ping;
            ping.encoding = encoding;
            ping.samples.resize(k);
            for (std::size_t i = 0; i < k; ++i) {
                // Stretches 0..127 to 0..65535: 127 becomes 65535 and 64 becomes 33025, rounded
                // down.
                ping.samples[i] = static_cast<std::uint16_t>(side[i] * 65535U / 127U);
            }
            if (info.heading_valid) {
                ping.heading_deg = info.heading_deg;
            }
            // The offset is a balance between the sides, added to starboard and taken from port.
            ping.gain_db = channel == kStarboardChannel ? info.aux_byte + info.aux_offset
                                                        : info.aux_byte - info.aux_offset;
            ping.range_m = static_cast<float>(info.range_m);
            ping.sample_spacing_m = spacing;
            ping.record_offset = info.record_offset;
            ping.time_ms =
                static_cast<std::uint64_t>(std::max<std::int64_t>(timing.times_ms[r], 0));
            ping.sample_count = k;
            // Offset and byte count describe the record's whole echo block, even when the two
            // sides share it, while the sample count is that of this side alone.
            ping.sample_offset = info.record_offset + kHeaderBytes;
            ping.sample_bytes = info.echo_count;
            // The record index, so both pings of a two-sided record carry the same sequence
            // number.
            ping.sequence = static_cast<std::uint32_t>(std::min<std::size_t>(r, UINT32_MAX));
            ping.channel_id = channel;
            ping.beam_side = channel == kPortChannel ? kBeamSidePort : kBeamSideStarboard;
            log.pings.push_back(std::move(ping));
            ++log.pings_per_channel[channel];
        };
        switch (info.side_mask) {
        case 1:
            add_side(kStarboardChannel, 0, 1);
            break;
        case 2:
            add_side(kPortChannel, 0, 1);
            break;
        // Only mask 3 gets here, since check_81s_record admits 1 to 3. The sides alternate byte by
        // byte with starboard first: of five echo bytes, starboard gets 0, 2 and 4 and port gets 1
        // and 3.
        default:
            add_side(kPortChannel, 1, 2);
            add_side(kStarboardChannel, 0, 2);
            break;
        }
    }

    const std::vector<std::optional<double>> depths = dvs_smooth_track_median(estimates);
    std::size_t r = 0;
    std::size_t left_of_record = 0;
    for (SonarPing& ping : log.pings) {
        // Pings were appended record by record: one or two per record.
        if (left_of_record == 0) {
            // Must match the number of add_side calls in the switch above; otherwise r drifts and
            // later pings get the position and depth of another record.
            left_of_record = records[r].side_mask == 3 ? 2 : 1;
        }
        if (const auto& fix = timing.fixes[r];
            fix && is_valid_position(fix->latitude, fix->longitude)) {
            ping.latitude = fix->latitude;
            ping.longitude = fix->longitude;
        }
        if (const auto& d = depths[r]) {
            ping.depth_m = static_cast<float>(*d);
            ping.depth_ft = static_cast<float>(*d * 3.28084);
            ping.altitude_m = static_cast<float>(*d);
        }
        if (--left_of_record == 0) {
            ++r;
        }
    }

    log.channels = imagenex_channel_catalog(channel_ids_of(log.pings_per_channel));
    log.notes = std::move(timing.notes);
    if (places > 0) {
        log.notes.push_back("imagenex: " + uint_text(skipped) + " byte(s) in " + uint_text(places) +
                            " place(s) belong to no valid ping record and were skipped");
    }
    if (trailing > 0) {
        log.notes.push_back("imagenex: the last " + uint_text(trailing) +
                            " byte(s) do not make a whole ping record");
    }
    // Counts pings, so a two-sided record adds two.
    log.records_parsed = log.pings.size();
    log.resync_count = places;
    log.skipped_bytes = skipped + trailing;
    return log;
}

SonarLog read_imagenex(ByteSpan bytes) {
    return read_imagenex(bytes, embedded_time_zone_lookup());
}

// A file that cannot be read comes back as a log with its error set, as an unrecognised one does.
SonarLog read_imagenex_file(const std::filesystem::path& path, const TimeZoneLookup& lookup) {
    const auto bytes = read_input_file(path);
    if (!bytes) {
        return imagenex_error_log("Cannot read .81S file: " + bytes.error().full_text());
    }
    return read_imagenex(bytes->bytes(), lookup);
}

SonarLog read_imagenex_file(const std::filesystem::path& path) {
    return read_imagenex_file(path, embedded_time_zone_lookup());
}

std::vector<ChannelInfo> imagenex_channel_catalog(std::span<const std::uint32_t> ids) {
    std::vector<ChannelInfo> channels;
    for (const std::uint32_t id : ids) {
        channels.push_back(imagenex_channel(id));
    }
    return channels;
}

// Decides from the first 20 bytes alone, so it can accept a file in which read_imagenex later
// finds no whole record. The two version values and the readable date make up for the echo and end
// byte checks that cannot be made here.
bool sniff_81s(const FileHead& head) {
    const ByteSpan b = head.first(20);
    if (b.size() < 20 || std::memcmp(b.data(), "81S", 3) != 0) {
        return false;
    }
    const auto size = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    const auto version = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    return size >= 113 && size <= 8192 && (version == 0x0201 || version == 0x019D) &&
           parse_81s_date(b.subspan(8, 12)).has_value();
}

} // namespace kestrune
