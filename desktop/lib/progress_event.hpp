#pragma once

#include "model/error.hpp"
#include "pipeline/outputs/records.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// The run's progress as the page sees it: one "pipeline-progress" event per report.
namespace kestrune::desktop {

inline constexpr std::string_view kPipelineProgressEvent = "pipeline-progress";

// Sends a named event with a JSON payload to every page of the program. Emitting only queues
// the event; it may fail (no page loaded, shell closing).
class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    virtual Status emit(std::string_view event, std::string payload_json) = 0;
};

// {"step":…,"pct":…}: the text and the percent exactly as reported.
std::string pipeline_progress_payload(std::string_view step, std::uint8_t pct);

// Emits one progress event; any failure is dropped so the run never notices.
void emit_pipeline_progress(EventEmitter& emitter, std::string_view step, std::uint8_t pct);

// The sink handed to one processing run.
class PipelineProgressSink final : public ProgressSink {
  public:
    explicit PipelineProgressSink(EventEmitter& emitter) : emitter_(emitter) {}
    void report(std::string_view text, std::uint8_t percent) override {
        emit_pipeline_progress(emitter_, text, percent);
    }

  private:
    EventEmitter& emitter_;
};

} // namespace kestrune::desktop
