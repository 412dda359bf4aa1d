#pragma once

#include "imaging/intensity_scale.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "raster/picture.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The statistics of an intensity picture's scale, and its files.
namespace kestrune {

// Counts of the grey levels 0..255 of an intensity picture (level 0 is never counted).
using LevelHistogram = std::array<std::uint64_t, 256>;

// p995 and the two top shares of the scale from the histogram of the covered pixels and the
// classic white point: p995 = ((k + 0.5) / 255)^2 (at most 1) for the first level k whose
// running count reaches 99.5 %, the shares of levels k with (k / 255)^2 at or above the white
// point and the default white point max(p995, white + 0.05) (at most 1). No pixel: 1, 0, 0.
void fill_level_shares(const LevelHistogram& histogram, IntensityScale& scale);

// An intensity picture (the PNG already encoded, or its encoder's failure) with its script and,
// when given, its scale, written all together or not at all. Best effort: the report reads
// them when they are there, and a failure is a note.
void write_intensity_picture(const std::filesystem::path& png_path,
                             const Result<std::vector<std::uint8_t>>& png,
                             std::optional<std::string_view> scale_json);

// Whether any of the pings holds an echo, a sample above zero: a channel whose pings hold none
// (a sounder that logged its side-scan pings empty) draws a picture of nothing.
bool pings_hold_echo(std::span<const SonarPing* const> pings);
inline constexpr std::string_view kNoEchoSkip = "Skipped — no echo in the channel's pings";

// Whether a channel picture shows anything: pings whose echoes are too faint to rise above the
// stretch's black draw every pixel at level 0 (black in grey, the palette's first colour).
bool picture_shows_echo(const GrayPicture& picture);
bool picture_shows_echo(const RgbPicture& picture, std::string_view colormap);
inline constexpr std::string_view kBlankPictureSkip =
    "Skipped — no echo rises above black in the channel's picture";

} // namespace kestrune
