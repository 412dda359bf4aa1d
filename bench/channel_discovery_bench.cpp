// Channel discovery and the layout proposal on a long generated recording: two side-scan
// wings of 1,000 samples, a downscan and a depth channel, 50,000 pings each.
#include "fixtures/sonar_log_builder.hpp"
#include "channels/channel_discovery.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace kestrune;

// Builds one four-channel log on first use and lets both benchmarks read it, so generation is
// never timed. Discovery is measured on the log alone; the layout proposal also needs a discovery
// result, which its benchmark prepares before the loop.
const SonarLog& recording() {
    static const SonarLog log = [] {
        fixtures::SonarLogBuilder builder;
        // Each call adds one complete series of 50,000 pings, so the four calls below give 200,000
        // pings in the log, the number the discovery benchmark counts as items per iteration.
        const auto add = [&](std::uint32_t id, fixtures::SampleShape shape) {
            fixtures::PingSeries s;
            s.channel_id = id;
            s.count = 50'000;
            s.shape = std::move(shape);
            s.heading_deg = 90.0F;
            builder.add(std::move(s));
        };
        add(4, fixtures::side_scan_shape(1000, 60));
        add(5, fixtures::side_scan_shape(1000, 60));
        add(6, fixtures::downscan_shape(400));
        add(7, fixtures::fixed_shape({1, 2, 3, 4}));
        return builder.build();
    }();
    return log;
}

void BM_DiscoverChannels(benchmark::State& state) {
    const SonarLog& log = recording();
    for (auto _ : state) {
        benchmark::DoNotOptimize(discover_channels(log));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(log.pings.size()));
}
BENCHMARK(BM_DiscoverChannels)->Unit(benchmark::kMillisecond);

void BM_ProposeStitchLayouts(benchmark::State& state) {
    const SonarLog& log = recording();
    // Computed once outside the loop, so the figure covers only the proposal and not the discovery
    // it depends on.
    const ChannelDiscovery discovery = discover_channels(log);
    for (auto _ : state) {
        benchmark::DoNotOptimize(propose_stitch_layouts(log, discovery));
    }
}
BENCHMARK(BM_ProposeStitchLayouts)->Unit(benchmark::kMillisecond);

} // namespace
