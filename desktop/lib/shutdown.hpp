#pragma once

#include "desktop/commands/command_table.hpp"

// What the program does when its window closes: a running live session is stopped, so the
// session file gets its last lines, its flush and its sync before the process ends.
namespace kestrune::desktop {

// True when a running session was stopped.
bool stop_live_session_for_close(const CommandOperations& operations);

} // namespace kestrune::desktop
