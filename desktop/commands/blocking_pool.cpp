/*
 * Runs each job on its own thread and pairs that thread with a shared done flag, set once the job
 * has ended. spawn() uses the flags to join finished threads before it adds another, and running()
 * counts the flags still unset. The mutex guards the list, not the jobs.
 */
#include "desktop/commands/blocking_pool.hpp"

#include <atomic>
#include <system_error>

namespace kestrune::desktop {

BlockingPool::~BlockingPool() {
    join_all();
}

// The caller must hold mutex_. A set flag means the job has ended, so the join here waits only for
// the thread's own exit.
void BlockingPool::reap_finished_locked() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

Status BlockingPool::spawn(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    reap_finished_locked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([job = std::move(job), done]() mutable {
            // The job answers its own failures; nothing may escape a thread body.
            try {
                job();
            } catch (...) {
            }
            done->store(true, std::memory_order_release);
        });
        workers_.push_back(Worker{std::move(thread), std::move(done)});
    } catch (const std::system_error& e) {
        return fail(std::string("cannot start a worker thread: ") + e.what());
    }
    return {};
}

std::size_t BlockingPool::running() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Worker& worker : workers_) {
        n += worker.done->load(std::memory_order_acquire) ? 0 : 1;
    }
    return n;
}

void BlockingPool::join_all() {
    // Swapping the list out lets the joins run without the mutex; otherwise a job that calls
    // running() or spawn() would deadlock with this wait.
    std::list<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (Worker& worker : workers) {
        worker.thread.join();
    }
}

} // namespace kestrune::desktop
