#include "app/app_api/demo_survey.hpp"
#include "fixtures/dvs_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "fixtures/sidescan_builder.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/run_support.hpp"
#include "readers/dvs_parser.hpp"
#include "readers/lowrance_parser.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <numbers>
#include <tbb/task_arena.h>

namespace kestrune {
namespace {

using test::no_products;
using test::RecordingSink;
using test::TempFolder;
namespace fs = std::filesystem;

// One leg of the demo survey: the same two Garmin UHD wings, a third of the pings.
const SonarLog& driver_demo_leg() {
    static const SonarLog log = synthesize_demo_survey(1, false);
    return log;
}

std::vector<std::string> kinds_of(const PipelineOutputs& outputs) {
    std::vector<std::string> kinds;
    for (const OutputArtifact& artifact : outputs.artifacts) {
        kinds.push_back(artifact.kind);
    }
    return kinds;
}

using Reports = std::vector<std::pair<std::string, int>>;

TEST(RunOutputPipeline, DemoSurveyGivesWaterfallsAndTheGeographicMosaic) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.waterfall = true;
    options.mosaic = true;
    options.stitch_layout_id = "recommended";
    RecordingSink sink;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("DemoSurvey.RSD", driver_demo_leg(), options, &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();

    const fs::path folder = temp.path() / "DemoSurvey";
    EXPECT_EQ(outputs->output_dir, folder.string());
    EXPECT_EQ(test::rising_report_texts(sink.reports),
              (std::vector<std::string>{"Rendering Waterfall Image...",
                                        "Building Geographic Mosaic...", "Complete"}));
    EXPECT_EQ(kinds_of(*outputs),
              (std::vector<std::string>{"waterfall", "waterfall", "mosaic", "mosaic",
                                        "mosaic_combined", "mosaic"}));
    for (const OutputArtifact& artifact : outputs->artifacts) {
        EXPECT_TRUE(fs::is_regular_file(artifact.path)) << artifact.path;
        EXPECT_FALSE(artifact.details.starts_with("ERROR")) << artifact.details;
    }
    EXPECT_TRUE(outputs->artifacts[0].details.starts_with("Ch 4 (port_sidescan) \u00b7 1000\u00d7"))
        << outputs->artifacts[0].details;
    EXPECT_TRUE(outputs->artifacts[5].details.starts_with("Geographic Mosaic (engine) \u00b7 "))
        << outputs->artifacts[5].details;
    // 0.20 m Web Mercator cells are 0.15 m (0.48 ft) on the ground at the demo's 42.9° N.
    EXPECT_TRUE(outputs->artifacts[5].details.ends_with("0.48ft/px \u00b7 TVG+EGN+SRC"))
        << outputs->artifacts[5].details;
    // The report page is off: no intensity pictures of the mosaic.
    EXPECT_FALSE(fs::exists(folder / "mosaic_geographic_i.png"));
    EXPECT_TRUE(fs::is_regular_file(folder / "waterfall_ch5_i.png"));
    EXPECT_TRUE(fs::is_regular_file(folder / "waterfall_ch5_i.json"));
    EXPECT_TRUE(fs::is_regular_file(folder / "waterfall_ch5_i.js"));

    EXPECT_FALSE(outputs->layout_confirmation_required);
    EXPECT_EQ(outputs->resolved_sidescan_pair, (SidescanPair{4, 5}));
    ASSERT_TRUE(outputs->stitch_layout.has_value());
    ASSERT_TRUE(outputs->water_column.has_value());
    // Format defaults turn "keep" into "remove" for a mosaic run whose bottom can be tracked.
    EXPECT_EQ(outputs->water_column->requested, WaterColumn::remove);

    const PipelineResult result = pipeline_result_from(*outputs);
    EXPECT_FALSE(result.video_rendering);
    EXPECT_EQ(result.stitch_layout, outputs->stitch_layout);
    EXPECT_FALSE(result.layout_confirmation_required);
}

// A run that must ask for the layout writes nothing and makes no folder, so the build with the
// chosen layout takes the input's own name, not a numbered one beside a half folder.
TEST(RunOutputPipeline, PendingLayoutWritesNothing) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.waterfall = true;
    options.mosaic = true;
    options.kml = true;
    options.report_page = true;
    options.channel_alignments = {{5, "starboard_sidescan", "", true, false}};
    RecordingSink sink;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("DemoSurvey.RSD", driver_demo_leg(), options, &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    ASSERT_TRUE(outputs->stitch_layout.has_value());
    ASSERT_TRUE(outputs->stitch_layout->needs_confirmation);

    EXPECT_TRUE(outputs->layout_confirmation_required);
    EXPECT_EQ(sink.reports, Reports{});
    EXPECT_EQ(outputs->artifacts, std::vector<OutputArtifact>{});
    EXPECT_EQ(outputs->output_dir, "");
    EXPECT_EQ(outputs->resolved_sidescan_pair, SidescanPair{});
    EXPECT_EQ(outputs->resolved_alignments, options.channel_alignments);
    EXPECT_TRUE(outputs->water_column.has_value());
    EXPECT_TRUE(fs::is_empty(temp.path()));
    EXPECT_TRUE(pipeline_result_from(*outputs).layout_confirmation_required);

    options.stitch_layout_id = outputs->stitch_layout->recommended_id;
    const Result<PipelineOutputs> built =
        run_output_pipeline("DemoSurvey.RSD", driver_demo_leg(), options, nullptr);
    ASSERT_TRUE(built) << built.error().full_text();
    EXPECT_FALSE(built->layout_confirmation_required);
    EXPECT_EQ(built->output_dir, (temp.path() / "DemoSurvey").string());
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "DemoSurvey" / "mosaic_geographic.png"));
}

TEST(RunOutputPipeline, DownLookingOnlyRecordingRunsOnWithoutALayoutQuestion) {
    // No side-scan pair to stitch: the proposal has no candidate, so a confirmation could
    // change nothing and the run must not stop after the waterfalls.
    TempFolder temp;
    fixtures::MosaicSurveySpec spec;
    spec.start_latitude = 42.9;
    spec.positions = 120;
    const SonarLog log = fixtures::down_looking_survey_log(spec);
    PipelineOptions options = no_products(temp.path());
    options.waterfall = true;
    options.mosaic = true;
    options.kml = true;
    RecordingSink sink;
    const Result<PipelineOutputs> outputs = run_output_pipeline("down.sl2", log, options, &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    ASSERT_TRUE(outputs->stitch_layout.has_value());
    EXPECT_TRUE(outputs->stitch_layout->candidates.empty());
    EXPECT_FALSE(outputs->layout_confirmation_required);
    EXPECT_FALSE(pipeline_result_from(*outputs).layout_confirmation_required);
    const std::vector<std::string> kinds = kinds_of(*outputs);
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "kml"), kinds.end());
    const bool mosaic_step_ran =
        std::any_of(sink.reports.begin(), sink.reports.end(),
                    [](const auto& report) { return report.first.starts_with("Building Geo"); });
    EXPECT_TRUE(mosaic_step_ran);
}

// A folder that got no file is no product: it goes when the run ends, and the answer names
// none, so the next run takes the input's own name again.
TEST(RunOutputPipeline, WithoutProductsLeavesNoFolderButAnswersThePlan) {
    TempFolder temp;
    const SonarLog log = fixtures::generated_sidescan_log(400);
    const PipelineOptions options = no_products(temp.path() / "runs");
    RecordingSink sink;
    const Result<PipelineOutputs> with_sink =
        run_output_pipeline("a/b/survey.xtf", log, options, &sink);
    ASSERT_TRUE(with_sink) << with_sink.error().full_text();
    EXPECT_TRUE(fs::is_empty(temp.path() / "runs"));
    const Result<PipelineOutputs> without_sink =
        run_output_pipeline("a/b/survey.xtf", log, options, nullptr);
    ASSERT_TRUE(without_sink) << without_sink.error().full_text();
    EXPECT_EQ(sink.reports, (Reports{{"Complete", 100}}));
    EXPECT_TRUE(with_sink->artifacts.empty());
    ASSERT_TRUE(with_sink->water_column.has_value());
    EXPECT_EQ(with_sink->water_column->requested, WaterColumn::keep);
    EXPECT_EQ(with_sink->output_dir, "");
    EXPECT_EQ(*without_sink, *with_sink);
    EXPECT_TRUE(fs::is_empty(temp.path() / "runs"));
}

PipelineOptions map_products(const fs::path& folder) {
    PipelineOptions options = no_products(folder);
    options.kml = options.kmz = options.web_viewer = options.video = true;
    options.vireon = options.arcgis = options.mbtiles = true;
    options.align_passes = true;
    options.segments = true;
    options.report_page = true; // no intensity pictures without the mosaic
    options.stitch_layout_id = "auto";
    options.video_height = 32; // a few small frames
    options.video_fps = 1;
    return options;
}

const SonarLog& straight_line() {
    static const SonarLog log = [] {
        fixtures::MosaicSurveySpec spec;
        spec.positions = 120;
        return fixtures::mosaic_survey_log(spec);
    }();
    return log;
}

Result<PipelineOutputs> run_on_threads(int threads, const PipelineOptions& options,
                                       ProgressSink* sink) {
    tbb::task_arena arena(threads);
    return arena.execute(
        [&] { return run_output_pipeline("line.jsf", straight_line(), options, sink); });
}

bool rising(const Reports& reports) {
    return std::ranges::is_sorted(reports, {}, [](const auto& report) { return report.second; });
}

TEST(RunOutputPipeline, MapProductsRunTheGeographicBlockInStepOrder) {
    TempFolder temp;
    RecordingSink sink;
    const Result<PipelineOutputs> outputs = run_on_threads(1, map_products(temp.path()), &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    // One straight line has no pass layers, so their step makes no report; every step after
    // the mosaic block reports.
    const std::vector<std::string> expected = {"Building Geographic Mosaic...",
                                               "Aligning overlapping passes...",
                                               "Writing MBTiles tile set...",
                                               "Generating KML...",
                                               "Generating KMZ Map...",
                                               "Running Vireon alignment...",
                                               "Writing ArcGIS layer...",
                                               "Generating Web Viewer...",
                                               "Rendering scrolling waterfall video..."};
    const std::vector<std::string> texts = test::rising_report_texts(sink.reports);
    ASSERT_GT(texts.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 9), expected);
    EXPECT_EQ(texts.end()[-2], "Writing survey report...");
    // The video counts its frames, up to its last frame.
    EXPECT_TRUE(texts.end()[-3].starts_with("Rendering scrolling waterfall video... "))
        << texts.end()[-3];
    EXPECT_TRUE(sink.reports.end()[-3].first.ends_with(" frames"));
    // The mosaic is kept for the map products, but only the mosaic option writes its file.
    EXPECT_EQ(std::ranges::count(kinds_of(*outputs), "mosaic"), 0);
    EXPECT_FALSE(fs::exists(fs::path(outputs->output_dir) / "mosaic_geographic.png"));
    EXPECT_EQ(std::ranges::count(kinds_of(*outputs), "video"), 1);
    // The survey report comes last and is written.
    ASSERT_FALSE(outputs->artifacts.empty());
    EXPECT_EQ(outputs->artifacts.back().kind, "report");
    EXPECT_TRUE(fs::is_regular_file(outputs->artifacts.back().path));
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// The files of a run folder, the folder's own path in them written as `as`.
std::map<std::string, std::string> folder_files(const std::string& folder, const std::string& as) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The report's data holds the run's clock time; the rest must not differ.
        if (entry.is_regular_file() && entry.path().filename() != "report-data.js") {
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes(std::istreambuf_iterator<char>(in), {});
            replace_all(bytes, folder, as);
            files[fs::relative(entry.path(), folder).string()] = std::move(bytes);
        }
    }
    return files;
}

// The product steps run side by side on a larger pool: the lines keep their order, progress
// only rises, and every file is the same as on one thread.
TEST(RunOutputPipeline, PoolWritesWhatOneThreadWrites) {
    // Two folders of the same name, as the products name their run.
    TempFolder one_temp;
    TempFolder pool_temp;
    RecordingSink one_sink;
    RecordingSink pool_sink;
    const Result<PipelineOutputs> one = run_on_threads(1, map_products(one_temp.path()), &one_sink);
    const Result<PipelineOutputs> pool =
        run_on_threads(4, map_products(pool_temp.path()), &pool_sink);
    ASSERT_TRUE(one && pool);
    ASSERT_NE(one->output_dir, pool->output_dir);
    ASSERT_EQ(one->artifacts.size(), pool->artifacts.size());
    for (std::size_t i = 0; i < one->artifacts.size(); ++i) {
        OutputArtifact moved = pool->artifacts[i];
        replace_all(moved.path, pool->output_dir, one->output_dir);
        replace_all(moved.details, pool->output_dir, one->output_dir);
        if (moved.kind != "report") { // its line gives the run's time
            EXPECT_EQ(moved, one->artifacts[i]) << i;
        }
    }
    const auto one_files = folder_files(one->output_dir, one->output_dir);
    const auto pool_files = folder_files(pool->output_dir, one->output_dir);
    EXPECT_GT(one_files.size(), 10U);
    ASSERT_EQ(one_files.size(), pool_files.size());
    for (const auto& [name, bytes] : one_files) {
        const auto it = pool_files.find(name);
        ASSERT_NE(it, pool_files.end()) << name;
        const auto [mine, theirs] =
            std::mismatch(bytes.begin(), bytes.end(), it->second.begin(), it->second.end());
        EXPECT_TRUE(it->second == bytes)
            << name << " differs at byte " << (mine - bytes.begin()) << ": "
            << std::string(mine, mine + std::min<std::ptrdiff_t>(60, bytes.end() - mine))
            << " | pool: "
            << std::string(theirs,
                           theirs + std::min<std::ptrdiff_t>(60, it->second.end() - theirs));
    }
    EXPECT_TRUE(rising(pool_sink.reports));
    EXPECT_EQ(pool_sink.reports.back(), (std::pair<std::string, int>{"Complete", 100}));
    EXPECT_EQ(pool_sink.reports.size() > 0, one_sink.reports.size() > 0);
}

TEST(RunOutputPipeline, ReportPageAddsMosaicIntensityPicturesWithoutLines) {
    TempFolder temp;
    fixtures::MosaicSurveySpec spec;
    spec.positions = 150;
    PipelineOptions options = no_products(temp.path());
    options.mosaic = true;
    options.report_page = true;
    options.stitch_layout_id = "auto";
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("line.jsf", fixtures::mosaic_survey_log(spec), options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    // 150 pings a wing are too few to stitch: the combined picture is a skip line.
    EXPECT_EQ(kinds_of(*outputs), (std::vector<std::string>{"mosaic", "mosaic", "mosaic_combined",
                                                            "mosaic", "report"}));
    const fs::path folder = outputs->output_dir;
    for (const char* name :
         {"mosaic_geographic.png", "mosaic_geographic_i.png", "mosaic_geographic_i.json",
          "mosaic_geographic_i.js", "mosaic_geographic_i_wc00.png", "mosaic_geographic_i_wc25.png",
          "mosaic_geographic_i_wc50.png", "mosaic_geographic_i_wc75.png",
          "mosaic_geographic_i_wc75.js"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    }
}

// Side-scan pings that hold no sample give pictures of nothing: no picture or map product of
// them is written or listed as written, each says why it was skipped.
TEST(RunOutputPipeline, EmptySideScanPingsMakeNoPictures) {
    TempFolder temp;
    const std::vector<std::uint8_t> bytes = fixtures::lowrance_empty_sidescan_file();
    const SonarLog log = read_lowrance(bytes);
    ASSERT_EQ(log.pings.size(), 46U);
    PipelineOptions options = no_products(temp.path());
    options.waterfall = options.mosaic = options.mbtiles = options.kml = options.kmz = true;
    options.report_page = true;
    options.stitch_layout_id = "auto";
    const Result<PipelineOutputs> outputs = run_output_pipeline("empty.sl2", log, options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    std::map<std::string, std::string> details = test::listed_details(outputs->artifacts);
    for (const auto& [name, text] : details) {
        EXPECT_FALSE(text.starts_with("ERROR")) << name << ": " << text;
    }
    for (const char* name :
         {"waterfall_ch5.png", "waterfall_ch1005.png", "mosaic_ch5.png", "mosaic_ch1005.png"}) {
        EXPECT_EQ(details[name], "Skipped — no echo in the channel's pings") << name;
    }
    EXPECT_TRUE(details["waterfall_ch0.png"].starts_with("Ch 0")) << details["waterfall_ch0.png"];
    EXPECT_TRUE(details["mosaic_geographic.png"].starts_with("Skipped"));
    EXPECT_TRUE(details["sonar.mbtiles"].starts_with("Skipped"));
    EXPECT_TRUE(details["track.kmz"].starts_with("Skipped"));
    for (const fs::directory_entry& entry : fs::directory_iterator(outputs->output_dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("mosaic_geographic"))
            << entry.path();
    }
}

// A run that wrote none of the products it was asked for fails with the first one's error;
// one product written is enough for a result.
TEST(RunOutputPipeline, ARunWhoseProductsAllFailedFails) {
    TempFolder temp;
    SonarLog silent = fixtures::generated_sidescan_log(50);
    for (SonarPing& ping : silent.pings) {
        ping.samples.clear();
        ping.sample_count = 0;
        ping.latitude = 45.0 + static_cast<double>(ping.time_ms % 100'000) * 1e-8;
        ping.longitude = -63.0; // a track for the KML
    }
    PipelineOptions options = no_products(temp.path());
    options.vireon = true;
    const Result<PipelineOutputs> failed =
        run_output_pipeline("survey.xtf", silent, options, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(),
              "No product could be written: no channel with sonar samples");

    options.kml = true;
    const Result<PipelineOutputs> partly =
        run_output_pipeline("survey.xtf", silent, options, nullptr);
    ASSERT_TRUE(partly) << partly.error().full_text();
    EXPECT_EQ(kinds_of(*partly), (std::vector<std::string>{"kml", "vireon"}));
}

TEST(RunOutputPipeline, FolderThatCannotBeMadeFailsTheRun) {
    TempFolder temp;
    const fs::path file = temp.path() / "plain-file";
    std::ofstream(file) << "x";
    const SonarLog log = fixtures::generated_sidescan_log(50);

    PipelineOptions options = no_products(file / "runs");
    const Result<PipelineOutputs> base = run_output_pipeline("survey.xtf", log, options, nullptr);
    ASSERT_FALSE(base);
    EXPECT_EQ(base.error().message(),
              "Failed to create base output dir: " + (file / "runs").string());
    EXPECT_GT(base.error().chain().size(), 1U); // the system's reason is kept as the cause

    options.output_dir.reset();
    const Result<PipelineOutputs> beside =
        run_output_pipeline((file / "survey.xtf").string(), log, options, nullptr);
    ASSERT_FALSE(beside);
    EXPECT_EQ(beside.error().message(),
              "Failed to create output dir: " + (file / "survey").string());
}

// Why the folder could not be made, in words that point at the cause: a file on the way (the
// system says "Not a directory"), a place that takes no folders (it says "No such file").
TEST(RunOutputPipeline, FolderThatCannotBeMadeSaysWhy) {
    TempFolder temp;
    const fs::path file = temp.path() / "plain-file";
    std::ofstream(file) << "x";
    const SonarLog log = fixtures::generated_sidescan_log(50);
    const struct {
        fs::path output_dir;
        std::string error;
    } cases[] = {
        {file, "Failed to create base output dir: " + file.string() + ": " + file.string() +
                   " is a file, not a folder"},
        {file / "runs" / "x",
         "Failed to create base output dir: " + (file / "runs" / "x").string() + ": " +
             file.string() + " is a file, not a folder"},
        {"/proc/kestrune-runs",
         "Failed to create base output dir: /proc/kestrune-runs: no folder can be made inside "
         "/proc"},
    };
    for (const auto& c : cases) {
        if (c.output_dir.string().starts_with("/proc") && !fs::is_directory("/proc/self")) {
            continue;
        }
        const Result<PipelineOutputs> run =
            run_output_pipeline("survey.xtf", log, no_products(c.output_dir), nullptr);
        ASSERT_FALSE(run) << c.output_dir;
        EXPECT_EQ(run.error().full_text(), c.error);
    }
}

TEST(RunOutputPipeline, ReadOnlyParentFailsTheRun) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "running as root: folder permissions do not stop the run";
    }
    TempFolder temp;
    const fs::path locked = temp.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const Result<PipelineOutputs> outputs =
        run_output_pipeline((locked / "survey.xtf").string(), fixtures::generated_sidescan_log(50),
                            no_products(locked), nullptr);
    fs::permissions(locked, fs::perms::owner_all);
    ASSERT_FALSE(outputs);
    EXPECT_EQ(outputs.error().message(),
              "Failed to create output dir: " + (locked / "survey").string());
}

// Recordings as several readers deliver them all reach the waterfall step.
TEST(RunOutputPipeline, RecordingsOfSeveralFormats) {
    fixtures::DvsHeaderSpec header;
    header.samples = 256;
    std::vector<fixtures::DvsRecordSpec> records;
    for (int i = 0; i < 60; ++i) {
        const double lat = (45.0 + i * 1e-5) * std::numbers::pi / 180.0;
        records.push_back({lat, -63.0 * std::numbers::pi / 180.0, 1.5F, fixtures::dvs_echo(256, 40),
                           fixtures::dvs_echo(256, 44)});
    }
    const SonarLog dvs = read_dvs_bytes(fixtures::encode_dvs(header, records));
    ASSERT_FALSE(dvs.pings.empty());
    SonarLog starfish = fixtures::generated_sidescan_log(300);
    starfish.format = SonarFormat::StarFish;
    const SonarLog uhd = fixtures::mosaic_survey_log({});

    struct Case {
        const char* input;
        const SonarLog& log;
    };
    const Case cases[] = {{"dvs.dvs", dvs}, {"sf.xml", starfish}, {"uhd.RSD", uhd}};
    for (const Case& c : cases) {
        TempFolder temp;
        PipelineOptions options = no_products(temp.path());
        options.waterfall = true;
        const Result<PipelineOutputs> outputs =
            run_output_pipeline(c.input, c.log, options, nullptr);
        ASSERT_TRUE(outputs) << c.input;
        std::size_t channels = 0;
        for (std::uint32_t id = 0; id < 64; ++id) {
            channels += std::any_of(c.log.pings.begin(), c.log.pings.end(),
                                    [&](const SonarPing& p) { return p.channel_id == id; });
        }
        ASSERT_EQ(outputs->artifacts.size(), channels) << c.input;
        for (const OutputArtifact& artifact : outputs->artifacts) {
            EXPECT_EQ(artifact.kind, "waterfall");
            EXPECT_TRUE(fs::is_regular_file(artifact.path)) << c.input;
        }
    }
}

} // namespace
} // namespace kestrune
