/*
 * Checks where prepare_run applies the range flattening and detail strengths: on a copy of the
 * recording, after range normalisation if that took place. The expected copy is built by calling
 * the two tuning functions directly and is compared with the tuned one as a whole. The tests also
 * check which copy working() hands to later steps.
 */
#include "fixtures/sidescan_builder.hpp"
#include "imaging/ping_tuning.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/run_support.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::no_products;

PreparedRun prepare(const SonarLog& log, float range_flatten, float detail) {
    PipelineOptions options = no_products("/unused");
    options.tuning.range_flatten = range_flatten;
    options.tuning.detail = detail;
    return prepare_run("survey.xtf", log, options);
}

TEST(PrepareRun, PingTuningMakesATunedCopyOfTheNormalisedRecording) {
    struct Case {
        float range_flatten;
        float detail;
        float applied_flatten;
        float applied_detail;
    };
    // Strengths are limited to 0 to 1 and NaN counts as 0, so the third row asks for NaN and 3 but
    // gets 0 and 1.
    const Case cases[] = {
        {1.0F, 0.0F, 1.0F, 0.0F},
        {0.0F, 0.5F, 0.0F, 0.5F}, // detail alone: flattening runs too, at strength 0
        {std::nanf(""), 3.0F, 0.0F, 1.0F},
        {0.4F, 0.2F, 0.4F, 0.2F},
    };
    // A far range at a third of the level, for the flattening to even out.
    SonarLog log = fixtures::generated_sidescan_log(400);
    for (SonarPing& ping : log.pings) {
        for (std::size_t i = 1000; i < ping.samples.size(); ++i) {
            ping.samples[i] = static_cast<std::uint16_t>(ping.samples[i] / 3);
        }
    }
    for (const Case& c : cases) {
        const PreparedRun run = prepare(log, c.range_flatten, c.detail);
        ASSERT_TRUE(run.normalised.has_value());
        ASSERT_TRUE(run.tuned.has_value());
        EXPECT_EQ(&run.working(), &*run.tuned);
        // Flattening comes before detail here, as it must in the run for the copies to be equal.
        SonarLog expected = *run.normalised;
        apply_range_flatten(expected, c.applied_flatten);
        apply_detail(expected, c.applied_detail);
        EXPECT_EQ(*run.tuned, expected) << c.range_flatten << " " << c.detail;
        // Without this check, tuning that changed nothing on both sides would pass too.
        EXPECT_NE(*run.tuned, *run.normalised) << c.range_flatten << " " << c.detail;
    }
}

TEST(PrepareRun, NoPingTuningAtZeroAndACopyOfTheCallersRecordingWithoutRanges) {
    const SonarLog log = fixtures::generated_sidescan_log(100);
    // A detail of -2 is limited to 0, so both strengths are zero, no tuned copy is made and
    // working() falls back to the normalised one.
    const PreparedRun untouched = prepare(log, 0.0F, -2.0F);
    EXPECT_FALSE(untouched.tuned.has_value());
    ASSERT_TRUE(untouched.normalised.has_value());
    EXPECT_EQ(&untouched.working(), &*untouched.normalised);

    SonarLog unranged = log;
    // Without ranges there is no normalised copy, so the tuned copy has to be made straight from
    // the caller's recording, which must stay as it was.
    for (SonarPing& ping : unranged.pings) {
        ping.range_m.reset();
    }
    const SonarLog original = unranged;
    const PreparedRun run = prepare(unranged, 0.0F, 1.0F);
    ASSERT_FALSE(run.normalised.has_value());
    ASSERT_TRUE(run.tuned.has_value());
    SonarLog expected = unranged;
    apply_detail(expected, 1.0F);
    EXPECT_EQ(*run.tuned, expected);
    EXPECT_EQ(unranged, original) << "the caller's recording is never changed";
}

} // namespace
} // namespace kestrune
