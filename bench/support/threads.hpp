#pragma once

#include "support/bench_support.hpp"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tbb/info.h>
#include <tbb/task_arena.h>

namespace kestrune::bench {

// Runs the work on one thread (benchmark argument 0) or on the whole default pool (1).
template <class Work> void on_threads(const benchmark::State& state, Work&& work) {
    if (state.range(0) == 0) {
        tbb::task_arena single(1);
        single.execute(work);
    } else {
        work();
    }
}

// For benchmarks whose argument is the thread count asked for: 1 is one thread, anything else
// the machine's default concurrency.
inline int threads_of_argument(const benchmark::State& state) {
    return state.range(0) == 1 ? 1 : tbb::info::default_concurrency();
}

inline void label_threads(benchmark::State& state) {
    state.SetLabel(state.range(0) == 0
                       ? "1 thread"
                       : std::to_string(tbb::this_task_arena::max_concurrency()) + " threads");
}

// Labels the thread count, counts `items` an iteration and records the peak memory.
inline void finish(benchmark::State& state, std::size_t items) {
    label_threads(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items));
    state.counters["peak_MiB"] = static_cast<double>(peak_resident_bytes()) / 1048576.0;
}

} // namespace kestrune::bench
