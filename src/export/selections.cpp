/*
 * Filters and projects lists of pings for the products. The ping selections run over pointers and
 * return pointers to the same pings, so one selection can feed the next, and the pings must
 * outlive every result. refs_where does the filtering for three of them, while the other functions
 * pull out plain values, cut views or trim archive entries.
 */
#include "export/selections.hpp"

#include "model/invariant.hpp"
#include "model/sonar_log.hpp"
#include "model/text_utf8.hpp"

#include <algorithm>
#include <iterator>

namespace kestrune {
namespace {

template <class Keep> PingRefs refs_where(std::span<const SonarPing* const> pings, Keep keep) {
    PingRefs out;
    std::copy_if(pings.begin(), pings.end(), std::back_inserter(out),
                 [&](const SonarPing* ping) { return keep(*ping); });
    return out;
}

} // namespace

PingRefs pings_with_fix(std::span<const SonarPing* const> pings) {
    return refs_where(pings, ping_has_fix);
}

PingRefs pings_with_finite_position(std::span<const SonarPing* const> pings) {
    return refs_where(pings, [](const SonarPing& ping) {
        return std::isfinite(ping.latitude) && std::isfinite(ping.longitude);
    });
}

PingRefs pings_with_latitude(std::span<const SonarPing> pings) {
    PingRefs out;
    for (const SonarPing& ping : pings) {
        // Only latitude is tested, so a ping on the prime meridian with longitude 0 is kept.
        if (ping.latitude != 0.0) {
            out.push_back(&ping);
        }
    }
    return out;
}

PingRefs pings_in_time_window(std::span<const SonarPing* const> pings, std::uint64_t start_ms,
                              std::uint64_t end_ms) {
    return refs_where(pings, [&](const SonarPing& ping) {
        // A window whose start lies after its end selects nothing.
        return start_ms <= ping.time_ms && ping.time_ms <= end_ms;
    });
}

std::vector<LonLat> collect_track_points(std::span<const SonarPing* const> pings) {
    std::vector<LonLat> points;
    for (const SonarPing* ping : pings) {
        if (ping_has_fix(*ping)) {
            // Longitude goes first, the reverse of the usual spoken order.
            points.push_back({ping->longitude, ping->latitude});
        }
    }
    return points;
}

std::vector<double> positive_depths(std::span<const SonarPing* const> pings) {
    std::vector<double> depths;
    for (const SonarPing* ping : pings) {
        // Zero, negative and not-a-number depths all fail this test. Skipped pings leave no gap,
        // so positions in the result don't match those in the input.
        if (ping->depth_m > 0.0F) {
            depths.push_back(static_cast<double>(ping->depth_m));
        }
    }
    return depths;
}

std::vector<float> values_above_one(std::span<const float> values) {
    std::vector<float> out;
    std::copy_if(values.begin(), values.end(), std::back_inserter(out),
                 [](float value) { return value > 1.0F; });
    return out;
}

std::vector<std::uint64_t> first_sample_counts(std::span<const SonarPing* const> pings,
                                               std::size_t count) {
    std::vector<std::uint64_t> counts;
    // Limiting the count to the list's length lets callers ask for more pings than there are.
    const std::size_t n = std::min(count, pings.size());
    counts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        counts.push_back(pings[i]->sample_count);
    }
    return counts;
}

std::vector<std::span<const SonarPing* const>>
segment_ping_slices(std::span<const std::pair<std::size_t, std::size_t>> segments,
                    std::span<const SonarPing* const> pings) {
    std::vector<std::span<const SonarPing* const>> slices;
    slices.reserve(segments.size());
    for (const auto& [start, end] : segments) {
        // Checking start against end first means the subtraction below cannot wrap. An empty
        // segment is valid, even at the very end: (5, 5) on five pings gives an empty view.
        check_invariant(start <= end && end <= pings.size(), "segment outside its ping list");
        // The slices are views into the caller's pointer list, which must stay alive and unmoved
        // while they are used.
        slices.push_back(pings.subspan(start, end - start));
    }
    return slices;
}

std::vector<ArchiveEntry>& keep_mosaic_tile_entries(std::vector<ArchiveEntry>& entries) {
    // The slash is part of the test, so "mosaic/a.png" stays while "mosaic.png" goes. The caller's
    // vector itself is trimmed, and the returned reference is that same vector.
    std::erase_if(entries,
                  [](const ArchiveEntry& entry) { return !entry.path.starts_with("mosaic/"); });
    return entries;
}

std::vector<std::string> path_display_texts(std::span<const std::filesystem::path> paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const std::filesystem::path& path : paths) {
        texts.push_back(path_display_text(path));
    }
    return texts;
}

} // namespace kestrune
