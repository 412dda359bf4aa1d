#pragma once

#include "desktop/lib/progress_event.hpp"
#include "model/diagnostics.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// The library's notes in the window: the lines a console run shows on standard error reach the
// page's Log tab as "diagnostic-lines" events, and the console still gets its copy.
namespace kestrune::desktop {

inline constexpr std::string_view kDiagnosticLinesEvent = "diagnostic-lines";
// Lines waiting for one delivery; more are counted, not kept, so that a flood of notes cannot
// fill the memory or the page.
inline constexpr std::size_t kMaxPendingDiagnosticLines = 2000;

// {"lines":[...],"dropped":N}
std::string diagnostic_lines_payload(std::span<const std::string> lines, std::uint64_t dropped);

// Gathers lines from any thread and delivers them in batches: the first line of a batch asks
// `schedule` to run the delivery later (the shell runs it on the main thread), and the delivery
// emits every line gathered by then as one event. Copies share one batch.
class DiagnosticForwarder {
  public:
    using Schedule = std::function<void(std::function<void()> work)>;
    DiagnosticForwarder(EventEmitter& emitter, Schedule schedule);

    void add(std::string_view line);
    // Emits what has gathered (the scheduled work; also callable directly).
    void deliver();

  private:
    struct Batch;
    std::shared_ptr<Batch> batch_;
};

// Points the process's diagnostics sink at the forwarder and at standard error while it lives,
// then puts the earlier sink back.
class WindowDiagnosticSink {
  public:
    explicit WindowDiagnosticSink(DiagnosticForwarder forwarder);
    WindowDiagnosticSink(const WindowDiagnosticSink&) = delete;
    WindowDiagnosticSink& operator=(const WindowDiagnosticSink&) = delete;
    ~WindowDiagnosticSink();

  private:
    DiagnosticSink previous_;
};

} // namespace kestrune::desktop
