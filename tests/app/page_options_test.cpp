#include "app/json_forms/request_forms.hpp"
#include "model/diagnostics.hpp"
#include "pipeline/presets.hpp"
#include "platform/child_process.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

namespace kestrune {
namespace {

// The JSON array a script of tests/ui/support prints; none when node is missing.
std::optional<nlohmann::json> page_records(const char* script_name) {
    const std::filesystem::path script =
        std::filesystem::path(KESTRUNE_SOURCE_ROOT) / "tests" / "ui" / "support" / script_name;
    Result<platform::ProgramRun> node = platform::run_program({"node", script.string()});
    if (!node) {
        return std::nullopt;
    }
    EXPECT_EQ(node->status, 0) << node->err;
    return nlohmann::json::parse(node->out, nullptr, false);
}

// The page tells the run to remove the water column through its tuning choice; a preset of the
// program through its switch. Either way the run removes it.
PipelineOptions with_water_column_as_choice(PipelineOptions options) {
    if (options.remove_water_column && options.tuning.water_column == WaterColumn::keep) {
        options.tuning.water_column = WaterColumn::remove;
    }
    options.remove_water_column = false;
    return options;
}

// The records the page's own scripts build (tests/ui/support/options_records.mjs), read with the
// program's request reader exactly as run_sonar_pipeline and render_preview read them.
TEST(PageOptionsRecord, ThePageBuildsWhatTheRequestReaderAccepts) {
    const std::optional<nlohmann::json> printed = page_records("options_records.mjs");
    if (!printed) {
        GTEST_SKIP() << "node is not installed (scripts/setup installs it)";
    }
    const nlohmann::json& records = *printed;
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

// The page's copy of the export presets (EXPORT_PRESETS in ui/options.js) sets on its controls
// exactly what apply_export_preset sets on a run, so that the boxes show what the run makes:
// the program's preset applied to the record sent before the choice gives the record sent after.
TEST(PageOptionsRecord, ExportPresetsSetWhatTheProgramsPresetsSet) {
    const std::optional<nlohmann::json> records = page_records("preset_records.mjs");
    if (!records) {
        GTEST_SKIP() << "node is not installed (scripts/setup installs it)";
    }
    ASSERT_TRUE(records->is_array());
    std::set<std::string> presets;
    for (const nlohmann::json& record : *records) {
        const std::string name = record.at("preset").get<std::string>();
        SCOPED_TRACE(name + (record.at("ticked").get<bool>() ? ", every box ticked" : ", none"));
        presets.insert(name);
        const Result<PipelineOptions> before = deserialize_pipeline_options(record.at("before"));
        const Result<PipelineOptions> after = deserialize_pipeline_options(record.at("after"));
        ASSERT_TRUE(before && after);
        const ExportPreset preset = parse_export_preset(name);
        ASSERT_NE(preset, ExportPreset::none);
        PipelineOptions expected = *before;
        expected.export_preset = name;
        apply_export_preset(preset, expected);
        const nlohmann::json program =
            nlohmann::json::parse(pipeline_options_to_json(with_water_column_as_choice(expected)));
        const nlohmann::json page =
            nlohmann::json::parse(pipeline_options_to_json(with_water_column_as_choice(*after)));
        // The patch from the program's record to the page's names each key they disagree on.
        EXPECT_TRUE(program == page) << nlohmann::json::diff(program, page).dump();
    }
    EXPECT_EQ(presets, (std::set<std::string>{"google_earth", "publication", "reefmaster"}));
}

} // namespace
} // namespace kestrune
