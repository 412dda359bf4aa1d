#pragma once

#include "export/geo_records.hpp"
#include "model/sonar_log.hpp"

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The cuts of a recording that the products share, with exact predicates so that every
// product agrees on which pings have a fix or lie in a window. Selections of pings return
// references in input order and never copy a ping; none modifies its input.
namespace kestrune {

using PingRefs = std::vector<const SonarPing*>;

// Pings with a position fix: both coordinates finite and not both exactly 0.
PingRefs pings_with_fix(std::span<const SonarPing* const> pings);
// Pings whose coordinates are both finite (0, 0 included).
PingRefs pings_with_finite_position(std::span<const SonarPing* const> pings);
// Pings whose latitude is not exactly 0 (a latitude that is not a number passes).
PingRefs pings_with_latitude(std::span<const SonarPing> pings);
// Pings stamped from `start_ms` to `end_ms`, both included.
PingRefs pings_in_time_window(std::span<const SonarPing* const> pings, std::uint64_t start_ms,
                              std::uint64_t end_ms);

// [longitude, latitude] of every ping with a fix.
std::vector<LonLat> collect_track_points(std::span<const SonarPing* const> pings);
// The sounder depth of every ping whose depth is above 0.
std::vector<double> positive_depths(std::span<const SonarPing* const> pings);
// The values above 1 (not-a-number fails the test).
std::vector<float> values_above_one(std::span<const float> values);
// The sample count field of the first min(count, length) pings.
std::vector<std::uint64_t> first_sample_counts(std::span<const SonarPing* const> pings,
                                               std::size_t count);

// pings[start .. end - 1] for each (start, end), as views. A pair outside the list, or with
// start above end, is an internal error.
std::vector<std::span<const SonarPing* const>>
segment_ping_slices(std::span<const std::pair<std::size_t, std::size_t>> segments,
                    std::span<const SonarPing* const> pings);

// One member of an archive being assembled: its path inside the archive and its bytes.
struct ArchiveEntry {
    std::string path;
    std::vector<std::uint8_t> contents;

    friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};

// Keeps only the entries under "mosaic/", in their order; the others are dropped.
std::vector<ArchiveEntry>& keep_mosaic_tile_entries(std::vector<ArchiveEntry>& entries);

// The display text of each path (invalid UTF-8 replaced), in order.
std::vector<std::string> path_display_texts(std::span<const std::filesystem::path> paths);

// The detections of one class (compared byte for byte) that have finite coordinates.
template <class D>
requires requires(const D& d) {
    { d.classification } -> std::convertible_to<std::string_view>;
    { d.longitude } -> std::convertible_to<double>;
    { d.latitude } -> std::convertible_to<double>;
}
std::vector<const D*> detections_of_class(std::span<const D> detections,
                                          std::string_view classification) {
    std::vector<const D*> out;
    for (const D& detection : detections) {
        if (std::string_view(detection.classification) == classification &&
            std::isfinite(static_cast<double>(detection.longitude)) &&
            std::isfinite(static_cast<double>(detection.latitude))) {
            out.push_back(&detection);
        }
    }
    return out;
}

} // namespace kestrune
