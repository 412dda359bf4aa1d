#pragma once

#include "channels/channel_alignment.hpp"
#include "imaging/tuning.hpp"
#include "mag/mag_survey/options.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The options of one processing run, their defaults, and the export presets.
namespace kestrune {

struct PipelineOptions {
    std::optional<std::string> output_dir;
    bool video = true;
    bool kml = true;
    bool kmz = true;
    bool mbtiles = true;
    bool mosaic = true;
    bool waterfall = true;
    bool arcgis = true;
    bool web_viewer = true;
    bool noaa_enc = false;
    MagOptions mag;
    std::string colormap = "amber";
    bool remove_water_column = false;
    std::uint32_t video_height = 1080;
    std::uint32_t video_fps = 24;
    bool overlay_depth = false;
    bool overlay_temperature = false;
    bool overlay_gps = false;
    bool overlay_transducer = false;
    bool overlay_speed = false;
    bool video_simple = true;
    bool video_downscope_rtl = false;
    bool scientific_video = false;
    bool report_page = false;
    std::string unit_system = "imperial";
    std::string detection_mode;
    std::uint32_t detection_min_size = 4;
    std::uint32_t detection_max_size = 500000;
    float detection_sensitivity = 3.0F;
    float detection_clutter = 0.0F;
    std::vector<ChannelAlignment> channel_alignments;
    std::optional<std::string> stitch_layout_id;
    std::string video_speed_mode = "readable";
    float video_readable_pings_per_sec = 2.0F;
    bool show_payload_debug_overlay = false;
    std::string nadir_mode = "stitch";
    bool vireon = false;
    std::uint64_t vireon_tiles = 20;
    bool curvelet_denoise = false;
    bool curvelet_auto = true;
    float curvelet_threshold = 0.05F;
    std::string export_preset;
    double transducer_offset_m = 0.0;
    bool per_wing_tvg = true;
    std::vector<std::string> extra_input_files;
    std::optional<std::uint64_t> mosaic_max_grid_dim;
    OutputTuning tuning;
    bool segments = true;
    double segment_length_m = 0.0;
    bool skip_stationary = true;
    bool align_passes = false;
    bool format_defaults = true;

    friend bool operator==(const PipelineOptions&, const PipelineOptions&) = default;
};

PipelineOptions pipeline_options_default();
std::string default_unit_system();
std::string default_nadir_mode();

// The run options adjusted to the recording when `format_defaults` is set, by the defaults of
// its format's row: unless the user chose otherwise, the water column is removed when it can be
// tracked (in a run with the mosaic, or in every run where the format says so), and recorded
// gain is switched on where the format says so (StarFish logdoc).
PipelineOptions apply_format_defaults(const PipelineOptions& options, const SonarLog& log);

enum class ExportPreset : std::uint8_t {
    none = 0,
    google_earth = 1,
    reefmaster_style = 2,
    publication = 3
};

// Lower-cases the text, reads "_" as "-", and matches the preset words; anything else is none.
ExportPreset parse_export_preset(std::string_view text);
// Overwrites the preset's fields of `options`; none changes nothing.
void apply_export_preset(ExportPreset preset, PipelineOptions& options);

// The options a run over the recording works with. The run and the preview both take theirs
// from here, so that a preview shows what the run will write.
struct EffectiveRunOptions {
    PipelineOptions with_format_defaults; // the caller's options with the format defaults
    PipelineOptions with_preset;          // those with the export preset: what the steps read
};
EffectiveRunOptions effective_run_options(const PipelineOptions& options, const SonarLog& log);

} // namespace kestrune
