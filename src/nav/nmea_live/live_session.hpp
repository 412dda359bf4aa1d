#pragma once

#include "nav/nmea_live/live_config.hpp"
#include "nav/nmea_live/live_consumer.hpp"
#include "nav/nmea_live/live_state.hpp"
#include "nav/nmea_live/live_status.hpp"
#include "nav/nmea_live/serial_port.hpp"
#include "nav/nmea_live/session_file.hpp"
#include "nav/nmea_live/source_readers.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Starting and stopping a live session: one reader thread per source and one consumer thread,
// joined by the live channel.
namespace kestrune {

struct LiveSession {
    std::vector<std::thread> reader_threads; // in source order
    std::vector<LiveSourceEntry> sources;
    std::filesystem::path path; // the session file
    LiveInstant started_at;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SharedLiveState> state = std::make_shared<SharedLiveState>();
    std::shared_ptr<SessionCounters> counters = std::make_shared<SessionCounters>();
    std::shared_ptr<std::atomic<bool>> consumer_running = std::make_shared<std::atomic<bool>>(true);
    std::thread consumer_thread;
    std::uint64_t free_space_floor = 0;

    LiveSession() = default;
    LiveSession(const LiveSession&) = delete;
    LiveSession& operator=(const LiveSession&) = delete;
    // Stops the session first.
    ~LiveSession();
};

using SourceReaderFactory = std::function<std::unique_ptr<LiveSourceReader>(const SourceSpec&)>;

// The reader of the source's kind.
std::unique_ptr<LiveSourceReader> source_reader_for(const SourceSpec& source);

// Validates the request, opens the session file and starts the threads; the error is the text
// shown to the user. A start none of whose sources can be opened, or whose folder lies on a
// disk with less free space than the limits' floor, is refused with the reasons and leaves no
// file. Readers come from `make_reader` (tests give fake sources).
Result<std::unique_ptr<LiveSession>>
start_live_session(const LiveConfig& config,
                   const SourceReaderFactory& make_reader = source_reader_for,
                   LiveLimits limits = {});

// True once the session has stopped by itself (its session file could not be written) or been
// told to stop.
bool live_session_ended(const LiveSession& session);

// Raises the stop flag and waits for every thread; a second call returns at once.
void stop_live_session(LiveSession& session);

LiveStatus build_live_status(const LiveSession& session);

// "nmea-" and the label cut to the 15 bytes a thread name may have, at a character boundary.
std::string live_thread_name(std::string_view name);

} // namespace kestrune
