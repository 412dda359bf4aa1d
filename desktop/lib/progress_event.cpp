/*
 * Turns one progress report into JSON and hands it to the emitter. A failed status is discarded,
 * and the payload is built inside the try so that its exceptions are dropped as well.
 */
#include "desktop/lib/progress_event.hpp"

#include "model/json_writer.hpp"

namespace kestrune::desktop {

std::string pipeline_progress_payload(std::string_view step, std::uint8_t pct) {
    JsonWriter out;
    out.begin_object();
    out.key("step").string(step);
    out.key("pct").integer(pct);
    out.end_object();
    return out.take();
}

void emit_pipeline_progress(EventEmitter& emitter, std::string_view step, std::uint8_t pct) {
    try {
        (void)emitter.emit(kPipelineProgressEvent, pipeline_progress_payload(step, pct));
    } catch (...) {
        // A lost progress event must never stop the run.
    }
}

} // namespace kestrune::desktop
