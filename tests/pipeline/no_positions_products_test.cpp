#include "fixtures/xtf_builder.hpp"
#include "model/file_io.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"
#include "readers/xtf_parser.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// A recording whose navigation is in projected metres has no latitude and longitude: nothing of
// it may be placed at 0° 0°, and every product that needs positions says why it is missing.
namespace kestrune {
namespace {

namespace fs = std::filesystem;
using test::no_products;
using test::TempFolder;

constexpr const char* kSkip = "Skipped \u2014 the recording has no geographic positions (its "
                              "navigation is in projected metres (NavUnits 0))";

// The value of `var <name> = ...;` in a page data script.
nlohmann::json script_global(const fs::path& file, const std::string& name) {
    const Result<std::string> text = read_file_text(file);
    EXPECT_TRUE(text) << file;
    const std::string head = "var " + name + " = ";
    const std::size_t at = text.value_or("").find(head);
    EXPECT_NE(at, std::string::npos) << file;
    if (at == std::string::npos) {
        return nullptr;
    }
    const std::size_t start = at + head.size();
    return nlohmann::json::parse(text->substr(start, text->find(";\n", start) - start));
}

TEST(NoPositions, ProjectedNavigationGetsNoProductAtZeroZero) {
    const SonarLog log = read_xtf_bytes(fixtures::xtf_survey_file({.nav_units = 0}));
    ASSERT_FALSE(log.pings.empty());
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.waterfall = options.mosaic = options.kml = options.kmz = options.mbtiles = true;
    options.arcgis = options.web_viewer = options.report_page = true;
    options.stitch_layout_id = "auto";
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("projected.xtf", log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const std::map<std::string, std::string> details = test::listed_details(outputs->artifacts);
    const fs::path folder = outputs->output_dir;

    for (const char* name : {"mosaic_geographic.png", "sonar.mbtiles", "track.kml", "track.kmz",
                             "arcgis_layer.json"}) {
        ASSERT_TRUE(details.contains(name)) << name;
        EXPECT_EQ(details.at(name), kSkip) << name;
    }
    // What needs no position is still there.
    for (const char* name : {"waterfall_ch0.png", "mosaic_combined.png"}) {
        ASSERT_TRUE(details.contains(name)) << name;
        EXPECT_FALSE(details.at(name).starts_with("Skipped")) << name << ": " << details.at(name);
    }

    // The viewer says so instead of drawing a world map with zeros in its panel.
    ASSERT_TRUE(details.contains("viewer"));
    EXPECT_EQ(details.at("viewer"), "Survey viewer (offline-capable) \u00b7 survey figures, no "
                                    "map: the recording has no geographic positions (its "
                                    "navigation is in projected metres (NavUnits 0))");
    const nlohmann::json meta = script_global(folder / "viewer" / "data.js", "SURVEY_META");
    EXPECT_EQ(meta["noPositions"], "its navigation is in projected metres (NavUnits 0)");
    EXPECT_TRUE(meta["distanceM"].is_null()) << meta;
    EXPECT_TRUE(meta["speedMeanMs"].is_null()) << meta;

    // So does the report, with no start or end at 0, 0.
    const nlohmann::json survey =
        script_global(folder / "report" / "report-data.js", "REPORT")["survey"];
    EXPECT_EQ(survey["no_positions"], "its navigation is in projected metres (NavUnits 0)");
    EXPECT_TRUE(survey["start"].is_null()) << survey;
    EXPECT_TRUE(survey["bounds"].is_null()) << survey;
}

// The same survey with latitude and longitude is placed as before: the skip is for the
// recording without positions only.
TEST(NoPositions, GeographicNavigationIsPlaced) {
    const SonarLog log = read_xtf_bytes(fixtures::xtf_survey_file({.nav_units = 3}));
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.kml = options.arcgis = options.web_viewer = true;
    options.stitch_layout_id = "auto";
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("geographic.xtf", log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const std::map<std::string, std::string> details = test::listed_details(outputs->artifacts);
    for (const char* name : {"track.kml", "arcgis_layer.json", "viewer"}) {
        ASSERT_TRUE(details.contains(name)) << name;
        EXPECT_FALSE(details.at(name).starts_with("Skipped")) << name << ": " << details.at(name);
        EXPECT_EQ(details.at(name).find("no geographic positions"), std::string::npos) << name;
    }
    const nlohmann::json meta =
        script_global(fs::path(outputs->output_dir) / "viewer" / "data.js", "SURVEY_META");
    EXPECT_FALSE(meta.contains("noPositions")) << meta;
    EXPECT_GT(meta["distanceM"].get<double>(), 100.0) << meta;
}

} // namespace
} // namespace kestrune
