/*
 * Checks the Vireon alignment report with its contact sheet and the ArcGIS layer, first step by
 * step and then through the driver. StepRun prepares a run and lets a test choose the output
 * folder and side-scan pair before it calls run_vireon_step or write_arcgis_step; both leave their
 * outcome as artifact lines in the RunState. A Vireon success gives two lines, a skip or failure
 * one. In the driver the two steps run in parallel, so the order of their lines is fixed but that
 * of their reports is not.
 */
#include "export/arcgis.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "fixtures/vireon_builder.hpp"
#include "model/file_io.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/run_support.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::PingSeries;
using fixtures::SonarLogBuilder;
using test::no_products;
using test::TempFolder;
namespace fs = std::filesystem;

constexpr std::string_view kContactSheetDetails =
    "Vireon contact sheet \u00b7 tile pairs, green = verified, amber = unverified, red = failed";
constexpr std::string_view kArcGisDetails =
    "ArcGIS EsriJSON FeatureCollection with all ping attributes";

// Two textured channels: 3 with more pings than 7.
SonarLog two_channel_log() {
    // Both channels have 128 samples per ping, so either could be checked; the 120 pings against
    // 100 are what make channel 3 the busiest.
    return SonarLogBuilder()
        .add(PingSeries{.channel_id = 3, .count = 120, .shape = fixtures::seabed_shape(7, 128)})
        .add(PingSeries{.channel_id = 7, .count = 100, .shape = fixtures::seabed_shape(8, 128)})
        .build();
}

// Two tiles keep the alignment small, as the tests look at the choice of channel and the lines
// rather than at the score.
PipelineOptions vireon_options(const fs::path& folder) {
    PipelineOptions options = no_products(folder);
    options.vireon = true;
    options.vireon_tiles = 2;
    return options;
}

// One step run on a prepared run, outside the driver, so that the test picks the folder and
// the side-scan pair.
class StepRun {
  public:
    StepRun(const SonarLog& log, const PipelineOptions& options, fs::path folder)
        : run_(prepare_run("survey.rsd", log, options)), state_(run_, std::move(folder), nullptr) {}
    // Handed out for changes: tests set the layout pair here before they run a step and read the
    // artifacts here afterwards.
    RunState& state() { return state_; }

  private:
    // Must stay declared before state_, whose constructor takes it.
    PreparedRun run_;
    RunState state_;
};

TEST(VireonStep, ChecksThePortChannelElseTheStarboardElseTheBusiest) {
    struct Case {
        const char* what;
        SidescanPair pair;
        std::uint32_t channel;
    };
    // The pair is given as port, then starboard. In the last case port channel 9 is not in the
    // recording, and the choice goes straight to the busiest channel 3, not to starboard channel
    // 7.
    const Case cases[] = {
        {"no pair: the busiest channel", {}, 3},
        {"the port channel", {7, 3}, 7},
        {"the starboard channel of a single wing", {std::nullopt, 7}, 7},
        {"a port channel without samples gives way", {9, 7}, 3},
    };
    const SonarLog log = two_channel_log();
    TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder per case, named by its text, so that a report left by one case cannot satisfy
        // the next.
        const fs::path folder = temp.path() / c.what;
        fs::create_directories(folder);
        StepRun step(log, vireon_options(temp.path()), folder);
        // The pair has to be set before the step runs, because the step picks its channel from it.
        step.state().layout.pair = c.pair;
        run_vireon_step(step.state());

        const std::vector<OutputArtifact>& lines = step.state().artifacts;
        ASSERT_EQ(lines.size(), 2U);
        const Result<std::string> json = read_file_text(folder / "vireon.json");
        ASSERT_TRUE(json);
        const nlohmann::json report = nlohmann::json::parse(*json);
        EXPECT_EQ(report["channel"], c.channel);
        // The line is rebuilt from the numbers in the JSON report, so the test ties the two
        // together without fixing a score that a change in the alignment would move. The average
        // is rounded to a whole number of features.
        const std::string details = fmt::format(
            "Vireon ch{} \u00b7 score {}/100 \u00b7 {}/{} tile pairs verified (known {}-ping "
            "shift {}) \u00b7 avg {:.0f} features",
            c.channel, report["score"].get<int>(), report["verifiedPairs"].get<int>(),
            report["pairs"].size(), report["tileStep"].get<int>(),
            report["verifiedPairs"].get<int>() > 0 ? "recovered" : "not recovered",
            report["avgFeatures"].get<double>());
        // The report comes first and the contact sheet second, both under the same product.
        EXPECT_EQ(lines[0],
                  written_product(Product::vireon, (folder / "vireon.json").string(), details));
        EXPECT_EQ(lines[1], written_product(Product::vireon, (folder / "vireon.png").string(),
                                            std::string(kContactSheetDetails)));
        EXPECT_TRUE(fs::is_regular_file(folder / "vireon.png"));
    }
}

// A channel too short for the check is skipped, not failed; either way one line and no file.
TEST(VireonStep, EveryFailureOrSkipLeavesOneLine) {
    struct Case {
        const char* what;
        SonarLog log;
        bool folder_exists;
        std::string details_start;
        ArtifactStatus status;
    };
    // The cases fail at different stages. Pings of 32 samples do not count as sonar data, which is
    // a failure. 50 pings are below the needed 80, and 48 samples pass the 32 limit but are
    // narrower than a tile; both are skips. The last recording is good, but its folder is never
    // created, so the report cannot be written.
    const Case cases[] = {
        {"no ping longer than 32 samples",
         SonarLogBuilder()
             .add(PingSeries{.channel_id = 3, .count = 200, .shape = fixtures::seabed_shape(7, 32)})
             .build(),
         true, "ERROR: no channel with sonar samples", ArtifactStatus::failed},
        {"too few pings for a pair", fixtures::textured_channel_log(3, 7, 50, 128), true,
         "Skipped \u2014 channel 3 has 50 pings; Vireon needs at least 80",
         ArtifactStatus::skipped},
        {"no ping as wide as a tile", fixtures::textured_channel_log(3, 7, 100, 48), true,
         "Skipped \u2014 channel 3 has no sonar samples to align", ArtifactStatus::skipped},
        {"the report cannot be written", two_channel_log(), false,
         "ERROR: ", ArtifactStatus::failed},
    };
    TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = temp.path() / c.what;
        if (c.folder_exists) {
            fs::create_directories(folder);
        }
        StepRun step(c.log, vireon_options(temp.path()), folder);
        run_vireon_step(step.state());
        const std::vector<OutputArtifact>& lines = step.state().artifacts;
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].kind, "vireon");
        EXPECT_EQ(lines[0].status, c.status);
        EXPECT_EQ(lines[0].path, (folder / "vireon.json").string());
        EXPECT_TRUE(lines[0].details.starts_with(c.details_start)) << lines[0].details;
        // The prefix alone would accept a bare "ERROR: " in the last case, whose cause differs by
        // system; more than its 7 characters means that a cause follows.
        EXPECT_GT(lines[0].details.size(), std::string_view("ERROR: ").size());
        // Neither file may remain, even when the check itself succeeded and just the writing
        // failed.
        EXPECT_FALSE(fs::exists(folder / "vireon.json"));
        EXPECT_FALSE(fs::exists(folder / "vireon.png"));
    }
}

TEST(ArcGisStep, WritesTheWorkingRecordingOrRecordsTheError) {
    const SonarLog log = two_channel_log();
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.arcgis = true;

    // The folder exists already, so this run shows the plain success; the second run below differs
    // from it in the folder alone.
    StepRun written(log, options, temp.path());
    write_arcgis_step(written.state());
    const fs::path path = temp.path() / "arcgis_layer.json";
    ASSERT_EQ(written.state().artifacts.size(), 1U);
    EXPECT_EQ(written.state().artifacts[0],
              written_product(Product::arcgis, path.string(), std::string(kArcGisDetails)));
    const Result<std::string> text = read_file_text(path);
    ASSERT_TRUE(text);
    // Compared with the exporter's text for the working pings, the recording as the run prepared
    // it, rather than for the log passed in.
    EXPECT_EQ(*text, arcgis_layer_text(written.state().working().pings));
    // One feature per ping over both channels: 120 + 100 = 220.
    EXPECT_EQ(nlohmann::json::parse(*text)["features"].size(), log.pings.size());

    // Never created, so the write fails; the step records this as a line and the test reads the
    // path from it.
    const fs::path gone = temp.path() / "gone";
    StepRun failed(log, options, gone);
    write_arcgis_step(failed.state());
    ASSERT_EQ(failed.state().artifacts.size(), 1U);
    const OutputArtifact& line = failed.state().artifacts[0];
    EXPECT_EQ(line.kind, "arcgis");
    EXPECT_EQ(line.status, ArtifactStatus::failed);
    EXPECT_EQ(line.path, (gone / "arcgis_layer.json").string());
    // The system's own cause follows the last colon and is left out of the comparison.
    EXPECT_TRUE(line.details.starts_with(
        "ERROR: Failed to write ArcGIS sidecar: " + (gone / "arcgis_layer.json").string() + ": "))
        << line.details;
}

TEST(MapLayerSteps, RunInStepOrderAndOnlyTheVireonStepReports) {
    TempFolder temp;
    PipelineOptions options = vireon_options(temp.path());
    options.arcgis = true;
    test::RecordingSink sink;
    const SonarLog log = two_channel_log();
    const Result<PipelineOutputs> outputs = run_output_pipeline("line.rsd", log, options, &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    // The two steps run side by side: their reports may come in either order, the lines not.
    std::vector<std::string> labels;
    // Keeps the text of a report and drops its number, which depends on how the two steps overlap.
    for (const auto& report : sink.reports) {
        labels.push_back(report.first);
    }
    // Sorting removes the order of arrival, so the expected list is in alphabetical order.
    std::ranges::sort(labels);
    EXPECT_EQ(labels, (std::vector<std::string>{"Complete", "Running Vireon alignment...",
                                                "Writing ArcGIS layer..."}));
    const fs::path folder = outputs->output_dir;
    // Two lines from the Vireon step, then one from the ArcGIS step, whichever of them finished
    // first.
    ASSERT_EQ(outputs->artifacts.size(), 3U);
    EXPECT_EQ(outputs->artifacts[0].path, (folder / "vireon.json").string());
    EXPECT_EQ(outputs->artifacts[1].path, (folder / "vireon.png").string());
    EXPECT_EQ(outputs->artifacts[2],
              written_product(Product::arcgis, (folder / "arcgis_layer.json").string(),
                              std::string(kArcGisDetails)));

    // A skipped check does not stop the layer.
    const SonarLog short_log = fixtures::textured_channel_log(3, 7, 50, 128);
    const Result<PipelineOutputs> partly =
        run_output_pipeline("short.rsd", short_log, options, nullptr);
    ASSERT_TRUE(partly);
    // 50 pings are too few for Vireon, which leaves its one skipped line, and the ArcGIS line
    // follows as usual.
    ASSERT_EQ(partly->artifacts.size(), 2U);
    EXPECT_TRUE(partly->artifacts[0].details.starts_with("Skipped \u2014 "));
    EXPECT_EQ(partly->artifacts[1].kind, "arcgis");
    EXPECT_EQ(partly->artifacts[1].details, kArcGisDetails);
}

} // namespace
} // namespace kestrune
