/*
 * Helpers around the common sonar log: they build logs that carry a failure text, judge and
 * explain positions, group pings by channel, cap a ping's sample count and duplicate a whole log.
 * The grouping hands out pointers into the log it was given, while the duplicate owns its pings.
 */
#include "model/sonar_log.hpp"

#include "model/parallel.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {

std::uint64_t usable_sample_count(const SonarPing& ping) {
    const std::uint64_t n = ping.samples.size();
    // The negated comparison also turns away a NaN spacing, so the division below has a positive
    // divisor.
    if (!ping.range_m || !ping.sample_spacing_m || !(*ping.sample_spacing_m > 0.0F)) {
        return n;
    }
    const float quotient = *ping.range_m / *ping.sample_spacing_m;
    // 10 m at 0.25 m per sample gives 40, so 50 stored samples yield 40 and 30 yield 30. A
    // negative or NaN quotient becomes 0; an infinite one becomes the maximum and is then capped
    // at n.
    const std::uint64_t q = saturating_cast<std::uint64_t>(std::round(quotient));
    return q < n ? q : n;
}

SonarLog empty_log_with_error(std::string error) {
    SonarLog log;
    log.error = std::move(error);
    return log;
}

SonarLog unknown_format_log(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const bool usable = !name.empty() && is_valid_utf8(name);
    return empty_log_with_error("Unrecognised file format: " +
                                (usable ? name : std::string("(unknown)")));
}

bool is_valid_position(double latitude, double longitude) {
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90.0 &&
           std::fabs(longitude) <= 180.0;
}

PingsByChannel group_channels_by_id(const SonarLog& log) {
    PingsByChannel groups;
    for (const SonarPing& ping : log.pings) {
        // These pointers stay good only while the log lives and its pings vector is not
        // reallocated.
        groups[ping.channel_id].push_back(&ping);
    }
    return groups;
}

std::optional<std::string> missing_positions_reason(const SonarLog& log) {
    if (std::any_of(log.pings.begin(), log.pings.end(), ping_has_fix)) {
        return std::nullopt;
    }
    return log.positions_not_geographic.value_or("no ping carries a latitude and longitude");
}

SonarLog copied_sonar_log(const SonarLog& log) {
    // Members are copied one by one, so a member added to SonarLog must be added here too or the
    // copy loses it.
    SonarLog copy;
    copy.garmin_header = log.garmin_header;
    copy.format = log.format;
    copy.channels = log.channels;
    copy.unknown_channels = log.unknown_channels;
    copy.notes = log.notes;
    copy.error = log.error;
    copy.firmware_version = log.firmware_version;
    copy.records_parsed = log.records_parsed;
    copy.resync_count = log.resync_count;
    copy.skipped_bytes = log.skipped_bytes;
    copy.pings_per_channel = log.pings_per_channel;
    copy.field_value_counts = log.field_value_counts;
    copy.field_values = log.field_values;
    copy.checksum_mismatches = log.checksum_mismatches;
    copy.generation = log.generation;
    copy.positions_not_geographic = log.positions_not_geographic;
    copy.pings.resize(log.pings.size());
    // The resize above gives every index its element first, so blocks can fill different pings
    // without a lock.
    parallel_for_blocks(log.pings.size(), 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            copy.pings[i] = log.pings[i];
        }
    });
    return copy;
}

} // namespace kestrune
