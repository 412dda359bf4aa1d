/*
 * Checks the pass alignment and pass layer steps on synthetic two-line surveys whose navigation
 * error is known, so the expected shifts can be worked out by hand. PreparedSteps brings a
 * RunState to the point where a single step can be called, and the steps then hand their results
 * on through that state: alignment sets pass_shifts in mosaic_settings, layer building fills
 * pass_layers, and the KMZ step picks the layers up, so the calls must keep that order. Other
 * tests run the whole output pipeline to check the order of products and how a failure is
 * reported. The text, threshold and crop helpers are tested on hand-made values.
 */
#include "fixtures/pass_survey_builder.hpp"
#include "model/diagnostics.hpp"
#include "model/file_io.hpp"
#include "mosaic/grid.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/outputs/geographic_step.hpp"
#include "pipeline/outputs/pass_steps.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/run_support.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zip.h>

namespace kestrune {
namespace {

using test::no_products;
using test::RecordingSink;
using test::TempFolder;
namespace fs = std::filesystem;

// Two survey lines 40 m apart joined by a turn, the second line's fixes off by the error.
SonarLog lawnmower(double nav_east_m, double nav_north_m = 0.0, double spacing_m = 40.0) {
    fixtures::PassSurveySpec spec = fixtures::two_leg_survey(nav_east_m, nav_north_m);
    spec.legs[1].north_m = -spacing_m;
    // The turn becomes a segment of its own, which is why the layer tests count three segments for
    // two lines.
    spec.turns_between_legs = true;
    return fixtures::pass_survey(spec).log;
}

// Starts from a run with no products and adds just the geographic mosaic and its alignment. The
// metric setting matters to the tests that compare summary texts in metres.
PipelineOptions alignment_options(const fs::path& folder) {
    PipelineOptions options = no_products(folder);
    options.mosaic = true;
    options.align_passes = true;
    options.stitch_layout_id = "auto";
    options.unit_system = "metric";
    return options;
}

// A run prepared up to the geographic block, for calling its pass steps one at a time.
struct PreparedSteps {
    // The steps write into this struct's own temp folder, not into the folder named in the
    // options, so tests look for files under state.folder or steps.temp.
    PreparedSteps(const SonarLog& log, const PipelineOptions& options)
        : run(prepare_run("survey.xtf", log, options)), state(run, temp.path(), &bar) {
        // The layout must be decided first because the water column plan takes it as an argument.
        // The mosaic settings are worked out from the whole state, so they come after both.
        state.layout = decide_stitch_layout(state.working(), state.options());
        state.water_column = plan_run_water_column(state.working(), state.options(), state.layout);
        state.mosaic_settings = geographic_mosaic_settings(state);
    }
    // Members are built in the order they are declared. The state is given the run, the temp path
    // and the address of bar, and bar is given the address of sink, so state has to stay last and
    // sink has to stay ahead of bar.
    TempFolder temp;
    PreparedRun run;
    RecordingSink sink;
    RunProgress bar{&sink, StageShares{}};
    RunState state;
};

// The second line is 3 m off to the east and the correction is shared between the two passes: Pass
// 1 moves 1.5 m east and Pass 2 moves 1.5 m west, so they meet in the middle. That gives two moved
// passes and a largest move of 1.5 m, not 3 m.
TEST(AlignPassesStep, WritesTheReportAndHandsTheShiftsToTheMosaic) {
    TempFolder temp;
    const SonarLog log = lawnmower(3.0);
    PreparedSteps steps(log, alignment_options(temp.path()));
    RunState& state = steps.state;
    // The capture has to exist before the step runs, or the [align] lines would not be in its
    // text.
    const DiagnosticCapture notes;
    align_passes_step(state);
    const std::string console = notes.text();

    const std::string summary =
        "1 of 1 overlapping pass pairs locked \u00b7 2 passes moved \u00b7 largest move 1.5 m";
    EXPECT_NE(console.find("[align] " + summary + "\n"), std::string::npos) << console;
    EXPECT_NE(console.find("[align]   Pass 1: +1.5 m east, "), std::string::npos) << console;
    EXPECT_NE(console.find("[align]   Pass 2: -1.5 m east, "), std::string::npos) << console;

    const fs::path path = state.folder / "pass_alignment.json";
    ASSERT_EQ(state.artifacts.size(), 1U);
    EXPECT_EQ(state.artifacts[0], written_product(Product::pass_alignment, path.string(),
                                                  "Pass alignment \u00b7 " + summary));
    const Result<std::string> text = read_file_text(path);
    ASSERT_TRUE(text);
    const nlohmann::json json = nlohmann::json::parse(*text);
    EXPECT_EQ(json["passes"][0]["name"], "Pass 1");
    EXPECT_EQ(json["passes"][1]["name"], "Pass 2");
    EXPECT_EQ(json["pairs"][0]["used"], true);
    // The pair records the full measured offset of 3 m, while the passes carry half of it each.
    // The tolerance is wide because the offset is measured from the pictures.
    EXPECT_NEAR(json["pairs"][0]["eastM"].get<double>(), 3.0, 0.3);

    ASSERT_TRUE(state.mosaic_settings->pass_shifts);
    const std::vector<ShiftAnchor>& table = *state.mosaic_settings->pass_shifts;
    // Two passes give four anchors: the first holds Pass 1's shift and the last holds Pass 2's,
    // with opposite signs.
    ASSERT_EQ(table.size(), 4U);
    EXPECT_NEAR(table.front().east_m, 1.5, 0.1);
    EXPECT_NEAR(table.back().east_m, -1.5, 0.1);
}

// With no navigation error the pair still locks and the report is still written, but pass_shifts
// stays empty, so the mosaic is given no table of near-zero moves.
TEST(AlignPassesStep, ShiftsWithinToleranceWriteTheReportButNoShiftTable) {
    TempFolder temp;
    // The line reads in the window's units, here the default imperial ones.
    PipelineOptions options = alignment_options(temp.path());
    options.unit_system = "imperial";
    PreparedSteps steps(lawnmower(0.0), options);
    align_passes_step(steps.state);
    ASSERT_EQ(steps.state.artifacts.size(), 1U);
    EXPECT_EQ(steps.state.artifacts[0].details,
              "Pass alignment \u00b7 1 of 1 overlapping pass pairs locked \u00b7 0 passes moved "
              "\u00b7 largest move 0.0 ft");
    EXPECT_TRUE(fs::is_regular_file(steps.state.folder / "pass_alignment.json"));
    EXPECT_FALSE(steps.state.mosaic_settings->pass_shifts);
}

// At 100 m apart the wings end about 40 m short of each other, so the 3 m error cannot be
// measured. The step then prints one line and adds no artifact, no file and no shifts.
TEST(AlignPassesStep, NoOverlapLeavesNoTrace) {
    TempFolder temp;
    PreparedSteps steps(lawnmower(3.0, 0.0, 100.0), alignment_options(temp.path()));
    const DiagnosticCapture notes2;
    align_passes_step(steps.state);
    const std::string console = notes2.text();
    EXPECT_NE(console.find("[align] no overlapping passes to align\n"), std::string::npos);
    EXPECT_TRUE(steps.state.artifacts.empty());
    EXPECT_FALSE(fs::exists(steps.state.folder / "pass_alignment.json"));
    EXPECT_FALSE(steps.state.mosaic_settings->pass_shifts);
}

TEST(AlignPassesStep, UnwritableReportIsAnErrorLine) {
    TempFolder temp;
    PreparedSteps steps(lawnmower(3.0), alignment_options(temp.path()));
    // A folder with the report's name makes the write fail whatever rights the test runs with.
    fs::create_directories(steps.state.folder / "pass_alignment.json");
    align_passes_step(steps.state);
    // The failure is listed as an artifact with an ERROR text in its details, so the product does
    // not silently disappear from the list.
    ASSERT_EQ(steps.state.artifacts.size(), 1U);
    EXPECT_TRUE(steps.state.artifacts[0].details.starts_with("ERROR writing pass_alignment.json: "))
        << steps.state.artifacts[0].details;
    // The mosaic still gets the shifts.
    EXPECT_TRUE(steps.state.mosaic_settings->pass_shifts);
}

// Three segments times two wings give six layers. They come segment by segment in the order they
// were sailed, port before starboard, which is why the loop below can tell the side from an even
// or odd index.
TEST(PassLayersStep, OneLayerPerSegmentAndNamedWing) {
    TempFolder temp;
    PipelineOptions options = alignment_options(temp.path());
    options.kmz = true;
    PreparedSteps steps(lawnmower(0.0), options);
    RunState& state = steps.state;
    ASSERT_EQ(state.layout.pair, (SidescanPair{0, 1}));
    const DiagnosticCapture notes3;
    build_pass_layers_step(state);
    const std::string console = notes3.text();
    EXPECT_NE(console.find("[passes] 3 segments, 6 layers\n"), std::string::npos) << console;
    EXPECT_EQ(steps.sink.reports,
              (std::vector<std::pair<std::string, int>>{{"Rendering pass layers...", 0}}));

    ASSERT_EQ(state.pass_layers.size(), 6U);
    const char* names[] = {"Pass 1", "Pass 1", "Turn 1", "Turn 1", "Pass 2", "Pass 2"};
    for (std::size_t i = 0; i < 6; ++i) {
        const PassLayer& layer = state.pass_layers[i];
        EXPECT_EQ(layer.segment.name, names[i]);
        EXPECT_EQ(layer.side, i % 2 == 0 ? "port" : "starboard");
        // Layers use the mosaic's own cell size, so both show the same detail on the ground.
        EXPECT_EQ(layer.picture.cell, state.mosaic_settings->cell_size_m);
        // Four bytes for each pixel: red, green, blue and alpha.
        EXPECT_EQ(layer.picture.pixels.size(),
                  std::size_t{layer.picture.width} * layer.picture.height * 4);
    }
    EXPECT_EQ(state.pass_layers[0].segment.kind, "pass");
    EXPECT_EQ(state.pass_layers[2].segment.kind, "turn");

    // Pass 1 heads east along the survey's origin: its port wing lies north of the track, its
    // starboard wing south, each about 30 m wide.
    const double k = ground_factor(0.5);
    // The survey starts at 10° east, 0.5° north. Web Mercator stretches ground distances with
    // latitude, so ground metres are multiplied by k before they are compared with picture edges.
    // Its y grows to the north, so the port wing runs from track_y up to about track_y + 30 k, and
    // the starboard wing mirrors it below the track.
    const double track_y = web_mercator_y(0.5);
    const MosaicPicture& port = state.pass_layers[0].picture;
    const MosaicPicture& starboard = state.pass_layers[1].picture;
    EXPECT_NEAR(port.min_y, track_y, 5.0 * k);
    EXPECT_NEAR(port.max_y(), track_y + 30.0 * k, 3.0 * k);
    EXPECT_NEAR(starboard.min_y, track_y - 30.0 * k, 3.0 * k);
    EXPECT_NEAR(starboard.max_y(), track_y, 5.0 * k);
    EXPECT_NEAR(port.min_x, web_mercator_x(10.0), 5.0 * k);
    // The crop is tight: its outer rows and columns each hold a drawn pixel.
    const auto opaque = [&](std::uint32_t x, std::uint32_t y) {
        // Rows follow one another without padding, and the fourth byte of a pixel is its alpha,
        // where zero means nothing was drawn.
        return port.pixels[(std::size_t{y} * port.width + x) * 4 + 3] != 0;
    };
    // Each flag turns true once its edge row or column shows a drawn pixel. An empty margin on one
    // side would leave that flag false and fail the check below.
    bool top = false;
    bool bottom = false;
    bool left = false;
    bool right = false;
    for (std::uint32_t x = 0; x < port.width; ++x) {
        top = top || opaque(x, 0);
        bottom = bottom || opaque(x, port.height - 1);
    }
    for (std::uint32_t y = 0; y < port.height; ++y) {
        left = left || opaque(0, y);
        right = right || opaque(port.width - 1, y);
    }
    EXPECT_TRUE(top && bottom && left && right);

    // A single-wing run draws only its wing.
    state.layout.pair.starboard.reset();
    const DiagnosticCapture notes4;
    // The second call must replace the six earlier layers, not add to them: the loop below would
    // otherwise still meet starboard ones.
    build_pass_layers_step(state);
    EXPECT_NE(notes4.text().find("[passes] 3 segments, 3 layers"), std::string::npos);
    for (const PassLayer& layer : state.pass_layers) {
        EXPECT_EQ(layer.side, "port");
    }
}

// A pass without any pair gets no line, even with a 9 m shift as in Pass 3. One decimal is printed
// with its sign: 1.25 is an exact tie in binary and rounds to the even digit, 1.2, and a negative
// zero keeps its minus.
TEST(PassSteps, ShiftLinesAndTheShiftTableThreshold) {
    PassAlignmentReport report;
    report.passes = {{"Pass 1", 1.25, -0.3, 2}, {"Pass 2", 0.0, -0.0, 1}, {"Pass 3", 9.0, 9.0, 0}};
    EXPECT_EQ(pass_shift_lines(report),
              (std::vector<std::string>{"[align]   Pass 1: +1.2 m east, -0.3 m north (2 pairs)",
                                        "[align]   Pass 2: +0.0 m east, -0.0 m north (1 pairs)"}));

    // Shifts of 0.9 micrometres count as no shift at all, so no table is returned.
    report.shift_table = {{10, 0.0, 0.0}, {20, 0.0000009, -0.0000009}};
    EXPECT_FALSE(mosaic_shift_table(report));
    // One value of exactly one micrometre is enough, whatever its sign. The table then comes back
    // whole, including the anchors that do not move.
    report.shift_table.push_back({30, 0.0, -0.000001});
    const auto table = mosaic_shift_table(report);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, report.shift_table);
}

TEST(PassSteps, CropToContent) {
    // A picture with every alpha at zero has no content to crop to, so the result is empty.
    RgbaPicture picture{5, 4, std::vector<std::uint8_t>(5 * 4 * 4, 0)};
    EXPECT_FALSE(crop_to_content(picture));
    // The drawn pixels are column 1 of row 1 and column 3 of row 2, so the crop spans columns 1 to
    // 3 and rows 1 to 2, which is 3 by 2. An alpha of 1 already counts as drawn.
    picture.pixels[(1 * 5 + 1) * 4 + 3] = 255;
    picture.pixels[(2 * 5 + 3) * 4 + 0] = 7;
    picture.pixels[(2 * 5 + 3) * 4 + 3] = 1;
    const std::optional<CroppedLayer> crop = crop_to_content(picture);
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->x0, 1U);
    // bottom_row is the last row kept, counted in the uncropped picture, not one past it.
    EXPECT_EQ(crop->bottom_row, 2U);
    EXPECT_EQ(crop->picture.width, 3U);
    EXPECT_EQ(crop->picture.height, 2U);
    EXPECT_EQ(crop->picture.pixels[3], 255);
    // The pixel from column 3, row 2 lands at column 2, row 1, because the crop starts at column
    // 1, row 1.
    EXPECT_EQ(crop->picture.pixels[(1 * 3 + 2) * 4], 7);
}

// The alignment has to run before the geographic mosaic, which takes its shifts. The order is
// checked twice, in the progress texts and in the artifact list.
TEST(RunOutputPipeline, PassAlignmentBeforeTheGeographicMosaic) {
    TempFolder temp;
    RecordingSink sink;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("survey.xtf", lawnmower(3.0), alignment_options(temp.path()), &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    EXPECT_EQ(test::rising_report_texts(sink.reports),
              (std::vector<std::string>{"Building Geographic Mosaic...",
                                        "Aligning overlapping passes...", "Complete"}));
    // The stitched pictures come first; the alignment report precedes the geographic mosaic.
    const auto& artifacts = outputs->artifacts;
    const auto alignment =
        std::ranges::find(artifacts, std::string("alignment"), &OutputArtifact::kind);
    ASSERT_NE(alignment, artifacts.end());
    EXPECT_TRUE(fs::is_regular_file(alignment->path));
    ASSERT_NE(std::next(alignment), artifacts.end());
    EXPECT_EQ(std::next(alignment)->kind, "mosaic");
    EXPECT_TRUE(std::next(alignment)->path.ends_with("mosaic_geographic.png"));
}

TEST(MultiFilePlanStep, RecordsThePlanOrItsError) {
    TempFolder temp;
    const fs::path input = temp.path() / "survey.xtf";
    // The extra files only have to exist for the plan. Their single byte is never a valid
    // recording, and the main recording is passed in already read.
    std::ofstream(input) << "x";
    std::ofstream(temp.path() / "b.xtf") << "x";
    std::ofstream(temp.path() / "c.xtf") << "x";
    PipelineOptions options = no_products(temp.path() / "runs");
    options.extra_input_files = {(temp.path() / "b.xtf").string(),
                                 (temp.path() / "c.xtf").string()};
    const SonarLog log = lawnmower(0.0);
    const Result<PipelineOutputs> outputs =
        run_output_pipeline(input.string(), log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    const fs::path plan = fs::path(outputs->output_dir) / "multi_mosaic/multi_mosaic_plan.json";
    ASSERT_EQ(outputs->artifacts.size(), 1U);
    EXPECT_EQ(outputs->artifacts[0],
              written_product(Product::multi_mosaic_plan, plan.string(),
                              "Multi-run plan \u00b7 3 files \u00b7 v0.8.8 stub: per-file mosaics "
                              "run separately; unified grid merge pending"));
    const nlohmann::json json = nlohmann::json::parse(*read_file_text(plan));
    // The main input comes first and the extras follow in the order given, so c.xtf is entry 2 of
    // the three files.
    EXPECT_EQ(json["input_files"][0], input.string());
    EXPECT_EQ(json["input_files"][2], (temp.path() / "c.xtf").string());

    options.extra_input_files.push_back((temp.path() / "gone.xtf").string());
    // The plan is the run's only product: its failure fails the run.
    const Result<PipelineOutputs> failed =
        run_output_pipeline(input.string(), log, options, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(),
              "No product could be written: missing input: " + (temp.path() / "gone.xtf").string());
    // The first run took the folder survey, so the failed one would be survey_2. It must not leave
    // a plan folder behind.
    EXPECT_FALSE(fs::exists(temp.path() / "runs" / "survey_2" / "multi_mosaic"));
}

TEST(PassAlignmentSummary, MovedPassesNeedPairs) {
    PassAlignmentReport report;
    // Only Pass 4 counts as moved: Pass 1 moves too little at 0.03 m, Pass 2 has no pairs, and
    // Pass 3 is not a number. The largest move does not need pairs, so it comes from Pass 2: 3 m
    // east and 4 m north make 5.0 m, or 16.4 ft. The NaN must not spread into that figure.
    report.passes = {{"Pass 1", 0.03, 0.0, 2},
                     {"Pass 2", 3.0, 4.0, 0},
                     {"Pass 3", std::nan(""), 1.0, 1},
                     {"Pass 4", 0.0, -0.06, 1}};
    report.pairs.resize(3);
    report.pairs[0].used = true;
    report.pairs[2].used = true;
    EXPECT_EQ(pass_alignment_summary(report, LengthUnit::metre),
              "2 of 3 overlapping pass pairs locked \u00b7 1 passes moved \u00b7 largest move "
              "5.0 m");
    EXPECT_EQ(pass_alignment_summary(report, LengthUnit::foot),
              "2 of 3 overlapping pass pairs locked \u00b7 1 passes moved \u00b7 largest move "
              "16.4 ft");
    // An empty report still gives a full sentence with zeros.
    EXPECT_EQ(pass_alignment_summary({}, LengthUnit::metre),
              "0 of 0 overlapping pass pairs locked \u00b7 0 passes moved \u00b7 largest move "
              "0.0 m");
}

} // namespace
} // namespace kestrune

namespace kestrune {
namespace {

// Lists the entry names of a KMZ, which is a zip archive. An archive that cannot be opened gives
// an empty list, so the caller's count check fails instead of the test crashing. The names are
// copied before zip_discard, which frees the archive and the strings it owns without writing
// anything.
std::vector<std::string> kmz_member_names(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    std::vector<std::string> names;
    if (archive == nullptr) {
        return names;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    zip_discard(archive);
    return names;
}

TEST(PassLayersStep, KmzCarriesTheRunsPassLayers) {
    TempFolder temp;
    PipelineOptions options = alignment_options(temp.path());
    options.kml = options.kmz = true;
    PreparedSteps steps(lawnmower(0.0), options);
    RunState& state = steps.state;
    const DiagnosticCapture notes5;
    // The layers must be built before the KMZ is written, since the KMZ step takes them from the
    // state. It also runs last so that its artifact is the one at the back of the list.
    build_pass_layers_step(state);
    write_track_kml_step(state);
    write_kmz_step(state);
    notes5.text();
    ASSERT_EQ(state.pass_layers.size(), 6U);
    ASSERT_FALSE(state.artifacts.empty());
    const OutputArtifact& kmz = state.artifacts.back();
    EXPECT_EQ(kmz.kind, "kmz");
    EXPECT_NE(kmz.details.find(" + 6 pass layers"), std::string::npos) << kmz.details;
    const auto names = kmz_member_names(steps.temp.path() / "track.kmz");
    const auto pass_tiles = std::ranges::count_if(
        names, [](const std::string& n) { return n.starts_with("passes/s"); });
    // Each of the six layers needs at least one entry under passes/, and a layer may be split into
    // more.
    EXPECT_GE(pass_tiles, 6);
}

} // namespace
} // namespace kestrune
