/*
 * Starts, reports, stops and processes the one live session held in LiveSlots. A session leaves
 * the running slot through retire_session, which puts its final status in the last slot. Status
 * requests look in the running slot first and then in the last one, and processing uses the
 * session file named by that status. Starting and stopping a session happen without a slot lock
 * held.
 */
#include "app/app_api/live_session.hpp"

#include "nmea_products/nmea_products.hpp"
#include "pipeline/product_families.hpp"

#include <filesystem>

namespace kestrune {
namespace {

constexpr std::string_view kAlreadyRunning = "A live session is already running. Stop it first.";

// Stops the session (no slot lock held), keeps its final status as the last one and answers it.
LiveStatus retire_session(std::unique_ptr<LiveSession> session, LiveSlots& slots) {
    stop_live_session(*session);
    // Taken after the stop, so it holds the final figures, and before the reset, while the session
    // still exists.
    LiveStatus status = build_live_status(*session);
    status.running = false;
    session.reset();
    const std::lock_guard lock(slots.last_mutex);
    slots.last = copy_live_status(status);
    return status;
}

} // namespace

LiveSlots& live_slots() {
    static LiveSlots slots;
    return slots;
}

Result<LiveStatus> api_live_start(const LiveConfig& config, LiveSlots& slots) {
    std::unique_ptr<LiveSession> ended;
    {
        const std::lock_guard lock(slots.live_mutex);
        if (slots.live && !live_session_ended(*slots.live)) {
            return fail(std::string(kAlreadyRunning));
        }
        // A session that stopped by itself is put away as if Stop had been pressed.
        ended = std::move(slots.live);
    }
    if (ended) {
        (void)retire_session(std::move(ended), slots);
    }
    // The session file is created and its header written without the slot's lock; a start
    // that loses the race to another one removes its new file.
    Result<std::unique_ptr<LiveSession>> started =
        start_live_session(config, slots.make_reader, slots.limits);
    if (!started) {
        return fail(std::move(started.error()));
    }
    std::unique_ptr<LiveSession> session = std::move(*started);
    std::unique_lock lock(slots.live_mutex);
    // The slot was unlocked while the session started, so another start may have filled it and it
    // must be tested again.
    if (slots.live) {
        // Released first, so that tearing down the losing session does not hold up other calls.
        lock.unlock();
        // Copied because the session that owns the path is destroyed before the file is removed.
        const std::filesystem::path path = session->path;
        session.reset();
        std::error_code ignored;
        // The error code overload reports a failed removal without throwing, and the caller still
        // gets the refusal.
        std::filesystem::remove(path, ignored);
        return fail(std::string(kAlreadyRunning));
    }
    LiveStatus status = build_live_status(*session);
    {
        // Taken while the running slot is still locked, in the order every nested locking must
        // follow to avoid a deadlock.
        const std::lock_guard last_lock(slots.last_mutex);
        slots.last.reset();
    }
    slots.live = std::move(session);
    return status;
}

std::optional<LiveStatus> api_live_status(LiveSlots& slots) {
    {
        const std::lock_guard lock(slots.live_mutex);
        if (slots.live) {
            return build_live_status(*slots.live);
        }
    }
    const std::lock_guard lock(slots.last_mutex);
    if (!slots.last) {
        return std::nullopt;
    }
    return copy_live_status(*slots.last);
}

Result<LiveStatus> api_live_stop(LiveSlots& slots) {
    std::unique_ptr<LiveSession> session;
    {
        const std::lock_guard lock(slots.live_mutex);
        // Whoever moves the session out owns it alone; a second stop at the same moment finds an
        // empty slot and fails.
        session = std::move(slots.live);
    }
    if (!session) {
        return fail(std::string("No live session is running."));
    }
    return retire_session(std::move(session), slots);
}

Result<PipelineResult> api_live_process(std::string_view unit_system, LiveSlots& slots) {
    // Only the file path is used from the status, so a running session can be processed as well as
    // a stopped one.
    const std::optional<LiveStatus> status = api_live_status(slots);
    if (!status) {
        return fail(std::string("There is no session yet."));
    }
    Result<ProductRun> processed =
        process_session_file(status->session_file, FeedOptions{}, length_unit_of(unit_system));
    if (!processed) {
        return fail("Processing failed: " + processed.error().full_text());
    }
    return pipeline_result_from(std::move(*processed));
}

std::vector<std::string> api_list_serial_ports() {
    return available_serial_ports();
}

} // namespace kestrune
