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

namespace {

// The whole pages inside [data, data + bytes), as the address of the first and the page size;
// none (0 pages) when the range holds no whole page. The partial pages at the ends may be
// shared with other storage, so advice about the range leaves them alone.
struct WholePages {
    std::uintptr_t first = 0;
    std::uintptr_t count = 0;
    std::uintptr_t page = 0;
};

WholePages whole_pages(void* data, std::size_t bytes) {
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (page_size <= 0 || data == nullptr) {
        return {};
    }
    const auto page = static_cast<std::uintptr_t>(page_size);
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t last = (start + bytes) / page * page;
    return last <= first ? WholePages{} : WholePages{first, (last - first) / page, page};
}

} // namespace

void prefault_for_writing(void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const WholePages pages = whole_pages(data, bytes);
    constexpr std::size_t kPagesPerTask = 256;
    parallel_for_blocks(pages.count, kPagesPerTask, [&](std::size_t begin, std::size_t end) {
        ::madvise(reinterpret_cast<void*>(pages.first + begin * pages.page),
                  (end - begin) * pages.page, MADV_POPULATE_WRITE);
    });
#else
    (void)data;
    (void)bytes;
#endif
}

void advise_huge_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = 2U << 20;
    const WholePages pages = whole_pages(data, bytes);
    if (pages.count * pages.page > kHugePage) {
        ::madvise(reinterpret_cast<void*>(pages.first), pages.count * pages.page, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace kestrune
