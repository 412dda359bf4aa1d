#include "app/app_api/demo_survey.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using test::no_products;
using test::RecordingSink;
using test::TempFolder;

const SonarLog& demo() {
    static const SonarLog log = synthesize_demo_survey(3, false);
    return log;
}

TEST(RunOutputPipeline, DemoSurveyWaterfallAndMosaic) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.waterfall = true;
    options.mosaic = true;
    RecordingSink sink;
    const auto start = std::chrono::steady_clock::now();
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("DemoSurvey.RSD", demo(), options, &sink);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    std::cerr << "demo run " << seconds.count() << " s\n";
    for (const auto& a : outputs->artifacts) {
        std::cerr << a.kind << " | " << a.path << " | " << a.details << "\n";
    }
    for (const auto& [t, p] : sink.reports) {
        std::cerr << t << " " << p << "\n";
    }
}

} // namespace
} // namespace kestrune
