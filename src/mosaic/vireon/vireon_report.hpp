#pragma once

#include "model/json_writer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The result of the tile-pair alignment check and its JSON form (vireon.json).
namespace kestrune {

inline constexpr std::uint64_t kVireonTileHeight = 64;
inline constexpr std::uint64_t kVireonTileStep = 16;
inline constexpr std::uint64_t kVireonPairSpan = kVireonTileHeight + kVireonTileStep;

struct VireonTilePair {
    std::uint64_t index = 0;
    std::uint32_t ping_start = 0; // sequence number of the first ping of the first tile
    std::uint32_t ping_end = 0;   // sequence number of the last ping of the second tile
    double latitude = 0.0;
    double longitude = 0.0;
    std::uint64_t features = 0;
    std::uint64_t inliers = 0;
    std::uint64_t matches = 0;
    double inlier_ratio = 0.0;
    double mean_error_px = 0.0;
    double roll_deg = 0.0;
    std::array<double, 2> shift_px{}; // across, along the tile
    bool good = false;
    bool shift_ok = false;
    std::optional<std::string> error; // the matcher's text when the pair failed

    friend bool operator==(const VireonTilePair&, const VireonTilePair&) = default;
};

struct VireonReport {
    std::uint32_t channel = 0;
    std::uint64_t tile_height = kVireonTileHeight;
    std::uint64_t tile_step = kVireonTileStep;
    std::uint64_t tile_width = 0;
    std::vector<VireonTilePair> pairs;
    std::uint64_t good_pairs = 0;
    std::uint64_t verified_pairs = 0;
    double avg_inlier_ratio = 0.0;
    double avg_features = 0.0;
    std::uint32_t score = 0;
    std::string verdict;

    friend bool operator==(const VireonReport&, const VireonReport&) = default;
};

// A pair is good when it has at least 11 inliers, an inlier ratio above 0.3 and a mean
// error below 5 px.
bool is_good_tile_pair(std::uint64_t inliers, double inlier_ratio, double mean_error_px);
// The shift is the known step: at most 5 px across and within 2.5 px of -16 along.
bool is_tile_shift_ok(double dx, double dy);

// round(verified / max(pairs, 1) * 100), halves up.
std::uint32_t vireon_score(std::uint64_t verified_pairs, std::uint64_t pairs);
std::string_view vireon_verdict(std::uint32_t score);

// Totals, score and verdict from the pairs.
void summarise_vireon_pairs(VireonReport& report);

// How a pair that matched writes its absent `error`: null in vireon.json, left out in the
// tile-pair command's answer.
enum class AbsentPairError : std::uint8_t { null, omitted };

// Writes the report object, keys in record order.
void serialize_vireon_report(const VireonReport& report, JsonWriter& writer,
                             AbsentPairError absent_error = AbsentPairError::null);
// The report as vireon.json holds it: pretty, two spaces, no final line feed.
std::string vireon_report_json(const VireonReport& report);

} // namespace kestrune
