#pragma once

#include "model/error.hpp"
#include "nav/nmea_live/live_session.hpp"
#include "pipeline/outputs/records.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The one live session of the process as the page sees it: the running session and the final
// status of the last stopped one, each in its own slot behind its own mutex. When both are
// needed, the running slot is locked first.
namespace kestrune {

struct LiveSlots {
    std::mutex live_mutex;
    std::unique_ptr<LiveSession> live; // LIVE_SESSION
    std::mutex last_mutex;
    std::optional<LiveStatus> last; // LAST_LIVE_SESSION
    // Makes the readers of a started session (tests give fake sources).
    SourceReaderFactory make_reader = source_reader_for;
    // What a session may write (tests give a small disk).
    LiveLimits limits;
};

// The process-wide slots.
LiveSlots& live_slots();

Result<LiveStatus> api_live_start(const LiveConfig& config, LiveSlots& slots = live_slots());
std::optional<LiveStatus> api_live_status(LiveSlots& slots = live_slots());
Result<LiveStatus> api_live_stop(LiveSlots& slots = live_slots());
Result<PipelineResult> api_live_process(std::string_view unit_system,
                                        LiveSlots& slots = live_slots());
std::vector<std::string> api_list_serial_ports();

} // namespace kestrune
