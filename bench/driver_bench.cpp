// The output driver end to end with the waterfall images and the geographic mosaic: the demo
// survey and a generated 100,000-ping two-wing recording (50,000 positions, 30 m of slant range
// a wing), on one worker thread and on the whole pool. Items are pings; counters give the peak
// resident memory of the run itself (above what the recording already holds) and of the whole
// process. The run's console lines go to /dev/null while it runs.
#include "app/app_api/demo_survey.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "pipeline/outputs/driver.hpp"
#include "support/bench_support.hpp"
#include "support/threads.hpp"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <unistd.h>

namespace {

using namespace kestrune;

const SonarLog& demo() {
    static const SonarLog log = synthesize_demo_survey(3, false);
    return log;
}

const SonarLog& long_survey() {
    static const SonarLog log = fixtures::mosaic_survey_log({.positions = 50000,
                                                             .speed_mps = 1.5,
                                                             .turn_rate_dps = 0.2,
                                                             .samples = 1500,
                                                             .spacing_m = 0.02F,
                                                             .depth_m = 6.0F});
    return log;
}

// Sends standard output and standard error to /dev/null for its lifetime.
class QuietConsole {
  public:
    QuietConsole() {
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = dup(STDOUT_FILENO);
        saved_err_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~QuietConsole() {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(saved_out_, STDOUT_FILENO);
        dup2(saved_err_, STDERR_FILENO);
        close(saved_out_);
        close(saved_err_);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

  private:
    int saved_out_ = -1;
    int saved_err_ = -1;
};

void run_driver(benchmark::State& state, const SonarLog& log, const char* input) {
    const int threads = bench::threads_of_argument(state);
    const std::filesystem::path base = std::filesystem::temp_directory_path() /
                                       ("kestrune-driver-bench-" + std::to_string(getpid()));
    PipelineOptions options = pipeline_options_default();
    options.output_dir = base.string();
    options.video = options.kml = options.kmz = options.mbtiles = false;
    options.arcgis = options.web_viewer = false;
    options.waterfall = options.mosaic = true;
    options.stitch_layout_id = "auto";
    tbb::task_arena arena(threads);
    std::size_t extra = 0;
    std::size_t artifacts = 0;
    for (auto _ : state) {
        const std::size_t before = bench::resident_bytes();
        bench::reset_peak_resident();
        Result<PipelineOutputs> outputs = fail("not run");
        {
            QuietConsole quiet;
            outputs =
                arena.execute([&] { return run_output_pipeline(input, log, options, nullptr); });
        }
        if (!outputs) {
            state.SkipWithError(outputs.error().full_text().c_str());
            break;
        }
        artifacts = outputs->artifacts.size();
        extra = std::max(extra, bench::peak_resident_bytes() - before);
        state.PauseTiming();
        std::filesystem::remove_all(base);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * log.pings.size()));
    state.counters["threads"] = threads;
    state.counters["artifacts"] = static_cast<double>(artifacts);
    state.counters["peak_extra_MB"] = static_cast<double>(extra) / 1e6;
    state.counters["peak_total_MB"] = static_cast<double>(bench::peak_resident_bytes()) / 1e6;
}

void BM_DriverDemoSurvey(benchmark::State& state) {
    run_driver(state, demo(), "DemoSurvey.RSD");
}
void BM_DriverLongSurvey(benchmark::State& state) {
    run_driver(state, long_survey(), "long_survey.RSD");
}

BENCHMARK(BM_DriverDemoSurvey)
    ->ArgName("single")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_DriverLongSurvey)
    ->ArgName("single")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
