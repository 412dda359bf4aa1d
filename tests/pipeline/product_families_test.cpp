/*
 * Checks how a run's PipelineOptions are narrowed to the options of the multibeam, NMEA log and
 * video families, and how a family's ProductRun is turned back into a PipelineResult. The
 * comparisons are on whole structs, so a field that is dropped or mixed up shows without being
 * checked by name. Building a family's options does not depend on whether it runs: the video
 * options are filled even with run.video off.
 */
#include "pipeline/product_families.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// A family's own defaults are the run's defaults: a family tested on its defaults is tested as
// a default run drives it.
TEST(ProductFamilies, DefaultsAgreeWithTheRunDefaults) {
    const PipelineOptions defaults = pipeline_options_default();
    EXPECT_EQ(multibeam_options(defaults), MultibeamOptions{});
    EXPECT_EQ(nmea_log_options(defaults), NmeaLogOptions{});
    EXPECT_EQ(video_options(defaults), VideoOptions{});
}

// Every option a family reads reaches it from the run's options, and no other.
TEST(ProductFamilies, RunOptionsReachTheirFamily) {
    // A field the mapping forgets stays at its default in the result, so a value set here only
    // tests something where it differs from that default.
    PipelineOptions run = pipeline_options_default();
    run.output_dir = "/runs";
    run.mosaic_max_grid_dim = 512;
    run.kmz = false;
    run.web_viewer = false;
    run.noaa_enc = true;
    run.colormap = "grayscale";
    run.unit_system = "metric";
    run.tuning.brightness = 0.25F;
    run.tuning.water_column = WaterColumn::downscanFill;
    run.video_fps = 12;
    run.video_height = 720;
    run.overlay_depth = true;
    run.overlay_speed = true;
    run.overlay_gps = true;
    run.scientific_video = true;
    run.video_speed_mode = "gps";
    run.video_readable_pings_per_sec = 7.5F;
    run.curvelet_denoise = true;
    run.remove_water_column = true;
    run.nadir_mode = "fill";
    run.channel_alignments = {{4, "port", "gen2", true, false}};
    // Read by no family of these.
    run.video = false;
    run.mbtiles = false;
    run.detection_mode = "all";

    MultibeamOptions multibeam;
    multibeam.output_dir = "/runs";
    multibeam.max_grid_dim = 512;
    multibeam.kmz = false;
    multibeam.web_viewer = false;
    multibeam.noaa_enc = true;
    multibeam.colormap = "grayscale";
    multibeam.unit_system = "metric";
    // Multibeam takes the whole tuning, while video below takes just the water column from it, so
    // the brightness of 0.25 reaches only multibeam.
    multibeam.tuning = run.tuning;
    EXPECT_EQ(multibeam_options(run), multibeam);

    EXPECT_EQ(nmea_log_options(run), (NmeaLogOptions{"/runs", "metric"}));

    VideoOptions video;
    video.fps = 12;
    video.height = 720;
    video.overlay_depth = true;
    video.overlay_speed = true;
    video.overlay_gps = true;
    video.scientific = true;
    video.colormap = "grayscale";
    video.speed_mode = "gps";
    video.readable_pings_per_sec = 7.5F;
    video.curvelet_denoise = true;
    video.remove_water_column = true;
    video.water_column = WaterColumn::downscanFill;
    video.nadir_mode = "fill";
    video.channel_alignments = run.channel_alignments;
    EXPECT_EQ(video_options(run), video);
}

TEST(ProductFamilies, ResultCarriesTheFolderAndLinesOnly) {
    const ProductRun run{"/runs/line", {{"kml", "/runs/line/track.kml", "Trackline"}}};
    const PipelineResult result = pipeline_result_from(run);
    // Starts from a default PipelineResult and fills in two fields, so the conversion has to leave
    // all the others at their defaults.
    PipelineResult expected;
    expected.outputs.output_dir = "/runs/line";
    expected.outputs.artifacts = run.artifacts;
    EXPECT_EQ(result, expected) << "no stitch layout, no layout confirmation, no video";
}

} // namespace
} // namespace kestrune
