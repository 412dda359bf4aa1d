#pragma once

#include "model/error.hpp"

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

// Threads for the long commands: one thread per job, no limit of our own. Finished threads are
// joined when the next job starts and when the pool is destroyed.
namespace kestrune::desktop {

class BlockingPool {
  public:
    BlockingPool() = default;
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;
    ~BlockingPool();

    // Fails only when no thread can be started; the job then never runs.
    Status spawn(std::function<void()> job);

    // Jobs started and not yet finished.
    std::size_t running() const;

    // Waits for every job.
    void join_all();

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap_finished_locked();

    mutable std::mutex mutex_;
    std::list<Worker> workers_;
};

} // namespace kestrune::desktop
