// The ArcGIS layer of a generated 100,000-ping two-wing recording (1,500 samples a ping): the
// document text alone and the whole write. Items are pings; the counter gives the size of the
// document in bytes.
#include "export/arcgis.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "fixtures/temporary_folder.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrune;

const SonarLog& survey() {
    static const SonarLog log = fixtures::mosaic_survey_log(
        {.positions = 50000, .samples = 1500, .spacing_m = 0.02F, .depth_m = 6.0F});
    return log;
}

void BM_ArcGisLayerText(benchmark::State& state) {
    const SonarLog& log = survey();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = arcgis_layer_text(log.pings);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.pings.size()));
    state.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ArcGisLayerText)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteArcGisLayer(benchmark::State& state) {
    const SonarLog& log = survey();
    const fixtures::TemporaryFolder folder("kestrune_arcgis_bench");
    for (auto _ : state) {
        const Status written = write_arcgis_layer(log.pings, folder / kArcGisLayerName);
        benchmark::DoNotOptimize(written.has_value());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.pings.size()));
}
BENCHMARK(BM_WriteArcGisLayer)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
