// Target detection of one side-scan wing of a generated 100,000-ping recording (50,000 pings of
// 1500 to 1600 samples), and of the whole three-leg demo survey with its downscan; each on one
// thread and on the full pool.
#include "app/app_api/demo_survey.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "imaging/target_detection.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

namespace {

using kestrune::bench::finish;
using kestrune::bench::label_threads;
using kestrune::bench::on_threads;

using namespace kestrune;

const SideScanWing& port_wing() {
    static const SonarLog log = fixtures::generated_sidescan_log(100'000);
    static const SideScanWing wing = side_scan_wings(log, 0U, std::nullopt).front();
    return wing;
}

const SonarLog& demo_survey() {
    static const SonarLog log = synthesize_demo_survey(3, true);
    return log;
}

void BM_SideScanWing(benchmark::State& state) {
    const SideScanWing& wing = port_wing();
    for (auto _ : state) {
        on_threads(state, [&] {
            benchmark::DoNotOptimize(detect_side_scan_targets(wing, nullptr, DetectionOptions{}));
        });
    }
    finish(state, wing.pings.size());
}
BENCHMARK(BM_SideScanWing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DemoSurvey(benchmark::State& state) {
    const SonarLog& log = demo_survey();
    std::uint64_t found = 0;
    for (auto _ : state) {
        on_threads(state,
                   [&] { found = detect_targets(log, DetectionOptions{}).total_detections; });
    }
    state.counters["targets"] = static_cast<double>(found);
    finish(state, log.pings.size());
}
BENCHMARK(BM_DemoSurvey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

// 30,000 fish and 3,000 structure records along a 10 km east-west track, the worst case of the
// repeat-sighting merge: nothing merges, so every record is compared with all kept before it.
std::vector<TargetDetection> spread_records() {
    std::vector<TargetDetection> records;
    for (std::size_t i = 0; i < 33'000; ++i) {
        TargetDetection d;
        d.classification = i % 11 == 0 ? "structure" : "fish";
        d.latitude = 45.0;
        d.longitude = -63.0 + static_cast<double>(i) * 0.3 / 111320.0 / 0.7071;
        d.range_m = static_cast<double>(i % 17);
        d.width_m = 0.3;
        d.length_m = 0.5;
        d.confidence = 0.5;
        records.push_back(d);
    }
    return records;
}

void BM_MergeRepeatSightings(benchmark::State& state) {
    const std::vector<TargetDetection> records = spread_records();
    std::size_t kept = 0;
    for (auto _ : state) {
        kept = merge_repeat_sightings(records).size();
    }
    state.counters["kept"] = static_cast<double>(kept);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_MergeRepeatSightings)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
