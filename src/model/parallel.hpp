#pragma once

#include <cstddef>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <utility>

// The one process-wide data-parallel pool. Work is cut into fixed blocks that do not depend
// on the number of threads, so results combined in block order are the same for any pool size.
namespace kestrune {

namespace detail {
void note_pool_in_use();
}

// Sizes the pool once for the whole process. Returns false, changing nothing, when the pool
// was already sized or a parallel loop already ran at the default size.
bool configure_worker_pool_once(std::size_t threads);
// Threads the pool uses now.
std::size_t worker_pool_threads();

// Calls body(begin, end) for the blocks [0, block), [block, 2 block), ... of [0, n).
template <class Body> void parallel_for_blocks(std::size_t n, std::size_t block, Body&& body) {
    if (n == 0) {
        return;
    }
    if (block == 0) {
        block = 1;
    }
    detail::note_pool_in_use();
    const std::size_t blocks = (n + block - 1) / block;
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, blocks, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t b = range.begin(); b != range.end(); ++b) {
                const std::size_t begin = b * block;
                const std::size_t end = begin + block < n ? begin + block : n;
                body(begin, end);
            }
        },
        tbb::simple_partitioner());
}

// Calls body(i) for every i in [0, n) on the pool.
template <class Body> void parallel_for_each_index(std::size_t n, Body&& body) {
    parallel_for_blocks(n, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            body(i);
        }
    });
}

// Runs beside() on the pool while the calling thread runs here(); returns when both are done.
// An exception from either is passed on once both have ended.
template <class Here, class Beside> void run_beside(Here&& here, Beside&& beside) {
    detail::note_pool_in_use();
    tbb::task_group group;
    group.run([&] { beside(); });
    try {
        here();
    } catch (...) {
        group.wait();
        throw;
    }
    group.wait();
}

// Runs body() so that, while it waits for its own parallel loops, the calling thread takes no
// other work of the pool. For work that other threads may wait for: the thread making it never
// ends up inside one of the waiting tasks, waiting for itself.
template <class Body> decltype(auto) run_isolated(Body&& body) {
    return tbb::this_task_arena::isolate(std::forward<Body>(body));
}

// Faults in the pages of [data, data + bytes) for writing, in blocks on the pool, before the
// first writes to freshly allocated storage: one thread stopping for the kernel at every new
// page costs more than filling it. The contents stay as they are; where the kernel cannot do
// this, nothing happens and the pages fault in when written.
void prefault_for_writing(void* data, std::size_t bytes);

// Asks for [data, data + bytes) to be backed by 2 MiB pages where it spans more than one of
// them: for large storage filled at once, first touches of small pages cost more than the
// work that fills them. Only a hint; without it the pages are small.
void advise_huge_pages(void* data, std::size_t bytes);

} // namespace kestrune
