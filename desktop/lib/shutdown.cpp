/*
 * Stops a live session only when both operations are set and the status reports one running.
 */
#include "desktop/lib/shutdown.hpp"

namespace kestrune::desktop {

bool stop_live_session_for_close(const CommandOperations& operations) {
    if (!operations.live_status || !operations.live_stop) {
        return false;
    }
    const std::optional<LiveStatus> status = operations.live_status();
    if (!status || !status->running) {
        return false;
    }
    // A failed stop also gives false.
    return operations.live_stop().has_value();
}

} // namespace kestrune::desktop
