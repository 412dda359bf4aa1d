/*
 * Checks the JSON text made for a progress step, and that a sink swallows the failures of its
 * emitter. The emitter below fails in both possible ways, by returning an error and by throwing.
 */
#include "desktop/lib/progress_event.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace kestrune::desktop {
namespace {

TEST(ProgressEvent, PayloadKeepsTextAndPercentAsReported) {
    struct Case {
        std::string step;
        std::uint8_t pct;
        std::string payload;
    };
    // The percentage is not clamped, so 255 stays 255, while quotes and line ends in the step are
    // escaped.
    const std::vector<Case> cases = {
        {"", 0, R"({"step":"","pct":0})"},
        {"Gridding bathymetry...", 60, R"({"step":"Gridding bathymetry...","pct":60})"},
        {"say \"hi\"\n", 255, R"({"step":"say \"hi\"\n","pct":255})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pipeline_progress_payload(c.step, c.pct), c.payload);
    }
}

// An emitter that refuses or throws: the run must not notice.
struct BrokenEmitter final : EventEmitter {
    bool throws = false;
    int attempts = 0;
    Status emit(std::string_view, std::string) override {
        // Counted before the throw, so both ways of failing are counted.
        ++attempts;
        if (throws) {
            throw std::runtime_error("page gone");
        }
        return fail(std::string("no page loaded"));
    }
};

TEST(ProgressEvent, DeliveryFailuresAreDroppedWithoutRetry) {
    for (bool throws : {false, true}) {
        BrokenEmitter emitter;
        emitter.throws = throws;
        PipelineProgressSink sink(emitter);
        EXPECT_NO_THROW(sink.report("Reading multibeam soundings...", 20));
        EXPECT_NO_THROW(sink.report("Gridding bathymetry...", 60));
        // Two reports make two attempts. A retry would raise the count; giving up after the first
        // failure would leave it at 1.
        EXPECT_EQ(emitter.attempts, 2);
    }
}

} // namespace
} // namespace kestrune::desktop
