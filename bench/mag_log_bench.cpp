// Parsing a maker's data log of many readings, and the same log after a spreadsheet re-save
// dropped the hours of its time column (the hour repair runs over every reading).
#include "fixtures/mag_builder.hpp"
#include "readers/mag_csv/parser.hpp"
#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrune;

std::string maker_log(std::size_t readings, bool hourless) {
    fixtures::MagLogSpec spec;
    for (const fixtures::MagRowSpec& row : fixtures::mag_line_rows(readings, 1704456000.0, 0.1)) {
        std::vector<std::string> cells = fixtures::mag_row_cells(row);
        if (hourless) {
            cells[1] = fixtures::mag_hourless_time_text(row.time);
        }
        spec.rows.push_back(std::move(cells));
    }
    return fixtures::mag_log_text(spec);
}

void BM_ParseMagLog(benchmark::State& state) {
    const std::string text =
        maker_log(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_mag_log(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
    state.counters["peak_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}
BENCHMARK(BM_ParseMagLog)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

} // namespace
