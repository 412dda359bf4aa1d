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
                                     return paint_mbtiles_tile(*swath, tile, picture);
                                 }};
    };
    const Status written = write_mbtiles(state.folder, state.working(), tiles);
    const std::string pings = uint_text(state.working().pings.size());
    state.artifacts.push_back({"mbtiles", path_display_text(path),
                               written ? "MBTiles multi-zoom \u00b7 " + pings +
                                             " pings \u00b7 stitched sidescan when layout resolved"
                                       : "ERROR: " + written.error().full_text()});
}

} // namespace kestrune
