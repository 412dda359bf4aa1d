// Survey processing of a generated lawnmower survey (10 Hz, many lines), and the residual map
// of the result: the two heavy steps of a magnetometer run.
#include "fixtures/mag_builder.hpp"
#include "mag/mag_survey/maps.hpp"
#include "mag/mag_survey/process.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrune;

// Times magnetometer processing and map drawing separately on synthetic surveys that differ only
// in their number of lines. Both benchmarks prepare their input before the timing loop: the first
// generates readings and times the processing, the second also processes them up front, so only
// the drawing is measured.
fixtures::MagSurveySpec bench_spec(std::size_t lines) {
    fixtures::MagSurveySpec spec;
    spec.lines = lines;
    spec.line_length_m = 1000.0;
    spec.spacing_m = 25.0;
    spec.rate_hz = 10.0;
    spec.turn_s = 30.0;
    spec.noise_nt = 0.3;
    spec.targets = {{100.0, 500.0, 40.0, 10.0}, {300.0, 200.0, -15.0, 6.0}};
    return spec;
}

void BM_ProcessMagSurvey(benchmark::State& state) {
    const std::vector<MagReading> readings =
        fixtures::mag_survey_readings(bench_spec(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(process_mag_survey(readings, MagOptions{}));
    }
    state.counters["readings"] = static_cast<double>(readings.size());
    // Nothing resets the peak in this function, so the memory used to generate the readings can
    // count towards it as well.
    state.counters["peak_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}
// The argument is the number of lines, so the pair shows how the time grows from 4 lines to 20.
BENCHMARK(BM_ProcessMagSurvey)->Arg(4)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_ResidualMap(benchmark::State& state) {
    const MagSurvey survey =
        process_mag_survey(fixtures::mag_survey_readings(bench_spec(20)), MagOptions{});
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_mag_map(survey, MapKind::Residual, "BENCH", std::nullopt));
    }
}
BENCHMARK(BM_ResidualMap)->Unit(benchmark::kMillisecond);

} // namespace
