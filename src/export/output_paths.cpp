/*
 * Finds free output names for a run, and selects and cuts the pings that make up a track. Both
 * naming functions count upwards through numbered_name, but unique_output_path only looks at the
 * disk, while create_unique_output_dir claims the name by creating the folder. primary_track_pings
 * gives time-ordered pointers into the log, and split_track_strips cuts a list of that kind into
 * index ranges by length and by turn.
 */
#include "export/output_paths.hpp"

#include "export/busiest.hpp"
#include "model/geodesy.hpp"
#include "model/text_utf8.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <numbers>
#include <string>
#include <system_error>

namespace kestrune {
namespace {

std::filesystem::path numbered_name(const std::filesystem::path& folder, std::string_view name,
                                    std::uint64_t n) {
    // Number 1 stands for the bare name, so the first suffix ever seen is _2.
    if (n < 2) {
        return folder / std::string(name);
    }
    return folder / fmt::format("{}_{}", name, n);
}

// Direction from a to b in radians, clockwise from north. With two headings it adds their unit
// vectors, because a plain average breaks at north: 350 and 10 degrees give 0 this way, not 180.
// Otherwise it takes the course between the positions, shrinking the longitude step by the cosine
// of the latitude.
double track_direction(const SonarPing& a, const SonarPing& b) {
    if (a.heading_deg && b.heading_deg) {
        const double ha = double{*a.heading_deg} * kRadiansPerDegree;
        const double hb = double{*b.heading_deg} * kRadiansPerDegree;
        return std::atan2(std::sin(ha) + std::sin(hb), std::cos(ha) + std::cos(hb));
    }
    return std::atan2(std::cos(a.latitude * kRadiansPerDegree) * (b.longitude - a.longitude),
                      b.latitude - a.latitude);
}

// Smallest angle between two directions from atan2. These lie within -pi to pi, so their
// difference can reach 2 pi: 170 and -170 degrees differ by 340, which folds to 20.
double turn_between(double d, double d0) {
    double difference = std::fabs(d - d0);
    if (difference > std::numbers::pi) {
        difference = 2.0 * std::numbers::pi - difference;
    }
    return difference;
}

} // namespace

std::filesystem::path unique_output_path(const std::filesystem::path& folder,
                                         std::string_view name) {
    for (std::uint64_t n = 1;; ++n) {
        const std::filesystem::path candidate = numbered_name(folder, name, n);
        std::error_code error;
        // The link itself is examined, not its target, so a dangling symbolic link still counts as
        // a taken name.
        const auto status = std::filesystem::symlink_status(candidate, error);
        if (status.type() == std::filesystem::file_type::not_found ||
            (error && error != std::errc::no_such_file_or_directory)) {
            return candidate;
        }
    }
}

std::expected<std::filesystem::path, CreateFolderError>
create_unique_output_dir(const std::filesystem::path& folder, std::string_view name) {
    std::error_code error;
    // An empty folder means a relative name in the current directory, which has no parents to
    // create.
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            return std::unexpected(
                CreateFolderError{numbered_name(folder, name, 1), Error::from_error_code(error)});
        }
    }
    for (std::uint64_t n = 1;; ++n) {
        const std::filesystem::path candidate = numbered_name(folder, name, n);
        // Only a folder this call made is ours: an existing folder or file is somebody's.
        if (std::filesystem::create_directory(candidate, error)) {
            return candidate;
        }
        if (error && error != std::errc::file_exists) {
            return std::unexpected(CreateFolderError{candidate, Error::from_error_code(error)});
        }
    }
}

std::vector<const SonarPing*> primary_track_pings(const SonarLog& log) {
    const std::optional<std::uint32_t> channel = busiest_channel_id(log.pings_per_channel);
    std::vector<const SonarPing*> pings;
    // The result points into log.pings, so the log must outlive it and its ping list must not be
    // changed meanwhile.
    for (const SonarPing& ping : log.pings) {
        if (!channel || ping.channel_id == *channel) {
            pings.push_back(&ping);
        }
    }
    // Ping times are unsigned; the comparison as signed 64-bit values keeps the order the
    // track always had for times past 2^63.
    std::stable_sort(pings.begin(), pings.end(), [](const SonarPing* a, const SonarPing* b) {
        return static_cast<std::int64_t>(a->time_ms) < static_cast<std::int64_t>(b->time_ms);
    });
    return pings;
}

std::vector<TrackStrip> split_track_strips(std::span<const SonarPing* const> pings,
                                           std::size_t longest, double largest_turn_rad) {
    const std::size_t n = pings.size();
    if (n < 3) {
        return {TrackStrip{0, n}};
    }
    std::vector<TrackStrip> strips;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t limit = std::min(n, i + longest);
        // Fewer than three pings are too few for the direction taken below. With 10 straight pings
        // and a longest of 4, the strips start as 0-4 and 4-8; the last two pings then extend the
        // second to 4-10.
        if (limit - i < 3) {
            if (strips.empty()) {
                strips.push_back({i, limit});
            } else {
                strips.back().end = limit;
            }
            break;
        }
        const double d0 = track_direction(*pings[i], *pings[std::min(i + 2, n - 1)]);
        std::size_t end = limit;
        if (i + 3 < n) {
            end = i + 3;
            // Each direction spans two pings and is compared with the strip's first direction, not
            // the previous one, so a slow steady curve also ends the strip. Starting at i + 3
            // keeps at least three pings in the strip and so guarantees progress.
            while (end < limit) {
                const double d = track_direction(*pings[end - 2], *pings[end]);
                if (turn_between(d, d0) > largest_turn_rad) {
                    break;
                }
                ++end;
            }
        }
        strips.push_back({i, end});
        i = end;
    }
    return strips;
}

std::vector<SonarPing> pings_for_channel_pair(const SonarLog& log, const SidescanPair& pair) {
    std::map<std::uint32_t, std::uint64_t> counts;
    for (const SonarPing& ping : log.pings) {
        ++counts[ping.channel_id];
    }
    const auto count_of = [&](std::uint32_t channel) {
        const auto found = counts.find(channel);
        return found == counts.end() ? std::uint64_t{0} : found->second;
    };
    const std::uint64_t port_count = pair.port ? count_of(*pair.port) : 0;
    std::optional<std::uint32_t> chosen = pair.port;
    // Starboard wins only with strictly more pings, so a tie stays with port. A missing port
    // counts as 0, and a starboard channel without pings is never chosen.
    if (pair.starboard && count_of(*pair.starboard) > 0 && port_count < count_of(*pair.starboard)) {
        chosen = pair.starboard;
    }
    std::vector<SonarPing> pings;
    if (!chosen) {
        return pings;
    }
    for (const SonarPing& ping : log.pings) {
        if (ping.channel_id == *chosen) {
            pings.push_back(ping);
        }
    }
    return pings;
}

std::string enhanced_video_path(const std::filesystem::path& output_folder) {
    return path_display_text(output_folder / "sonar_waterfall_enhanced.mp4");
}

} // namespace kestrune
