#pragma once

#include "export/selections.hpp"
#include "model/error.hpp"
#include "mosaic/grid.hpp"

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The geographic mosaic as the viewer's overlays: the finest and the coarsest level of the
// mosaic's tile pyramid, each tile a script that stores its PNG as a data address in the page
// global KT_IMG, and the list of overlay entries the page reads from MOSAIC_TILES.
namespace kestrune {

inline constexpr double kViewerZoomSwitch = 15.5;

// The level of a pyramid tile name "mosaic/L<level>_<x>_<y>.png": the unsigned 32-bit decimal
// number (an optional leading "+" allowed) between the prefix and the first "_"; none for any
// other name.
std::optional<std::uint32_t> tile_level_from_name(std::string_view name);

// Writes the tile scripts of the pyramid's level 0 and top level into <viewer>/mosaic/ and
// returns their entries (coordinates, js, url, and minzoom or maxzoom 15.5 when there is more
// than one level) in pyramid order. `pyramid`, when given, is the mosaic's pyramid cut
// already (the KMZ mosaic folder's tiles); otherwise it is cut here. An empty list, and no folder,
// for a mosaic without an opaque pixel. Fails with the pyramid's error, "Failed to create viewer
// mosaic dir", "mosaic tile decode" or "Failed to write viewer <script>", each with its cause;
// scripts written before a failure stay.
Result<std::vector<nlohmann::json>>
write_viewer_mosaic_tiles(const MosaicPicture& mosaic, const std::filesystem::path& viewer_folder,
                          const std::vector<ArchiveEntry>* pyramid = nullptr);

// The script that stores a PNG under its relative name:
// (window.KT_IMG=window.KT_IMG||{})["<name>"]="data:image/png;base64,<...>";
std::string tile_picture_script(std::string_view name, std::span<const std::uint8_t> png);

} // namespace kestrune
