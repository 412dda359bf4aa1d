/*
 * Turns a StarFish side-scan log held in memory into a SonarLog. read_starfish checks the magic,
 * reads the settings table, then walks the checksummed records that follow it and resynchronises
 * after damage. The record list is passed over twice: first for positions, headings and the clock
 * correction, then for the echo blocks, because ping times need that correction. Positions and
 * headings are then interpolated at each ping's corrected time, and depths come last, as bottom
 * tracking works on the complete ping list. Damage inside the stream costs records and adds notes;
 * an error log is returned only for a wrong magic, an unreadable file or a log without a usable
 * ping.
 */
#include "readers/starfish_parser.hpp"

#include "model/civil_date.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/saturating_math.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "nav/track_heading.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/dvs_parser.hpp"
#include "readers/first_return.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <numbers>

namespace kestrune {
namespace {

constexpr std::uint64_t kSettingsOffset = 128;
constexpr std::uint32_t kMaxSettings = 100'000;
constexpr std::uint64_t kHeaderBytes = 20;
// 16 MiB. The limit also bounds how many bytes one header candidate can make the check byte loop
// read.
constexpr std::uint64_t kMaxPayload = 0x1000000;
constexpr std::uint32_t kSettingText = 1;
constexpr std::uint32_t kSettingNumber = 4;
constexpr std::uint8_t kTextRecord = 0x10;
constexpr std::uint8_t kHeadingRecord = 0x20;
constexpr std::uint8_t kUtmRecord = 0x21;
constexpr std::uint8_t kPingRecord = 0x26;
constexpr std::uint32_t kMetresUnit = 3;
// The header of a channel block inside a ping payload; it equals kHeaderBytes in value but
// describes a different structure.
constexpr std::uint64_t kBlockHeaderBytes = 20;
constexpr std::uint32_t kMinBlockSamples = 16;
constexpr std::uint32_t kMaxBlockSamples = 65'536;
constexpr float kMinBlockRange = 0.1F;
constexpr float kMaxBlockRange = 5000.0F;
// Must stay at 56 or more, because starfish_noise_level reads samples 24 to 55.
constexpr std::size_t kBlankingMinSamples = 64;
constexpr std::int64_t kMsPerDay = 86'400'000;
// One day less a millisecond: a clock offset of a full day or more is not applied.
constexpr std::int64_t kMaxClockOffsetMs = 86'399'999;
constexpr std::int64_t kNoteableClockOffsetMs = 999;
// How far before the first or after the last entry of a series its end value is still used.
constexpr std::int64_t kSeriesEndReachMs = 10'000;
// Entries further apart than this are not interpolated between; the nearer one is taken as it is.
constexpr std::int64_t kSeriesGapMs = 30'000;

// The view shares the memory of `bytes` and must not outlive it.
std::string_view as_text(ByteSpan bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A decimal number with an optional leading "+"; a text that is not a finite number gives none.
std::optional<double> parse_decimal(std::string_view text) {
    // std::from_chars accepts no leading "+", so it is removed here. A second sign is refused, or
    // "+-5" would be read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('+') || text.starts_with('-')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing characters such as "12x". The finite test is needed because
    // from_chars also reads "inf" and "nan".
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Whole text or nothing: "+7" gives 7, while "-1", "7 m" and 4294967296, which overflows 32 bits,
// give none.
std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '-' || text.front() == '+') {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Two characters: two digits, or a sign and one digit.
std::optional<std::int64_t> parse_two_digits(std::string_view text) {
    if (text.size() != 2) {
        return std::nullopt;
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (digit(text[0]) && digit(text[1])) {
        return (text[0] - '0') * 10 + (text[1] - '0');
    }
    // A signed digit keeps its sign, so "-7" gives -7 and "+7" gives 7.
    if ((text[0] == '+' || text[0] == '-') && digit(text[1])) {
        return text[0] == '-' ? -(text[1] - '0') : text[1] - '0';
    }
    return std::nullopt;
}

// UTF-16LE with U+FFFD for unpaired surrogates; the byte length is rounded down to even.
std::string utf16le_to_utf8(ByteSpan bytes) {
    std::string out;
    const auto append = [&out](std::uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    };
    const std::size_t units = bytes.size() / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t unit = load_le<std::uint16_t>(bytes.data() + 2 * i);
        // A high surrogate counts only together with a low one right after it. The pair D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = load_le<std::uint16_t>(bytes.data() + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // The low half is already used; without this step it would be seen again as
                // unpaired.
                ++i;
                continue;
            }
        }
        // Only the unpaired unit is replaced; the unit after it is still decoded in its own right.
        append(unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
    }
    return out;
}

// Exact, case-sensitive match on both names; the first of several equal entries wins. The pointer
// refers into `settings`, and null means not found.
const StarFishSetting* find_setting(std::span<const StarFishSetting> settings, std::string_view key,
                                    std::string_view value_name) {
    for (const StarFishSetting& setting : settings) {
        if (setting.key == key && setting.value_name == value_name) {
            return &setting;
        }
    }
    return nullptr;
}

// ---- navigation ----

struct StarFishFix {
    // PC clock time as written in the record header; starfish_navigation applies the clock
    // correction later.
    std::int64_t pc_time_ms = 0;
    double latitude = 0.0;
    double longitude = 0.0;
};

// Empty fields are kept, so a field's index stays its place in the sentence: "a,,b" gives three
// fields, and an empty sentence gives one empty field. The views point into `sentence`.
std::vector<std::string_view> split_fields(std::string_view sentence) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = sentence.find(',', start);
        if (comma == std::string_view::npos) {
            fields.push_back(sentence.substr(start));
            return fields;
        }
        fields.push_back(sentence.substr(start, comma - start));
        start = comma + 1;
    }
}

std::int64_t rounded_ms(double value) {
    return saturating_cast<std::int64_t>(std::round(value));
}

// The clock offset (GPS time - PC time) of an RMC sentence, or none when it fails the test.
std::optional<std::int64_t> rmc_clock_offset(const std::vector<std::string_view>& f,
                                             std::int64_t pc, std::int64_t utc_offset_ms,
                                             std::optional<StarFishFix>& fix) {
    // Only a sentence with status "A" is used. The size tests come first because the fixed
    // positions up to f[9] and the substr calls below rely on them.
    if (f.size() < 10 || f[0].size() < 3 || !f[0].ends_with("RMC") || f[2] != "A" ||
        f[1].size() <= 5 || f[9].size() != 6 || !is_ascii(f[1]) || !is_ascii(f[9])) {
        return std::nullopt;
    }
    const auto hour = parse_two_digits(f[1].substr(0, 2));
    const auto minute = parse_two_digits(f[1].substr(2, 2));
    // The rest of the time field, so fractions count: "123519.25" splits into 12, 35 and 19.25.
    const auto seconds = parse_decimal(f[1].substr(4));
    const auto day = parse_two_digits(f[9].substr(0, 2));
    const auto month = parse_two_digits(f[9].substr(2, 2));
    const auto year = parse_two_digits(f[9].substr(4, 2));
    const auto latitude = parse_starfish_coordinate(f[3], f[4], 2);
    const auto longitude = parse_starfish_coordinate(f[5], f[6], 3);
    if (!hour || !minute || !seconds || !day || !month || !year || !latitude || !longitude) {
        return std::nullopt;
    }
    // The two-digit year is placed in the 2000s: "94" is read as 2094.
    const std::int64_t days = days_from_civil(2000 + *year, *month, *day);
    // Adding the UTC offset brings GPS time to the local time the PC writes, so that the
    // difference holds only the clock error. With an offset of +2 h, GPS 12:00:05 becomes
    // 14:00:05; against a PC time of 14:00:00 the result is 5,000 ms.
    std::int64_t gps = saturating_add(*hour * 3'600'000, utc_offset_ms);
    gps = saturating_add(gps, *minute * 60'000);
    gps = saturating_add(gps, days * kMsPerDay);
    gps = saturating_add(gps, rounded_ms(*seconds * 1000.0));
    // The fix is set only once the whole sentence has passed, so a returned offset always comes
    // with a fix.
    fix = StarFishFix{pc, *latitude, *longitude};
    return saturating_sub(gps, pc);
}

std::optional<StarFishFix> gga_fix(const std::vector<std::string_view>& f, std::int64_t pc) {
    // An empty or "0" field 6 means there is no fix. The time in the sentence is not read, so GGA
    // gives positions but takes no part in the clock offset.
    if (f.size() < 7 || f[0].size() < 3 || !f[0].ends_with("GGA") || f[6].empty() || f[6] == "0") {
        return std::nullopt;
    }
    const auto latitude = parse_starfish_coordinate(f[2], f[3], 2);
    const auto longitude = parse_starfish_coordinate(f[4], f[5], 3);
    if (!latitude || !longitude) {
        return std::nullopt;
    }
    return StarFishFix{pc, *latitude, *longitude};
}

// ---- depth ----

void set_depth(SonarPing& ping, double depth_m) {
    ping.depth_m = static_cast<float>(depth_m);
    ping.depth_ft = static_cast<float>(depth_m * 3.28084);
    ping.altitude_m = static_cast<float>(depth_m);
}

// Gives every ping its single-side depth, then the tracked depth when the track holds; returns
// the depth note.
std::string fill_depths(std::vector<SonarPing>& pings,
                        std::span<const std::optional<double>> record_estimates) {
    const auto smoothed = dvs_smooth_track_median(record_estimates);
    // Both sides of a ping record share its sequence number and so receive the same smoothed
    // value. These depths remain in place if the tracking below is refused.
    for (SonarPing& ping : pings) {
        if (ping.sequence < smoothed.size() && smoothed[ping.sequence]) {
            set_depth(ping, *smoothed[ping.sequence]);
        }
    }
    std::vector<std::size_t> port;
    std::vector<std::size_t> starboard;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        (pings[i].channel_id == 0 ? port : starboard).push_back(i);
    }
    // Runs parallel to `groups`: members[g][k] is the index in `pings` of the k-th ping in group
    // g. An empty side is left out of both, so g is not a channel number.
    std::vector<std::vector<std::size_t>> members;
    std::vector<PingGroup> groups;
    for (auto* side : {&port, &starboard}) {
        if (side->empty()) {
            continue;
        }
        PingGroup group;
        for (const std::size_t i : *side) {
            // The group holds pointers into `pings`, so that vector must not grow or be reordered
            // while the groups are in use.
            group.pings.push_back(&pings[i]);
        }
        groups.push_back(std::move(group));
        members.push_back(*side);
    }
    const std::vector<FirstReturnTrack> tracks = track_first_returns(groups);
    // Accepted on tracked plus bridged pings: "carried" pings lie far from any tracked one.
    if (tracks.empty() || first_untrackable_track(tracks).has_value()) {
        return "starfish: the bottom could not be tracked in the echo; depth is the single-side "
               "estimate";
    }
    std::uint64_t found = 0;
    std::uint64_t total = 0;
    for (std::size_t g = 0; g < tracks.size(); ++g) {
        found += tracks[g].tracked + tracks[g].bridged;
        total += tracks[g].distances.size();
        // Guards both index lists in case a track holds a different number of distances than its
        // group has pings.
        const std::size_t count = std::min(members[g].size(), tracks[g].distances.size());
        for (std::size_t k = 0; k < count; ++k) {
            // Replaces the shared estimate with this side's own distance, so port and starboard of
            // one record can differ from here on.
            set_depth(pings[members[g][k]], tracks[g].distances[k]);
        }
    }
    return fmt::format("starfish: first return tracked on both sides ({} of {} pings in an echo "
                       "of this ping)",
                       found, total);
}

// ---- pings ----

struct PingRecordScan {
    std::vector<StarFishChannelBlock> kept;
    // Set when a block header gives a sample count that is out of range or runs past the payload.
    // Blocks read before it stay in `kept`; a tail too short for a block header does not set it.
    bool cut_short = false;
    std::uint64_t extra_blocks = 0;
};

// A payload is a chain of blocks: 20 header bytes, with the range as a float at 12 and the sample
// count at 16, then one byte per sample. Two blocks of 1,000 samples fill 2,040 bytes: b goes 0,
// 1020, 2040, and the samples start at 20 and 1040.
PingRecordScan scan_ping_blocks(ByteSpan payload, float fallback_range) {
    PingRecordScan scan;
    const std::uint64_t p = payload.size();
    std::uint64_t b = 0;
    std::uint32_t index = 0;
    while (b + kBlockHeaderBytes <= p) {
        const std::uint32_t n = load_le<std::uint32_t>(payload.data() + b + 16);
        // The loop condition keeps the subtraction from wrapping below zero. After a refused count
        // the start of the next block is unknown, so the scan has to end here.
        if (n < kMinBlockSamples || n > kMaxBlockSamples || n > p - b - kBlockHeaderBytes) {
            scan.cut_short = true;
            break;
        }
        // Only the first two blocks become pings, as port and starboard; later ones are still
        // stepped over so that they can be counted and checked.
        if (index >= 2) {
            ++scan.extra_blocks;
        } else {
            const float r = load_le<float>(payload.data() + b + 12);
            // A range outside 0.1 to 5000 m, or not finite, gives way to the RxRange setting. That
            // may be 0, which leaves the ping without a scale.
            const bool usable = std::isfinite(r) && r >= kMinBlockRange && r <= kMaxBlockRange;
            scan.kept.push_back(
                StarFishChannelBlock{b + kBlockHeaderBytes, index, usable ? r : fallback_range, n});
        }
        b += kBlockHeaderBytes + n;
        ++index;
    }
    return scan;
}

// Samples widened to 16 bits, with the transmit ring-down flattened to the noise level.
SampleList ping_samples(std::span<const std::uint8_t> bytes) {
    SampleList samples(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        samples[i] = static_cast<std::uint16_t>(bytes[i] * 257U);
    }
    const std::size_t n = bytes.size();
    if (n < kBlankingMinSamples) {
        return samples;
    }
    const std::uint32_t noise = starfish_noise_level(bytes);
    // A fixed-point factor of about 1.6, plus 8: a noise level of 20 gives 32 + 8 = 40. Even 255 x
    // 104,864 fits in 32 bits.
    const std::uint32_t threshold = noise * 104'864U / 65'536U + 8U;
    // The search covers the first eighth of the ping. For the lengths that get here n / 8 is
    // always the smaller value, so reading s + 2 stays inside the data.
    const std::size_t limit = std::min(n / 8, n - 3);
    for (std::size_t s = 2; s < limit; ++s) {
        // Three quiet samples in a row mark the end of the ring-down; a single dip does not end
        // it. If no such run lies within the limit, the ping stays as it was.
        if (bytes[s] <= threshold && bytes[s + 1] <= threshold && bytes[s + 2] <= threshold) {
            // A run found at the first place tried (s = 2) leaves the ping unchanged. Otherwise
            // the start is overwritten through s + 1: for 800 samples and s = 10, samples 0 to 11
            // take the noise level.
            if (s >= 3) {
                std::fill_n(samples.begin(), std::min(s + 2, limit),
                            static_cast<std::uint16_t>(noise * 257U));
            }
            break;
        }
    }
    return samples;
}

// Types 0x22 and 0x23 count as known although nothing is read from them, so they are not reported.
// The map keeps the list in order of type, as in "0x30 x4, 0x41 x1".
std::string unknown_types_note(const std::map<std::uint8_t, std::uint64_t>& counts) {
    std::string list;
    for (const auto& [type, count] : counts) {
        const bool known =
            type == kTextRecord || (type >= kHeadingRecord && type <= 0x23) || type == kPingRecord;
        if (known) {
            continue;
        }
        if (!list.empty()) {
            list += ", ";
        }
        list += fmt::format("0x{:02x} x{}", type, count);
    }
    return list.empty() ? std::string()
                        : "starfish: skipped records of unknown type (" + list + ")";
}

struct WalkResult {
    std::vector<StarFishRecord> records;
    std::map<std::uint8_t, std::uint64_t> type_counts;
    // Bytes outside valid records, including an unreadable tail; the zero bytes between settings
    // and stream are passed over before the walk and not counted.
    std::uint64_t skipped = 0;
    // Counts at most one failure per damaged stretch: candidates tried while searching for the
    // next record do not add to it.
    std::uint64_t checksum_failures = 0;
};

// Each returned record has passed the full header and check byte test, and its payload lies inside
// `bytes`. The walk starts at `p` and keeps file order.
WalkResult walk_records(ByteSpan bytes, std::uint64_t p) {
    WalkResult walk;
    const std::uint64_t n = bytes.size();
    while (p < n) {
        const StarFishHeaderTest test = parse_starfish_record_header(bytes, p);
        if (const auto* record = std::get_if<StarFishRecord>(&test)) {
            ++walk.type_counts[record->record_type];
            walk.records.push_back(*record);
            // The 1 is the check byte after the payload: a record at 1000 with 50 payload bytes is
            // followed by the next at 1000 + 20 + 50 + 1 = 1071.
            p = record->payload_offset + record->payload_length + 1;
            continue;
        }
        if (std::get<StarFishRejection>(test).bad_check_byte) {
            ++walk.checksum_failures;
        }
        // Resynchronise from one 0xFF byte to the next.
        std::optional<std::uint64_t> next;
        // The search starts one byte after q, so the position that just failed is not tried again
        // and each round moves forward.
        std::uint64_t q = p;
        while (q + 5 <= n) {
            const auto* start = bytes.data() + q + 1;
            const auto* found = std::find(start, bytes.data() + n, std::uint8_t{0xFF});
            if (found == bytes.data() + n) {
                break;
            }
            const std::uint64_t c = static_cast<std::uint64_t>(found - bytes.data());
            if (std::holds_alternative<StarFishRecord>(parse_starfish_record_header(bytes, c))) {
                next = c;
                break;
            }
            q = c;
        }
        // No valid record follows, so everything from the failed position to the end of the file
        // counts as skipped.
        if (!next) {
            walk.skipped += n - p;
            break;
        }
        walk.skipped += *next - p;
        p = *next;
    }
    return walk;
}

} // namespace

SonarLog starfish_error_log(std::string error) {
    SonarLog log;
    log.error = std::move(error);
    log.generation = kNotGarmin;
    return log;
}

SonarLog read_starfish_file(const std::filesystem::path& path) {
    const auto bytes = read_input_file(path);
    if (!bytes) {
        return starfish_error_log("Cannot read StarFish file: " + bytes.error().full_text());
    }
    return read_starfish(bytes->bytes());
}

// The table is a 32-bit count, then entries: key, zero, value name, zero, 32-bit type, 32-bit
// field. For a number the field is the value; for a text it is the byte length of the UTF-16 text
// after it. A broken entry ends the parse, keeping the entries before it.
StarFishSettings parse_starfish_settings(ByteSpan bytes, std::uint64_t start) {
    StarFishSettings out;
    const std::uint64_t n = bytes.size();
    const auto count = read_le<std::uint32_t>(bytes, start);
    // A missing or implausible count gives an empty table that ends where it began, so the record
    // walk searches from there.
    if (!count || *count > kMaxSettings) {
        out.end_offset = start;
        return out;
    }
    std::uint64_t p = start + 4;
    // A zero-terminated text that ends before the last byte of the file.
    const auto zero_text = [&](std::uint64_t from) -> std::optional<std::uint64_t> {
        // Also protects the `n - 1` below, which would wrap around for empty input.
        if (from >= n) {
            return std::nullopt;
        }
        const auto* end = std::find(bytes.data() + from, bytes.data() + n - 1, std::uint8_t{0});
        if (end == bytes.data() + n - 1) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(end - bytes.data());
    };
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t entry_start = p;
        // Set before the entry is read, so that each early return reports the start of the broken
        // entry and its bytes are left to the record walk.
        out.end_offset = entry_start;
        if (p >= n || bytes[p] != '\\') {
            return out;
        }
        const auto key_end = zero_text(p);
        if (!key_end) {
            return out;
        }
        const auto name_end = zero_text(*key_end + 1);
        if (!name_end) {
            return out;
        }
        std::string key = utf8_lossy(as_text(bytes.subspan(p, *key_end - p)));
        // Only leading backslashes go: "\Hardware\Device[0]" becomes "Hardware\Device[0]", the
        // form the lookups use. A key of backslashes alone becomes empty.
        key.erase(0, key.find_first_not_of('\\'));
        StarFishSetting setting{
            std::move(key),
            utf8_lossy(as_text(bytes.subspan(*key_end + 1, *name_end - *key_end - 1))),
            std::uint32_t{0}};
        p = *name_end + 1;
        const auto type = read_le<std::uint32_t>(bytes, p);
        if (!type || (*type != kSettingText && *type != kSettingNumber)) {
            return out;
        }
        p += 4;
        const auto field = read_le<std::uint32_t>(bytes, p);
        if (!field) {
            return out;
        }
        p += 4;
        if (*type == kSettingNumber) {
            setting.value = *field;
        } else {
            // An odd length is decoded without its last byte but stepped over in full: a field of
            // 7 gives three UTF-16 units and moves p by 7.
            const std::uint64_t length = *field & ~std::uint64_t{1};
            if (!fits(n, p, *field)) {
                return out;
            }
            setting.value = utf16le_to_utf8(bytes.subspan(p, length));
            p += *field;
        }
        out.entries.push_back(std::move(setting));
    }
    out.end_offset = p;
    return out;
}

// Accepts the setting as a number or as text holding one, such as " 3 ". A missing setting and an
// unreadable text both give none, so callers cannot tell them apart.
std::optional<std::uint32_t> starfish_setting_u32(std::span<const StarFishSetting> settings,
                                                  std::string_view key,
                                                  std::string_view value_name) {
    const StarFishSetting* setting = find_setting(settings, key, value_name);
    if (setting == nullptr) {
        return std::nullopt;
    }
    if (const auto* number = std::get_if<std::uint32_t>(&setting->value)) {
        return *number;
    }
    return parse_unsigned(trim_ascii_space(std::get<std::string>(setting->value)));
}

std::optional<double> starfish_setting_f64(std::span<const StarFishSetting> settings,
                                           std::string_view key, std::string_view value_name) {
    const StarFishSetting* setting = find_setting(settings, key, value_name);
    if (setting == nullptr) {
        return std::nullopt;
    }
    if (const auto* number = std::get_if<std::uint32_t>(&setting->value)) {
        return static_cast<double>(*number);
    }
    return parse_decimal(trim_ascii_space(std::get<std::string>(setting->value)));
}

// Layout from `offset`: four 0xFF bytes, a 1, the type at 5, year at 6, month, day, hour and
// minute at 8 to 11, milliseconds at 12, payload length at 16, then from 20 the payload and one
// check byte. The cheap field tests run first, so few false candidates reach the checksum.
StarFishHeaderTest parse_starfish_record_header(ByteSpan bytes, std::uint64_t offset) {
    const std::uint64_t n = bytes.size();
    if (!fits(n, offset, kHeaderBytes)) {
        return StarFishRejection{};
    }
    const std::uint8_t* h = bytes.data() + offset;
    if (h[0] != 0xFF || h[1] != 0xFF || h[2] != 0xFF || h[3] != 0xFF || h[4] != 1) {
        return StarFishRejection{};
    }
    const std::uint16_t year = load_le<std::uint16_t>(h + 6);
    const std::uint8_t month = h[8];
    const std::uint8_t day = h[9];
    const std::uint8_t hour = h[10];
    const std::uint8_t minute = h[11];
    const std::uint16_t millis = load_le<std::uint16_t>(h + 12);
    const std::uint32_t length = load_le<std::uint32_t>(h + 16);
    // The milliseconds count within the minute and so carry the seconds too, hence the limit of
    // 60,000. The day is not compared with the length of its month.
    if (year < 1990 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || millis >= 60'000 || length > kMaxPayload) {
        return StarFishRejection{};
    }
    // The check byte must lie inside the file.
    if (n - offset - kHeaderBytes <= length) {
        return StarFishRejection{};
    }
    std::uint8_t check = 0;
    // XOR over byte 4 up to the last payload byte. The four leading 0xFF bytes are left out; they
    // would cancel each other anyway.
    for (std::uint64_t i = 4; i < kHeaderBytes + length; ++i) {
        check ^= h[i];
    }
    if (check != h[kHeaderBytes + length]) {
        // The only rejection marked as a bad check byte: here the header itself was plausible,
        // which lets walk_records tell a damaged record from stray bytes.
        return StarFishRejection{true};
    }
    StarFishRecord record;
    record.record_offset = offset;
    // PC clock time, not yet corrected: 12:34 with 56,789 ms lies 45,296,789 ms into its day.
    record.pc_time_ms = days_from_civil(year, month, day) * kMsPerDay + hour * 3'600'000LL +
                        minute * 60'000LL + millis;
    record.payload_offset = offset + kHeaderBytes;
    record.payload_length = length;
    record.record_type = h[5];
    return record;
}

// Needs at least 56 samples, which the caller must ensure. The result is the upper median of
// samples 24 to 55; sorting happens in a copy, so the input keeps its order.
std::uint8_t starfish_noise_level(std::span<const std::uint8_t> samples) {
    std::array<std::uint8_t, 32> window{};
    std::copy_n(samples.begin() + 24, 32, window.begin());
    std::nth_element(window.begin(), window.begin() + 16, window.end());
    return window[16];
}

// Degrees and minutes share one text, split after `degree_digits` characters (2 for latitude, 3
// for longitude): "4807.038" with "N" gives 48 + 7.038 / 60 = 48.1173. South and west are
// negative, and any other hemisphere text gives none.
std::optional<double> parse_starfish_coordinate(std::string_view text, std::string_view hemisphere,
                                                std::size_t degree_digits) {
    if (text.size() <= degree_digits || !is_ascii(text)) {
        return std::nullopt;
    }
    const auto degrees = parse_decimal(text.substr(0, degree_digits));
    const auto minutes = parse_decimal(text.substr(degree_digits));
    if (!degrees || !minutes || !(*minutes < 60.0)) {
        return std::nullopt;
    }
    double sign = 0.0;
    if (hemisphere == "N" || hemisphere == "E") {
        sign = 1.0;
    } else if (hemisphere == "S" || hemisphere == "W") {
        sign = -1.0;
    } else {
        return std::nullopt;
    }
    return sign * (*degrees + *minutes / 60.0);
}

std::optional<double> interpolate_starfish_series(const StarFishSeries& series, std::int64_t t,
                                                  bool angular) {
    if (series.empty()) {
        return std::nullopt;
    }
    const auto& [first_time, first_value] = series.front();
    // Outside the series the end value is held for up to 10 s; further away there is no value, so
    // a ping far from any fix gets no position.
    if (t <= first_time) {
        return saturating_sub(first_time, t) <= kSeriesEndReachMs ? std::optional(first_value)
                                                                  : std::nullopt;
    }
    const auto& [last_time, last_value] = series.back();
    if (t >= last_time) {
        return saturating_sub(t, last_time) <= kSeriesEndReachMs ? std::optional(last_value)
                                                                 : std::nullopt;
    }
    // The last entry at or before t; times that do not ascend still give an entry inside.
    std::size_t lo = 0;
    // Binary search: for ascending times, `lo` ends on the first entry later than t.
    std::size_t hi = series.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (series[mid].first <= t) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // A series of one entry has already returned above, so there are at least two here. The clamp
    // keeps both prev and prev + 1 valid even when times are out of order.
    const std::size_t prev = std::clamp<std::size_t>(lo, 1, series.size() - 1) - 1;
    const auto& [prev_time, prev_value] = series[prev];
    const auto& [next_time, next_value] = series[prev + 1];
    const std::int64_t gap = saturating_sub(next_time, prev_time);
    if (gap > kSeriesGapMs) {
        // At equal distance the earlier entry wins. With entries at 0 and 40,000 ms, t = 15,000
        // takes the first value unchanged.
        return saturating_sub(t, prev_time) <= saturating_sub(next_time, t) ? prev_value
                                                                            : next_value;
    }
    // The lower bound of 1 prevents a division by zero or by a negative gap. Between 10.0 at 1,000
    // ms and 20.0 at 3,000 ms, t = 1,500 gives w = 0.25 and 12.5.
    const double w = static_cast<double>(saturating_sub(t, prev_time)) /
                     static_cast<double>(std::max<std::int64_t>(gap, 1));
    if (!angular) {
        return prev_value + w * (next_value - prev_value);
    }
    // Headings turn the short way round: halfway between 350 and 10 degrees lies north, where
    // plain interpolation would give 180.
    const double d = signed_heading_difference_deg(next_value, prev_value);
    return normalise_degrees(prev_value + w * d);
}

// Collects fixes and headings in PC time first, because the clock correction is a median over the
// whole log, and shifts them all at the end. `records` must come from the same `bytes`, since
// payloads are read through their offsets.
StarFishNavigation starfish_navigation(ByteSpan bytes, std::span<const StarFishRecord> records,
                                       std::span<const StarFishSetting> settings) {
    const auto utc_hours = starfish_setting_f64(settings, "Environment", "UtcOffset");
    const std::int64_t utc_offset_ms = utc_hours ? rounded_ms(*utc_hours * 3'600'000.0) : 0;
    const auto heading_unit = starfish_setting_u32(settings, "Units", "Heading");
    // A missing unit counts as 0; with any other unit the heading records are ignored.
    const bool use_headings = !heading_unit || *heading_unit == 0;

    std::vector<std::int64_t> offsets;
    std::vector<StarFishFix> nmea_fixes;
    std::vector<StarFishFix> utm_fixes;
    std::vector<std::pair<std::int64_t, double>> headings;
    for (const StarFishRecord& record : records) {
        const ByteSpan payload =
            clipped_subspan(bytes, record.payload_offset, record.payload_length);
        const std::int64_t pc = record.pc_time_ms;
        if (record.record_type == kTextRecord && payload.size() >= 5) {
            // The text length stands at byte 1 and the text at byte 5. A length beyond the payload
            // drops the record.
            const std::uint32_t length = load_le<std::uint32_t>(payload.data() + 1);
            if (length > payload.size() - 5) {
                continue;
            }
            const std::string_view text = as_text(payload.subspan(5, length));
            if (!is_valid_utf8(text) || !text.starts_with('$')) {
                continue;
            }
            std::string_view sentence = text.substr(1);
            // Cuts off the "*" and what follows, so the last field holds data only; a sentence
            // without "*" is kept whole.
            sentence = sentence.substr(0, sentence.find('*'));
            const auto fields = split_fields(sentence);
            std::optional<StarFishFix> fix;
            // RMC is tried first because it yields a clock offset along with the fix; GGA yields a
            // fix alone.
            if (const auto offset = rmc_clock_offset(fields, pc, utc_offset_ms, fix)) {
                offsets.push_back(*offset);
                nmea_fixes.push_back(*fix);
            } else if (const auto gga = gga_fix(fields, pc)) {
                nmea_fixes.push_back(*gga);
            }
        } else if (record.record_type == kHeadingRecord && use_headings && payload.size() >= 8) {
            const double heading = load_le<double>(payload.data());
            if (std::isfinite(heading) && heading >= 0.0 && heading <= 360.0) {
                headings.emplace_back(pc, heading);
            }
        } else if (record.record_type == kUtmRecord && payload.size() >= 18) {
            const char letter = static_cast<char>(payload[0]);
            const char band = ascii_upper(letter);
            const int zone = payload[1];
            const double northing = load_le<double>(payload.data() + 2);
            const double easting = load_le<double>(payload.data() + 10);
            // Refuses values outside the UTM bands and zones before they are converted. The band
            // letter is then needed only for the hemisphere: N and later are north.
            if (band < 'C' || band > 'X' || zone < 1 || zone > 60 || !std::isfinite(northing) ||
                !std::isfinite(easting) || !(northing > 0.0) || easting < 100'000.0 ||
                easting >= 900'000.0) {
                continue;
            }
            const auto [latitude, longitude] = utm_to_latlon(northing, easting, zone, band >= 'N');
            utm_fixes.push_back(StarFishFix{pc, latitude, longitude});
        }
    }

    StarFishNavigation nav;
    std::int64_t b = 0;
    if (!offsets.empty()) {
        std::sort(offsets.begin(), offsets.end());
        // The median keeps a few wrong sentences from moving the clock: 4,000, 5,000 and 90,000
        // give 5,000. An even count takes the upper of the two middle values.
        b = offsets[offsets.size() / 2];
    }
    // The absolute value of the smallest 64-bit integer cannot be represented, and std::abs on it
    // is undefined.
    const std::int64_t magnitude = b == std::numeric_limits<std::int64_t>::min()
                                       ? std::numeric_limits<std::int64_t>::max()
                                       : std::abs(b);
    if (magnitude > kMaxClockOffsetMs) {
        nav.clock_note =
            "starfish: GPS date/time and PC clock disagree by over a day; PC clock used as written";
        // Drops only the GPS offset; the UTC offset is still removed below.
        b = 0;
    } else if (magnitude > kNoteableClockOffsetMs) {
        nav.clock_note = "starfish: PC clock corrected by " +
                         fixed_text(static_cast<double>(b) / 1000.0, 1) +
                         " s to the GPS time in the NMEA stream";
    }
    // From PC time to UTC: a clock offset of 5,000 ms and a UTC offset of 7,200,000 ms give
    // -7,195,000 ms, so PC time 14:00:00 becomes 12:00:05.
    nav.correction_ms = saturating_sub(b, utc_offset_ms);
    // The two sources are never mixed. A single UTM fix is not enough to interpolate with, so the
    // NMEA fixes are used in that case, even if there are none.
    const std::vector<StarFishFix>& positions = utm_fixes.size() > 1 ? utm_fixes : nmea_fixes;
    for (const StarFishFix& fix : positions) {
        const std::int64_t t = saturating_add(fix.pc_time_ms, nav.correction_ms);
        nav.latitude.emplace_back(t, fix.latitude);
        nav.longitude.emplace_back(t, fix.longitude);
    }
    for (const auto& [pc, heading] : headings) {
        nav.heading.emplace_back(saturating_add(pc, nav.correction_ms), heading);
    }
    return nav;
}

SonarLog read_starfish(ByteSpan bytes) {
    const std::uint64_t n = bytes.size();
    if (n < kStarFishMagic.size() ||
        as_text(bytes.first(kStarFishMagic.size())) != kStarFishMagic) {
        return starfish_error_log("Not a StarFish log (magic missing)");
    }
    const StarFishSettings settings = parse_starfish_settings(bytes, kSettingsOffset);
    std::uint64_t stream = std::max(settings.end_offset, kSettingsOffset);
    // Steps over zero padding after the settings; no record is lost, as a record starts with 0xFF.
    while (stream < n && bytes[stream] == 0) {
        ++stream;
    }
    const WalkResult walk = walk_records(bytes, stream);

    const auto distance_unit = starfish_setting_u32(settings.entries, "Units", "Distance");
    // A missing unit counts as metres. Any other unit leaves range, spacing and the single-side
    // estimate unset.
    const bool unscaled = distance_unit && *distance_unit != kMetresUnit;
    const auto rx_range = starfish_setting_f64(settings.entries, "Hardware\\Device[0]", "RxRange");
    // A range the 32-bit field cannot hold counts as none.
    const float fallback_range = rx_range && std::isfinite(static_cast<float>(*rx_range))
                                     ? static_cast<float>(*rx_range)
                                     : 0.0F;

    const StarFishNavigation nav = starfish_navigation(bytes, walk.records, settings.entries);

    SonarLog log;
    // Parallel to log.pings: the uncorrected time of each ping, needed again for the
    // interpolation.
    std::vector<std::int64_t> ping_pc_times;
    // One entry per ping record with a kept block; a ping's `sequence` is its index here.
    std::vector<std::optional<double>> record_estimates;
    std::uint64_t cut_short = 0;
    std::uint64_t extra_blocks = 0;
    for (const StarFishRecord& record : walk.records) {
        if (record.record_type != kPingRecord) {
            continue;
        }
        const ByteSpan payload =
            clipped_subspan(bytes, record.payload_offset, record.payload_length);
        const PingRecordScan scan = scan_ping_blocks(payload, fallback_range);
        cut_short += scan.cut_short ? 1 : 0;
        extra_blocks += scan.extra_blocks;
        if (scan.kept.empty()) {
            continue;
        }
        const auto sequence = static_cast<std::uint32_t>(record_estimates.size());
        std::optional<double> record_estimate;
        for (const StarFishChannelBlock& block : scan.kept) {
            const auto raw = payload.subspan(block.sample_offset, block.sample_count);
            const float r = block.range_m;
            const bool scaled = r > 0.0F && !unscaled;
            if (scaled) {
                const float spacing = r / static_cast<float>(block.sample_count);
                // Searches the raw bytes, before ping_samples flattens the ring-down. The nearer
                // side sets the record's estimate: with 0.05 m spacing, samples 200 and 240 give
                // 10 m and 12 m, and 10 m is kept.
                if (const auto first = find_first_return_u8(raw)) {
                    const double estimate =
                        static_cast<double>(*first) * static_cast<double>(spacing);
                    record_estimate =
                        record_estimate ? std::min(*record_estimate, estimate) : estimate;
                }
            }
            SonarPing ping;
            ping.encoding = "starfish/u8/" + fixed_text(r, 0) + "m_range";
            ping.samples = ping_samples(raw);
            if (scaled) {
                ping.range_m = r;
                ping.sample_spacing_m = r / static_cast<float>(block.sample_count);
            }
            ping.record_offset = record.record_offset;
            const std::int64_t time = saturating_add(record.pc_time_ms, nav.correction_ms);
            // The field is unsigned, so a corrected time before 1970 becomes 0 instead of wrapping
            // to a huge value.
            ping.time_ms = time > 0 ? static_cast<std::uint64_t>(time) : 0;
            ping.sample_count = block.sample_count;
            // Turns the offset within the payload into one within the file; each sample takes one
            // byte there, so sample_bytes equals sample_count.
            ping.sample_offset = record.payload_offset + block.sample_offset;
            ping.sample_bytes = block.sample_count;
            ping.sequence = sequence;
            ping.channel_id = block.block_index;
            ping.beam_side = block.block_index == 0 ? kBeamSidePort : kBeamSideStarboard;
            ++log.pings_per_channel[ping.channel_id];
            log.pings.push_back(std::move(ping));
            ping_pc_times.push_back(record.pc_time_ms);
        }
        // Added even when there is no estimate, since skipping it would shift the index that
        // `sequence` relies on.
        record_estimates.push_back(record_estimate);
    }

    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        SonarPing& ping = log.pings[i];
        // Starts from the stored PC time because ping.time_ms may have been cut to 0. The series
        // carry the same correction, so the two time scales match.
        const std::int64_t t = saturating_add(ping_pc_times[i], nav.correction_ms);
        const auto latitude = interpolate_starfish_series(nav.latitude, t, false);
        const auto longitude = interpolate_starfish_series(nav.longitude, t, false);
        // Latitude and longitude are set together or not at all; the heading below does not depend
        // on them.
        if (latitude && longitude && is_valid_position(*latitude, *longitude)) {
            ping.latitude = *latitude;
            ping.longitude = *longitude;
        }
        if (const auto heading = interpolate_starfish_series(nav.heading, t, true)) {
            ping.heading_deg = static_cast<float>(*heading);
        }
    }
    const std::string depth_note = fill_depths(log.pings, record_estimates);

    std::vector<std::string> notes;
    if (unscaled) {
        notes.emplace_back("starfish: Units\\Distance is not the value seen in the sample files "
                           "(3 = metres); ranges left unscaled");
    }
    if (nav.clock_note) {
        notes.push_back(*nav.clock_note);
    }
    if (cut_short > 0) {
        notes.push_back(fmt::format(
            "starfish: {} ping record(s) had an unreadable channel block and were cut short",
            cut_short));
    }
    if (extra_blocks > 0) {
        notes.push_back(fmt::format(
            "starfish: {} extra channel block(s) beyond port/starboard ignored", extra_blocks));
    }
    notes.push_back(depth_note);
    if (std::string unknown = unknown_types_note(walk.type_counts); !unknown.empty()) {
        notes.push_back(std::move(unknown));
    }
    if (walk.skipped > 0) {
        notes.push_back(fmt::format(
            "starfish: {} byte(s) in the record stream belonged to no valid record", walk.skipped));
    }

    // The notes and the skipped byte count move to the error log, so the reasons for an empty
    // result are still reported.
    if (log.pings.empty()) {
        SonarLog empty = starfish_error_log("StarFish file holds no readable side-scan ping");
        empty.notes = std::move(notes);
        empty.skipped_bytes = walk.skipped;
        return empty;
    }
    log.channels = starfish_channel_catalog(channel_ids_of(log.pings_per_channel));
    log.notes = std::move(notes);
    log.records_parsed = log.pings.size();
    log.resync_count = 0;
    log.skipped_bytes = walk.skipped;
    log.checksum_mismatches = walk.checksum_failures;
    log.generation = kNotGarmin;
    return log;
}

bool sniff_starfish(const FileHead& head) {
    constexpr std::string_view name = "StarfishScanlineLog";
    const ByteSpan start = head.first(name.size());
    // The size is compared first, so memcmp cannot read past the end of a shorter head.
    return start.size() == name.size() && std::memcmp(start.data(), name.data(), name.size()) == 0;
}

std::vector<ChannelInfo> starfish_channel_catalog(std::span<const std::uint32_t> ids) {
    return channel_catalogue(ids, "starfish",
                             [](std::uint32_t id) { return port_or_starboard("StarFish", id); });
}

} // namespace kestrune
