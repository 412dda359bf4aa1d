#include "app/json_forms/request_forms.hpp"
#include "model/diagnostics.hpp"
#include "platform/child_process.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

// The records the page's own scripts build (tests/ui/support/options_records.mjs), read with the
// program's request reader exactly as run_sonar_pipeline and render_preview read them.
TEST(PageOptionsRecord, ThePageBuildsWhatTheRequestReaderAccepts) {
    const std::filesystem::path script = std::filesystem::path(KESTRUNE_SOURCE_ROOT) / "tests" /
                                         "ui" / "support" / "options_records.mjs";
    Result<platform::ProgramRun> node = platform::run_program({"node", script.string()});
    if (!node) {
        GTEST_SKIP() << "node is not installed (scripts/setup installs it)";
    }
    ASSERT_EQ(node->status, 0) << node->err;
    const nlohmann::json records = nlohmann::json::parse(node->out);
    ASSERT_EQ(records.size(), 3U);

    std::vector<PipelineOptions> read;
    const DiagnosticCapture notes;
    for (const nlohmann::json& record : records) {
        Result<PipelineOptions> options = deserialize_pipeline_options(record);
        ASSERT_TRUE(options.has_value()) << options.error().full_text() << "\n" << record.dump();
        read.push_back(*options);
    }
    // Every key the page sends is read: a preview on each slider move notes nothing.
    EXPECT_TRUE(notes.lines().empty()) << notes.text();

    // No controls: every product off, the default tuning.
    const PipelineOptions& bare = read[0];
    EXPECT_FALSE(bare.video || bare.mosaic || bare.waterfall || bare.kml || bare.kmz ||
                 bare.mbtiles || bare.arcgis || bare.web_viewer);
    EXPECT_EQ(bare.output_dir, std::nullopt);
    EXPECT_EQ(bare.tuning, OutputTuning{});
    EXPECT_EQ(bare.vireon_tiles, 20U);

    // The document's own initial states.
    const PipelineOptions& initial = read[1];
    EXPECT_TRUE(initial.video && initial.mosaic && initial.waterfall && initial.kml &&
                initial.kmz && initial.mbtiles && initial.arcgis && initial.web_viewer);
    EXPECT_TRUE(initial.vireon && initial.curvelet_denoise && initial.per_wing_tvg &&
                initial.segments && initial.skip_stationary);
    EXPECT_FALSE(initial.align_passes || initial.scientific_video || initial.overlay_depth ||
                 initial.report_page);
    EXPECT_EQ(initial.output_dir, "/tmp/kestrune-out");
    EXPECT_EQ(initial.nadir_mode, "stitch");
    EXPECT_EQ(initial.unit_system, "imperial");
    EXPECT_EQ(initial.colormap, "amber");
    EXPECT_EQ(initial.video_height, 1080U);
    EXPECT_EQ(initial.segment_length_m, 0.0);
    EXPECT_EQ(initial.detection_mode, "");
    EXPECT_EQ(initial.tuning, OutputTuning{});
    EXPECT_TRUE(initial.channel_alignments.empty());

    // A preset, flipped wings and an applied suggestion.
    const PipelineOptions& changed = read[2];
    EXPECT_FALSE(changed.video) << "the box wins over the suggestion";
    EXPECT_TRUE(changed.report_page);
    EXPECT_EQ(changed.mosaic_max_grid_dim, 4096U);
    EXPECT_EQ(changed.curvelet_threshold, 0.08F);
    EXPECT_EQ(changed.tuning.range_flatten, 0.8F);
    EXPECT_EQ(changed.tuning.brightness, 0.06F);
    EXPECT_EQ(changed.tuning.gamma, 1.35F);
    EXPECT_EQ(changed.tuning.detail, 1.0F);
    EXPECT_EQ(changed.tuning.water_column, WaterColumn::remove);
    EXPECT_EQ(changed.export_preset, "google_earth");
    EXPECT_EQ(changed.detection_mode, "basic");
    EXPECT_EQ(changed.segment_length_m, 600.0);
    EXPECT_EQ(changed.video_height, 1440U);
    EXPECT_EQ(changed.stitch_layout_id, "pair-3-4");
    EXPECT_EQ(changed.channel_alignments,
              (std::vector<ChannelAlignment>{{3, "port_sidescan", "", true, false},
                                             {4, "starboard_sidescan", "uhd2", false, false}}));
}

} // namespace
} // namespace kestrune
