#include "export/mbtiles.hpp"
#include "model/number_text.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/outputs/mbtiles_painter.hpp"
#include "pipeline/outputs/product_steps.hpp"

#include <optional>

// The MBTiles tile set.
namespace kestrune {

void write_mbtiles_step(RunState& state) {
    const std::filesystem::path path = state.folder / "sonar.mbtiles";
    std::optional<MbtilesSwath> swath;
    std::uint64_t painted = 0;
    const auto tiles = [&]() -> std::optional<MbtilesTileSource> {
        const ChannelDiscovery* discovery =
            state.layout.discovery ? &*state.layout.discovery : nullptr;
        swath = mbtiles_swath(
            MbtilesRowInputs{state.working(), state.layout.pair, state.water_column, discovery,
                             state.layout.alignments, state.run.image, state.options().colormap});
        if (!swath) {
            return std::nullopt;
        }
        return MbtilesTileSource{swath->half_width_m,
                                 [&](const TileAddress& tile, RgbaPicture& picture) {
                                     const bool any = paint_mbtiles_tile(*swath, tile, picture);
                                     painted += any ? 1 : 0;
                                     return any;
                                 }};
    };
    const Status written = write_mbtiles(state.folder, state.working(), tiles);
    if (written && painted == 0) {
        // A tile set without a tile is no map: map programs read it as a picture of 0 x 0.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        state.artifacts.push_back({"mbtiles", path_display_text(path),
                                   swath ? "Skipped — no sonar pixel landed in any tile"
                                         : "Skipped — no positioned side-scan ping to place"});
        return;
    }
    const std::string pings = uint_text(state.working().pings.size());
    state.artifacts.push_back({"mbtiles", path_display_text(path),
                               written ? "MBTiles multi-zoom \u00b7 " + pings +
                                             " pings \u00b7 stitched sidescan when layout resolved"
                                       : "ERROR: " + written.error().full_text()});
}

} // namespace kestrune
