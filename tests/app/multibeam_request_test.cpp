#include "app/app_api/previews.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "app_test_support.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/kmall_builder.hpp"
#include "fixtures/temporary_folder.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using Reports = std::vector<std::pair<std::string, int>>;

std::vector<std::uint8_t> survey_file() {
    std::vector<std::uint8_t> file = fixtures::kmall_other_datagram("#IIP", 304);
    const std::vector<std::uint8_t> pings = fixtures::kmall_deepening_survey(12);
    file.insert(file.end(), pings.begin(), pings.end());
    return file;
}

// A KMALL file, by its extension or by its content, is read, gridded and written into its own
// run folder; the answer is the products with no layout and no video. With the default options
// the track KMZ and the viewer folder join them.
TEST(ApiRunPipeline, MultibeamRun) {
    fixtures::TemporaryFolder folder;
    fixtures::write_file(folder / "line4.kmall", survey_file());
    fixtures::write_file(folder / "line5.bin", survey_file());
    PipelineOptions track_only;
    track_only.kmz = false;
    track_only.web_viewer = false;
    PipelineOptions defaults;
    const std::vector<std::string> products = {"bathymetry", "backscatter", "soundings", "summary",
                                               "kml"};
    std::vector<std::string> all_products = products;
    all_products.insert(all_products.end(), {"kmz", "viewer"});

    struct Case {
        const char* name;
        PipelineOptions* options;
        const std::vector<std::string>* kinds;
    };
    for (const Case& c : {Case{"line4.kmall", &track_only, &products},
                          Case{"line5.bin", &defaults, &all_products}}) {
        c.options->output_dir = (folder / "runs").string();
        test::RecordingSink sink;
        const Result<PipelineResult> run =
            api_run_pipeline((folder / c.name).string(), *c.options, &sink);
        ASSERT_TRUE(run) << run.error().full_text();
        EXPECT_EQ(sink.reports, (Reports{{"Reading multibeam soundings...", 20},
                                         {"Gridding bathymetry...", 60}}));
        const fs::path out = folder / "runs" / fs::path(c.name).stem();
        EXPECT_EQ(run->outputs.output_dir, out.string());
        std::vector<std::string> kinds;
        for (const OutputArtifact& a : run->outputs.artifacts) {
            if (a.status != ArtifactStatus::written) {
                continue; // the sonar products the default options ask for
            }
            kinds.push_back(a.kind);
            EXPECT_TRUE(fs::exists(a.path)) << a.path;
            EXPECT_EQ(a.details.find("ERROR"), std::string::npos) << a.details;
        }
        EXPECT_EQ(kinds, *c.kinds) << c.name;
        EXPECT_EQ(run->outputs.artifacts[3].details,
                  "Kongsberg KMALL multibeam · EM 304 · bounds, depth range and ping list");
        EXPECT_FALSE(run->stitch_layout);
        EXPECT_FALSE(run->layout_confirmation_required);
        EXPECT_FALSE(run->video_rendering);
    }
}

// The products' own failures come back under "Pipeline failed: " with every cause, after both
// progress reports.
TEST(ApiRunPipeline, MultibeamProductFailure) {
    fixtures::TemporaryFolder folder;
    fixtures::write_file(folder / "line4.kmall", survey_file());
    fixtures::write_file(folder / "occupied", std::vector<std::uint8_t>{1, 2, 3});
    PipelineOptions options;
    const fs::path base = folder / "occupied" / "runs";
    options.output_dir = base.string();

    test::RecordingSink sink;
    const Result<PipelineResult> run =
        api_run_pipeline((folder / "line4.kmall").string(), options, &sink);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message().rfind("Pipeline failed: create " + base.string() + ": ", 0), 0U)
        << run.error().message();
    EXPECT_EQ(sink.reports,
              (Reports{{"Reading multibeam soundings...", 20}, {"Gridding bathymetry...", 60}}));
}

// The page's preview of a KMALL file is the shaded depth map and the soundings note; the
// waterfall flag is not consulted and nothing of a side-scan layout is filled.
TEST(ApiRenderPreview, MultibeamFile) {
    fixtures::TemporaryFolder folder;
    fixtures::write_file(folder / "line4.kmall", survey_file());
    const std::string note = "Multibeam: 252 soundings, depth 20–21.1 m. The export colours the "
                             "bathymetry by depth.";
    PipelineOptions metric;
    metric.unit_system = "metric";
    for (const bool map : {true, false}) {
        const Result<PreviewResult> preview =
            api_render_preview((folder / "line4.kmall").string(), metric, true, map, 512);
        ASSERT_TRUE(preview) << preview.error().full_text();
        EXPECT_FALSE(preview->waterfall);
        EXPECT_FALSE(preview->stitch_layout);
        EXPECT_FALSE(preview->layout_confirmation_required);
        EXPECT_FALSE(preview->water_column);
        EXPECT_EQ(preview->notes, std::vector<std::string>{note});
        ASSERT_EQ(preview->map.has_value(), map);
        if (map) {
            EXPECT_EQ(preview->map->image.png.rfind("data:image/png;base64,", 0), 0U);
            EXPECT_GT(preview->map->image.width, 0U);
            EXPECT_LT(preview->map->west, preview->map->east);
            EXPECT_LT(preview->map->south, preview->map->north);
            EXPECT_GT(preview->map->export_resolution_m, 0.0);
        }
    }
}

} // namespace
} // namespace kestrune
