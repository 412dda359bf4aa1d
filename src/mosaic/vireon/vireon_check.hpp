#pragma once

#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/vireon/features.hpp"
#include "mosaic/vireon/vireon_report.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The tile-pair alignment check: how well one channel's seabed texture lets two overlapping
// tiles of pings be aligned by their features.
namespace kestrune {

inline constexpr std::uint64_t kVireonMaxTileWidth = 1024;
inline constexpr std::uint64_t kVireonMaxPairs = 200;
inline constexpr std::uint32_t kContactSheetWidth = 976;
inline constexpr std::uint32_t kContactSheetStrip = 68;

// The report with its contact sheet (976 x 68 per pair, RGB), which only travels to the
// file writer.
struct VireonCheck {
    VireonReport report;
    RgbPicture contact_sheet;
};

// Fails with the text of vireon_channel_shortfall when the channel is too short to check.
Result<VireonCheck> run_vireon_check(const SonarLog& log, std::uint32_t channel,
                                     std::uint64_t requested_pairs);

// Why the channel is too short for the check: fewer pings with samples than a tile pair spans
// ("channel 3 has 40 pings; Vireon needs at least 80"), or no ping as wide as a tile ("channel
// 3 has no sonar samples to align"). None when it can be checked.
std::optional<std::string> vireon_channel_shortfall(const SonarLog& log, std::uint32_t channel);

// Index (among the channel's pings with samples) of the first ping of each pair's first tile.
std::vector<std::uint64_t> vireon_tile_starts(std::uint64_t pings, std::uint64_t requested_pairs);

// A width x 64 picture of 64 consecutive pings, row r showing ping r.
GrayPicture render_vireon_tile(std::span<const SonarPing* const> pings, std::uint64_t width);

} // namespace kestrune
