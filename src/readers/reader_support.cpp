/*
 * Helpers for sonar readers: a byte-pair search, widening of 8-bit samples, removal of stray GPS
 * fixes and the building of result logs. The stray test compares each recorded position with the
 * median of those around it in ping order. The count that clear_stray_fixes returns is what
 * stray_fix_note turns into a message.
 */
#include "readers/reader_support.hpp"

#include "model/geodesy.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace kestrune {

std::optional<std::uint64_t> find_byte_pair(ByteSpan data, std::uint64_t from, std::uint8_t first,
                                            std::uint8_t second) {
    // The size test must come first: on empty data, size() - 1 would wrap to a huge number.
    if (data.size() < 2 || from >= data.size() - 1) {
        return std::nullopt;
    }
    const std::uint8_t* begin = data.data();
    const std::uint8_t* end = begin + data.size() - 1; // one past the last pair start
    for (const std::uint8_t* p = begin + from; p < end;) {
        const void* hit = std::memchr(p, first, static_cast<std::size_t>(end - p));
        if (hit == nullptr) {
            return std::nullopt;
        }
        p = static_cast<const std::uint8_t*>(hit);
        if (p[1] == second) {
            return static_cast<std::uint64_t>(p - begin);
        }
        // Moves on by one byte, not two, since the second byte of a failed pair may start the real
        // one: in A A B, the search for A B fails at 0 and succeeds at 1.
        ++p;
    }
    return std::nullopt;
}

SampleList widen_u8_samples(ByteSpan bytes) {
    SampleArena own; // lists of their own
    return widen_u8_samples(bytes, own);
}

SampleList widen_u8_samples(ByteSpan bytes, SampleArena& arena) {
    SampleList out = arena.take(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Multiplying by 257 repeats the byte in both halves, so the full range is used: 0 stays
        // 0, 128 becomes 32896 and 255 becomes 65535.
        out[i] = static_cast<std::uint16_t>(bytes[i] * 257U);
    }
    return out;
}

namespace {

// The text in stray_fix_note spells out this distance, so the two must change together.
constexpr double kStrayFixLimitM = 150.0;
// Counted on each side, so a position is judged by at most 20 others.
constexpr std::size_t kStrayFixNeighbours = 10;

// A run of fixed pings with exactly the same position; end is one past the last. Pings without a
// fix do not break a run. Grouping lets a position repeated over many pings weigh only once in the
// median.
struct FixGroup {
    double latitude;
    double longitude;
    std::size_t first; // into the list of fixed pings
    std::size_t end;
};

// Reorders the values and needs at least one. For an even count it gives the upper of the middle
// two: 1, 2, 3, 4 gives 3.
double median_of(std::vector<double>& values) {
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

std::uint64_t clear_stray_fixes(std::vector<SonarPing>& pings) {
    std::vector<std::size_t> fixed;
    std::vector<FixGroup> groups;
    for (std::size_t i = 0; i < pings.size(); ++i) {
        const SonarPing& ping = pings[i];
        if (!ping_has_fix(ping)) {
            continue;
        }
        if (groups.empty() || groups.back().latitude != ping.latitude ||
            groups.back().longitude != ping.longitude) {
            groups.push_back({ping.latitude, ping.longitude, fixed.size(), fixed.size()});
        }
        fixed.push_back(i);
        groups.back().end = fixed.size();
    }

    // Every test reads the positions as recorded: a stray never judges its neighbours.
    std::vector<bool> stray(groups.size(), false);
    std::vector<double> latitudes;
    std::vector<double> longitudes;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        // The window shrinks at the ends of the list: with 50 groups, group 3 is compared with
        // groups 0 to 13 except itself.
        const std::size_t from = g > kStrayFixNeighbours ? g - kStrayFixNeighbours : 0;
        const std::size_t to = std::min(groups.size(), g + kStrayFixNeighbours + 1);
        if (to - from < 3) {
            continue; // fewer than two neighbours
        }
        latitudes.clear();
        longitudes.clear();
        for (std::size_t k = from; k < to; ++k) {
            if (k != g) {
                latitudes.push_back(groups[k].latitude);
                longitudes.push_back(groups[k].longitude);
            }
        }
        // The two medians are taken separately, so the reference point need not be a position that
        // any ping recorded.
        const double distance = haversine_m(groups[g].latitude, groups[g].longitude,
                                            median_of(latitudes), median_of(longitudes));
        stray[g] = distance > kStrayFixLimitM;
    }

    std::uint64_t cleared = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (!stray[g]) {
            continue;
        }
        for (std::size_t k = groups[g].first; k < groups[g].end; ++k) {
            // The group's range indexes the list of fixed pings, which leads back to the ping
            // itself; pings without a fix inside the run are not touched or counted.
            pings[fixed[k]].latitude = 0.0;
            pings[fixed[k]].longitude = 0.0;
            ++cleared;
        }
    }
    return cleared;
}

std::optional<std::string> stray_fix_note(std::string_view reader, std::uint64_t cleared) {
    if (cleared == 0) {
        return std::nullopt;
    }
    return fmt::format("{}: {} ping(s) carried a GPS fix over 150 m from the fixes around it (a "
                       "garbled or foreign fix); they are left without a position",
                       reader, cleared);
}

SonarLog reader_error_log(std::string text) {
    SonarLog log;
    log.error = std::move(text);
    return log;
}

SonarLog reader_result_log(std::vector<ChannelInfo> channels, std::vector<SonarPing> pings,
                           std::uint64_t skipped_bytes,
                           std::map<std::uint32_t, std::uint64_t> pings_per_channel) {
    SonarLog log;
    log.channels = std::move(channels);
    // The count must be taken before the next line moves the pings away.
    log.records_parsed = pings.size();
    log.pings = std::move(pings);
    log.skipped_bytes = skipped_bytes;
    log.pings_per_channel = std::move(pings_per_channel);
    return log;
}

} // namespace kestrune
