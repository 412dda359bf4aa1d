#pragma once

#include "desktop/lib/app_config.hpp"
#include "model/error.hpp"

#include <cstddef>
#include <functional>
#include <string_view>

// Start-up of the desktop program: the application context is built on a thread of its own
// with an 8 MiB stack, joined, then the shell runs on the main thread until the window closes.
// Three failures end the process with status 101 after printing their text.
namespace kestrune::desktop {

inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;
inline constexpr int kFatalExitStatus = 101;

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it; 0 when the thread
// ran, else the errno value of the failed creation (the body then never ran).
int run_on_stack(std::size_t stack_bytes, std::function<void()> body);

// The parts of start-up that tests replace.
struct StartupSeams {
    std::function<int(std::size_t, std::function<void()>)> run_on_thread = run_on_stack;
    std::function<Result<AppContext>()> build_context;
    // Runs the event loop until the last window closes.
    std::function<Status(AppContext)> run_shell;
};

// Prints `message` on standard error and ends the process at once with status 101.
[[noreturn]] void fatal_exit(std::string_view message);

// Returns the exit status of a normal end (0); the fatal paths do not return.
int run_desktop_app(StartupSeams seams);

} // namespace kestrune::desktop
