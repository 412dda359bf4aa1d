// The MBTiles tile set of the three-leg demo survey: drawing the rows, painting the tiles of
// five zooms, and the whole database written with one transaction per statement.
#include "app/app_api/demo_survey.hpp"
#include "export/mbtiles.hpp"
#include "pipeline/outputs/mbtiles_painter.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace kestrune;

// Measures the stages of a tile export one at a time: preparing the swath, painting tiles from it,
// and writing the complete database. The survey is synthesised once and shared by all three
// benchmarks. The painting and writing runs prepare their swath before the timing loop, so its
// cost shows up only in the first.
const SonarLog& demo_survey() {
    static const SonarLog log = synthesize_demo_survey(3, false);
    return log;
}

std::optional<MbtilesSwath> demo_swath() {
    // Static, so these inputs are built once and still exist after the call returns, as the survey
    // does.
    static const SidescanPair pair{4, 5};
    static const WaterColumnReport keep;
    static const ImageTuning image;
    return mbtiles_swath({demo_survey(), pair, keep, nullptr, {}, image, "amber"});
}

void BM_MbtilesRows(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(demo_swath());
    }
}
BENCHMARK(BM_MbtilesRows)->Unit(benchmark::kMillisecond);

// Painting only: every tile of the five zooms, no encoding and no database.
void BM_MbtilesPaint(benchmark::State& state) {
    // Both optionals are dereferenced untested: the demo survey has to yield a swath and position
    // bounds.
    const MbtilesSwath swath = *demo_swath();
    const PositionBounds bounds = *position_bounds(demo_survey().pings);
    const std::uint32_t max_zoom = mbtiles_max_zoom(bounds);
    RgbaPicture tile{256, 256, std::vector<std::uint8_t>(256 * 256 * 4)};
    std::int64_t painted = 0;
    for (auto _ : state) {
        // Restarted in each iteration, so the counter gives the tiles of one pass however many
        // passes run.
        painted = 0;
        // Five zooms, ends included: a maximum of 20 gives 16 to 20. The subtraction is unsigned,
        // so the maximum must be at least 4.
        for (std::uint32_t z = max_zoom - 4; z <= max_zoom; ++z) {
            const TileRange range = mbtiles_tile_range(bounds, swath.half_width_m, z);
            for (std::uint32_t x = range.first_x; x <= range.last_x; ++x) {
                for (std::uint32_t y = range.first_y; y <= range.last_y; ++y) {
                    if (paint_mbtiles_tile(swath, {z, x, y}, tile)) {
                        ++painted;
                        // One buffer serves all tiles and has to be blank before each paint. It is
                        // cleared only after a true result, which relies on the painter leaving it
                        // untouched when it returns false.
                        std::fill(tile.pixels.begin(), tile.pixels.end(), std::uint8_t{0});
                    }
                }
            }
        }
    }
    state.counters["tiles"] = static_cast<double>(painted);
}
BENCHMARK(BM_MbtilesPaint)->Unit(benchmark::kMillisecond);

void BM_WriteMbtiles(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kestrune_mbtiles_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const MbtilesSwath swath = *demo_swath();
    for (auto _ : state) {
        const Status written = write_mbtiles(folder, demo_survey(), [&] {
            // The source keeps a reference to the swath, not a copy; the swath is a local of the
            // benchmark and so outlives the write.
            return std::optional<MbtilesTileSource>(MbtilesTileSource{
                swath.half_width_m, [&](const TileAddress& tile, RgbaPicture& picture) {
                    return paint_mbtiles_tile(swath, tile, picture);
                }});
        });
        if (!written) {
            // SkipWithError only marks the run as failed; the break is what leaves the loop.
            state.SkipWithError(written.error().full_text().c_str());
            break;
        }
    }
    state.counters["file_MB"] =
        static_cast<double>(std::filesystem::file_size(folder / "sonar.mbtiles")) / 1e6;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_WriteMbtiles)->Unit(benchmark::kMillisecond);

} // namespace
