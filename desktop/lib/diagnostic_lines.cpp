/*
 * Gathers diagnostic lines from several threads into one shared batch and emits them to the page
 * as a single event. The window sink passes each line to add, which asks for a delivery when none
 * is pending; deliver then empties the batch and emits outside the lock.
 */
#include "desktop/lib/diagnostic_lines.hpp"

#include "model/json_writer.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace kestrune::desktop {

std::string diagnostic_lines_payload(std::span<const std::string> lines, std::uint64_t dropped) {
    JsonWriter out;
    out.begin_object();
    out.key("lines").begin_array();
    for (const std::string& line : lines) {
        out.string(line);
    }
    out.end_array();
    out.key("dropped").integer(dropped);
    out.end_object();
    return out.take();
}

// The mutex guards lines, dropped and scheduled. The emitter is only referenced, so it must
// outlive the last scheduled delivery.
struct DiagnosticForwarder::Batch {
    Batch(EventEmitter& emitter, Schedule schedule)
        : emitter(emitter), schedule(std::move(schedule)) {}

    EventEmitter& emitter;
    Schedule schedule;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::uint64_t dropped = 0;
    bool scheduled = false;
};

DiagnosticForwarder::DiagnosticForwarder(EventEmitter& emitter, Schedule schedule)
    : batch_(std::make_shared<Batch>(emitter, std::move(schedule))) {}

void DiagnosticForwarder::add(std::string_view line) {
    bool first = false;
    {
        const std::scoped_lock lock(batch_->mutex);
        // With 2003 lines before a delivery, 2000 are kept and dropped is 3.
        if (batch_->lines.size() < kMaxPendingDiagnosticLines) {
            batch_->lines.emplace_back(line);
        } else {
            ++batch_->dropped;
        }
        first = !std::exchange(batch_->scheduled, true);
    }
    // Called after the lock is released: a schedule that runs its work at once enters deliver,
    // which takes the same mutex.
    if (first) {
        // The work keeps the batch alive however late it runs.
        batch_->schedule([forwarder = *this]() mutable { forwarder.deliver(); });
    }
}

void DiagnosticForwarder::deliver() {
    std::vector<std::string> lines;
    std::uint64_t dropped = 0;
    {
        const std::scoped_lock lock(batch_->mutex);
        lines.swap(batch_->lines);
        dropped = std::exchange(batch_->dropped, 0);
        // Cleared under the lock that empties the batch, so the next line asks for a new delivery.
        batch_->scheduled = false;
    }
    if (lines.empty() && dropped == 0) {
        return;
    }
    try {
        (void)batch_->emitter.emit(kDiagnosticLinesEvent, diagnostic_lines_payload(lines, dropped));
    } catch (...) {
        // A page that cannot take the lines loses them; the console still has its copy.
    }
}

WindowDiagnosticSink::WindowDiagnosticSink(DiagnosticForwarder forwarder)
    : previous_(set_diagnostic_sink([forwarder](std::string_view line) mutable {
          write_note_to_standard_error(line);
          forwarder.add(line);
      })) {}

// Nested sinks must end in reverse order, or an older one is put back too early.
WindowDiagnosticSink::~WindowDiagnosticSink() {
    set_diagnostic_sink(std::move(previous_));
}

} // namespace kestrune::desktop
