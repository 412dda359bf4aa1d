/*
 * Checks the files and artifact lines that detection leaves in a run's folder: detections as JSON,
 * GeoJSON and KML. Two tests drive the whole pipeline over a leg of the demo survey, once with
 * targets to find and once with modes that yield none. The others call the export step through
 * export_one_wreck, which hands it a single made-up target, and vary the surroundings: no
 * positions, or folders standing where files should go. The GeoJSON has no artifact line, so its
 * outcome shows only on disk and in the captured notes.
 */
#include "app/app_api/demo_survey.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/run_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

using test::no_products;
using test::TempFolder;
namespace fs = std::filesystem;

// One leg of the demo survey with its downscan: fish and bait balls in the water column.
const SonarLog& demo_leg() {
    // Built on the first call and kept until the program ends, so the tests share one recording
    // and the pointer that export_one_wreck stores stays valid.
    static const SonarLog log = synthesize_demo_survey(1, true);
    return log;
}

// An unreadable file gives an empty string. The JSON parser throws on that, so a missing file
// fails the test at the parse.
std::string text_of(const fs::path& path) {
    Result<std::string> text = read_file_text(path);
    return text ? *text : std::string();
}

// The step's lines for a run whose detection found one wreck.
std::vector<OutputArtifact> export_one_wreck(const fs::path& folder,
                                             std::optional<std::string> no_positions = {}) {
    PreparedRun run;
    run.recording = &demo_leg();
    run.no_positions_skip = std::move(no_positions);
    // Only the class is set; the target's other fields keep their defaults.
    TargetDetection wreck;
    wreck.classification = "wreck";
    // The values are matched by position, so a change to the field order of DetectionSummary must
    // be carried over here. The list at the end holds the one wreck.
    run.detections = DetectionSummary{10, 1, 0, 0, 0, 1, 0, true, {wreck}};
    RunState state(run, folder, nullptr);
    write_detection_exports_step(state);
    return state.artifacts;
}

TEST(DetectionExportsStep, WritesTheThreeFilesWhenDetectionFoundTargets) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.detection_mode = "standard";
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("DemoSurvey.RSD", demo_leg(), options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const fs::path folder = temp.path() / "DemoSurvey";

    const nlohmann::json json = nlohmann::json::parse(text_of(folder / "detections.json"));
    // How many targets are found is up to the detector, so the test takes the number from the JSON
    // and checks the other outputs against it. The check for more than zero keeps an empty result
    // from passing.
    const std::uint64_t n = json["total_detections"];
    ASSERT_GT(n, 0U);
    EXPECT_EQ(json["total"], demo_leg().pings.size());
    EXPECT_EQ(json["detections"].size(), n);
    // Reads a class count back from the file, so the details line and the JSON must agree.
    const auto count = [&](const char* key) { return std::to_string(json[key].get<int>()); };
    const std::vector<OutputArtifact> expected = {
        written_product(Product::detections, (folder / "detections.json").string(),
                        "EXPERIMENTAL \u00b7 " + std::to_string(n) + " candidate targets (" +
                            count("wreck_count") + " wreck, " + count("structure_count") +
                            " structure, " + count("debris_count") + " debris, " +
                            count("fish_count") + " fish, " + count("baitball_count") +
                            " bait balls)"),
        written_product(Product::detections_kml, (folder / "detections.kml").string(),
                        "EXPERIMENTAL \u00b7 Google Earth target pins by class \u00b7 " +
                            std::to_string(n) + " candidates (load beside track.kmz)"),
    };
    // The whole list is compared, so a line for the GeoJSON would fail the test as surely as a
    // missing one.
    EXPECT_EQ(outputs->artifacts, expected);
    // Pretty with two spaces, no line feed at the end.
    EXPECT_TRUE(text_of(folder / "detections.json").starts_with("{\n  \"total\": "));

    const std::string geojson = text_of(folder / "detections.geojson");
    EXPECT_EQ(nlohmann::json::parse(geojson)["features"].size(), n);
    // Pins the key order and indentation, which the parse above does not notice.
    EXPECT_TRUE(geojson.starts_with("{\n  \"features\": [\n"));
    // Calling back() needs a string that is not empty; the parse has already thrown if it was.
    EXPECT_EQ(geojson.back(), '}');
    EXPECT_TRUE(text_of(folder / "detections.kml").ends_with("</Document>\n</kml>\n"));
}

// Finding nothing is not a failure: the run still succeeds, with an empty artifact list. The empty
// mode and OFF in capitals must leave as little behind as "none".
TEST(DetectionExportsStep, WritesNothingWithoutDetections) {
    // "off" skips detection, "none" runs it in mode 0 and finds nothing.
    for (const char* mode : {"", "OFF", "none"}) {
        // A new folder for each mode, so files left by one could not be blamed on the next.
        TempFolder temp;
        PipelineOptions options = no_products(temp.path());
        options.detection_mode = mode;
        const Result<PipelineOutputs> outputs =
            run_output_pipeline("DemoSurvey.RSD", demo_leg(), options, nullptr);
        ASSERT_TRUE(outputs) << mode;
        EXPECT_TRUE(outputs->artifacts.empty()) << mode;
        const fs::path folder = temp.path() / "DemoSurvey";
        for (const char* name : {"detections.json", "detections.geojson", "detections.kml"}) {
            EXPECT_FALSE(fs::exists(folder / name)) << mode << " " << name;
        }
    }
}

// Without positions the targets stay in detections.json; no pin goes to 0, 0.
TEST(DetectionExportsStep, NoMapLayersWithoutPositions) {
    TempFolder temp;
    const std::string skip = "Skipped \u2014 the recording has no geographic positions (x)";
    const std::vector<OutputArtifact> artifacts = export_one_wreck(temp.path(), skip);
    ASSERT_EQ(artifacts.size(), 2U);
    EXPECT_EQ(artifacts[0].kind, "detections");
    EXPECT_TRUE(fs::exists(temp.path() / "detections.json"));
    // The run's reason must appear unchanged as the details of the KML line. The GeoJSON is left
    // out as well, but without a line, hence two artifacts and not three.
    EXPECT_EQ(artifacts[1], skipped_product(Product::detections_kml,
                                            (temp.path() / "detections.kml").string(), skip));
    EXPECT_FALSE(fs::exists(temp.path() / "detections.kml"));
    EXPECT_FALSE(fs::exists(temp.path() / "detections.geojson"));
}

// A folder that bears the file's name makes the write fail even for root, whom folder permissions
// would not stop.
TEST(DetectionExportsStep, RecordsAFailedJsonAndNotesAFailedKml) {
    TempFolder temp;
    // Folders in the way of detections.json and detections.kml.
    fs::create_directories(temp.path() / "detections.json");
    fs::create_directories(temp.path() / "detections.kml");
    const DiagnosticCapture notes;
    const std::vector<OutputArtifact> artifacts = export_one_wreck(temp.path());

    // The two failures are treated differently: the JSON keeps its line with an error in it, while
    // the KML gets no line at all.
    ASSERT_EQ(artifacts.size(), 1U);
    const OutputArtifact& line = artifacts[0];
    EXPECT_EQ(line.kind, "detections");
    EXPECT_EQ(line.path, (temp.path() / "detections.json").string());
    // The failure's own text only, without the path as context.
    EXPECT_TRUE(line.details.starts_with("ERROR: ")) << line.details;
    EXPECT_EQ(line.details.find("detections.json"), std::string::npos) << line.details;
    // The bare prefix would satisfy both checks above, so this one demands that a reason follows
    // it.
    EXPECT_GT(line.details.size(), std::string("ERROR: ").size());
    // The GeoJSON is written whatever became of the JSON; the KML, which has no line of its
    // own, leaves a note.
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "detections.geojson"));
    EXPECT_TRUE(notes.contains("[detection] detections.kml not written: ")) << notes.text();
    EXPECT_FALSE(notes.contains("detections.geojson")) << notes.text();
}

// A GeoJSON that cannot be written neither stops the other two files nor alters their lines; the
// note is the only trace of it.
TEST(DetectionExportsStep, NotesAFailedGeoJson) {
    TempFolder temp;
    fs::create_directories(temp.path() / "detections.geojson");
    const DiagnosticCapture notes;
    const std::vector<OutputArtifact> artifacts = export_one_wreck(temp.path());
    EXPECT_EQ(artifacts.size(), 2U) << "the JSON and the KML lines";
    EXPECT_TRUE(notes.contains("[detection] detections.geojson not written: ")) << notes.text();
}

} // namespace
} // namespace kestrune
