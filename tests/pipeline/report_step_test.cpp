/*
 * Runs the output pipeline on a synthetic survey into a temporary folder and checks the survey
 * report it leaves there. The artifact list shows the order of the steps, with the report last,
 * and the data script beside the page shows what the earlier steps handed to it.
 */
#include "fixtures/mosaic_survey_builder.hpp"
#include "model/file_io.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

using test::no_products;
using test::TempFolder;
namespace fs = std::filesystem;

// The data is a script, not plain JSON, so the assignment in front and the last two characters are
// cut off before parsing. Only the length of head is used here, and it has to match what the
// writer puts in front, or parsing starts at the wrong place.
nlohmann::json report_json(const fs::path& folder) {
    const Result<std::string> script = read_file_text(folder / "report" / "report-data.js");
    EXPECT_TRUE(script);
    const std::string head = "/* Written by Kestrune */\nvar REPORT = ";
    return nlohmann::json::parse(script->substr(head.size(), script->size() - head.size() - 2));
}

TEST(SurveyReportStep, LastLineOfTheRunWithEveryEarlierProductListed) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.waterfall = true;
    options.mosaic = true;
    options.kml = true;
    options.report_page = true;
    options.stitch_layout_id = "auto";
    fixtures::MosaicSurveySpec spec;
    spec.positions = 150;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("line.jsf", fixtures::mosaic_survey_log(spec), options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const fs::path folder = outputs->output_dir;
    ASSERT_FALSE(outputs->artifacts.empty());
    const OutputArtifact& last = outputs->artifacts.back();
    EXPECT_EQ(last.kind, "report");
    EXPECT_EQ(last.path, (folder / "report" / "index.html").string());
    EXPECT_EQ(last.details, "Survey report page · metrics, map with chart underlays, 0 detection "
                            "highlights, all outputs");
    EXPECT_TRUE(fs::is_regular_file(last.path));

    const nlohmann::json report = report_json(folder);
    // The geographic block's placement reaches the report, and each waterfall gets a ping set.
    ASSERT_TRUE(report["geo"].is_object());
    // Paths are relative to the page, which sits in report/, so products in the run's folder start
    // with "../".
    EXPECT_EQ(report["geo"]["image"], "../mosaic_geographic.png");
    EXPECT_EQ(report["pingsets"].size(), 2U);
    EXPECT_EQ(report["survey"]["pings_per_side"].size(), 2U);
    EXPECT_EQ(report["survey"]["pings_per_side"][0][0], "port");
    EXPECT_EQ(report["links"]["kml"], "../track.kml");
    // The notice travels only when the run asked for more than keeping the water column.
    ASSERT_TRUE(outputs->water_column);
    EXPECT_EQ(report["meta"].contains("water_column"),
              outputs->water_column->requested != WaterColumn::keep);
    EXPECT_TRUE(report["detection_counts"].is_null());
    // Every file written before the report is listed.
    for (std::size_t i = 0; i + 1 < outputs->artifacts.size(); ++i) {
        const fs::path path = outputs->artifacts[i].path;
        if (!fs::exists(path)) {
            continue; // a skip or error line
        }
        bool listed = false;
        for (const auto& file : report["files"]) {
            listed = listed || file["name"] == path.filename().string();
        }
        EXPECT_TRUE(listed) << path;
    }
}

} // namespace
} // namespace kestrune
