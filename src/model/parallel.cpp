#include "model/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <sys/mman.h>
#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <unistd.h>

namespace kestrune {
namespace {

std::mutex pool_mutex;
std::atomic<bool> pool_in_use{false};
bool pool_sized = false;
std::unique_ptr<tbb::global_control> pool_control;

} // namespace

namespace detail {
void note_pool_in_use() {
    pool_in_use.store(true, std::memory_order_relaxed);
}
} // namespace detail

bool configure_worker_pool_once(std::size_t threads) {
    std::lock_guard lock(pool_mutex);
    if (pool_sized || pool_in_use.load()) {
        return false;
    }
    pool_sized = true;
    pool_control = std::make_unique<tbb::global_control>(
        tbb::global_control::max_allowed_parallelism, threads < 1 ? 1 : threads);
    return true;
}

std::size_t worker_pool_threads() {
    // Inside a smaller arena (a one-thread run) the arena is the limit.
    const std::size_t allowed =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    const auto arena =
        static_cast<std::size_t>(std::max(tbb::this_task_arena::max_concurrency(), 1));
    return std::min(allowed, arena);
}

void prefault_for_writing(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || data == nullptr) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // Only whole pages inside the range: the partial ones at its ends may be shared with
    // other storage, and fault in when written.
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    if (last <= first) {
        return;
    }
    constexpr std::size_t kPagesPerTask = 256;
    parallel_for_blocks((last - first) / page, kPagesPerTask,
                        [&](std::size_t begin, std::size_t end) {
                            ::madvise(reinterpret_cast<void*>(first + begin * page),
                                      (end - begin) * page, MADV_POPULATE_WRITE);
                        });
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace kestrune
