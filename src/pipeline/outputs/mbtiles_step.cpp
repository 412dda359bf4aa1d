/*
 * Decides once per run whether sonar lands on the map, keeps the answer in the RunState and paints
 * the MBTiles tile set from it. The first run_sonar_map call fills state.sonar_map and later calls
 * return that same object, so a layout or water column changed afterwards has no effect on it.
 * placed_geographic only reads the stored answer and gives null until run_sonar_map has run.
 * write_mbtiles_step records one artifact on each path: skipped, written or failed.
 */
#include "export/mbtiles.hpp"
#include "model/number_text.hpp"
#include "model/text_utf8.hpp"
#include "mosaic/grid.hpp"
#include "pipeline/outputs/mbtiles_painter.hpp"
#include "pipeline/outputs/product_steps.hpp"

#include <memory>
#include <optional>

// The MBTiles tile set.
namespace kestrune {

const SonarMapRows& run_sonar_map(RunState& state) {
    if (!state.sonar_map && state.run.no_positions_skip) {
        // A run without positions stores its reason with a null swath and builds no rows; filling
        // the pointer here also makes the next test false.
        state.sonar_map = std::make_shared<const SonarMapRows>(
            SonarMapRows{nullptr, *state.run.no_positions_skip});
    }
    if (!state.sonar_map) {
        const ChannelDiscovery* discovery =
            state.layout.discovery ? &*state.layout.discovery : nullptr;
        state.sonar_map = std::make_shared<const SonarMapRows>(sonar_map_rows(
            MbtilesRowInputs{state.working(), state.layout.pair, state.water_column, discovery,
                             state.layout.alignments, state.run.image, state.options().colormap}));
    }
    return *state.sonar_map;
}

const MosaicPicture* placed_geographic(const RunState& state) {
    const bool placed = state.geographic && state.sonar_map && !state.sonar_map->skip &&
                        mosaic_has_covered_pixel(*state.geographic);
    return placed ? &*state.geographic : nullptr;
}

void write_mbtiles_step(RunState& state) {
    const std::filesystem::path path = state.folder / "sonar.mbtiles";
    const auto skipped = [&](std::string_view reason) {
        state.artifacts.push_back(
            skipped_product(Product::mbtiles, path_display_text(path), std::string(reason)));
    };
    const SonarMapRows& map = run_sonar_map(state);
    if (map.skip) {
        skipped(*map.skip);
        return;
    }
    // The null swath stored by run_sonar_map comes with a skip, so the return above must stay
    // ahead of this dereference.
    const MbtilesSwath& swath = *map.swath;
    std::uint64_t painted = 0;
    const auto tiles = [&]() -> std::optional<MbtilesTileSource> {
        return MbtilesTileSource{swath.half_width_m,
                                 [&](const TileAddress& tile, RgbaPicture& picture) {
                                     const bool any = paint_mbtiles_tile(swath, tile, picture);
                                     // Counts the tiles that received a pixel; the total is
                                     // complete only once write_mbtiles has returned.
                                     painted += any ? 1 : 0;
                                     return any;
                                 }};
    };
    const Status written = write_mbtiles(state.folder, state.working(), tiles);
    // A failed write falls through to failed_product even when nothing was painted, so its error
    // text is kept.
    if (written && painted == 0) {
        // A tile set without a tile is no map: map programs read it as a picture of 0 x 0.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        skipped(kNoSonarPixelSkip);
        return;
    }
    const std::string pings = uint_text(state.working().pings.size());
    state.artifacts.push_back(
        written ? written_product(Product::mbtiles, path_display_text(path),
                                  "MBTiles multi-zoom \u00b7 " + pings +
                                      " pings \u00b7 stitched sidescan when layout resolved")
                : failed_product(Product::mbtiles, path_display_text(path),
                                 "ERROR: " + written.error().full_text()));
}

} // namespace kestrune
