#include "app/json_forms/request_forms.hpp"

#include "app/json_forms/json_reader.hpp"

#include <array>
#include <string_view>

namespace kestrune {
namespace {

using json_read::Field;
using json_read::field;
using json_read::Json;

constexpr std::array<std::string_view, 3> kWaterColumnNames = {"keep", "remove", "downscanFill"};
constexpr std::array<std::string_view, 2> kBackgroundNames = {"running_median", "surface"};
constexpr std::array<std::string_view, 2> kPositionNames = {"file", "computed"};

const std::vector<Field<OutputTuning>>& tuning_fields() {
    using namespace json_read;
    static const std::vector<Field<OutputTuning>> fields = {
        field("rangeFlatten", &OutputTuning::range_flatten, read_f32),
        field("brightness", &OutputTuning::brightness, read_f32),
        field("contrast", &OutputTuning::contrast, read_f32),
        field("gamma", &OutputTuning::gamma, read_f32),
        field("equalize", &OutputTuning::equalize, read_f32),
        field("centreTrim", &OutputTuning::centre_trim, read_f32),
        field("detail", &OutputTuning::detail, read_f32),
        field("waterColumn", &OutputTuning::water_column,
              [](const Json& v) { return read_enum<WaterColumn>(v, kWaterColumnNames); }),
        field("recordedGain", &OutputTuning::recorded_gain, read_bool),
    };
    return fields;
}

const std::vector<Field<MagOptions>>& mag_fields() {
    using namespace json_read;
    using M = MagOptions;
    static const std::vector<Field<MagOptions>> fields = {
        field("background", &M::background,
              [](const Json& v) { return read_enum<Background>(v, kBackgroundNames); }),
        field("surfaceOrder", &M::surface_order, read_u64),
        field("dropFlagged", &M::drop_flagged, read_bool),
        field("dropGradient", &M::drop_gradient, read_bool),
        field("spikeRemoval", &M::spike_removal, read_bool),
        field("spikeWindowS", &M::spike_window_s, read_f64),
        field("spikeK", &M::spike_k, read_f64),
        field("spikeFloorNt", &M::spike_floor_nt, read_f64),
        field("plausibleMinNt", &M::plausible_min_nt, read_f64),
        field("plausibleMaxNt", &M::plausible_max_nt, read_f64),
        field("maxDevFromMedianNt", &M::max_dev_from_median_nt, read_f64),
        field("position", &M::position,
              [](const Json& v) { return read_enum<PositionSource>(v, kPositionNames); }),
        field("smoothTrackS", &M::smooth_track_s, read_f64),
        field("lineGapS", &M::line_gap_s, read_f64),
        field("headingWindowS", &M::heading_window_s, read_f64),
        field("turnDeg", &M::turn_deg, read_f64),
        field("minSpeedMps", &M::min_speed_mps, read_f64),
        field("minLineM", &M::min_line_m, read_f64),
        field("slowWindowS", &M::slow_window_s, read_f64),
        field("headingCorrection", &M::heading_correction, read_bool),
        field("tieDistanceM", &M::tie_distance_m, read_f64),
        field("gridCellM", &M::grid_cell_m, read_f64),
        field("gridMaxGapM", &M::grid_max_gap_m, read_f64),
        field("pickMinPpNt", &M::pick_min_pp_nt, read_f64),
        field("pickKNoise", &M::pick_k_noise, read_f64),
        field("pickWindowM", &M::pick_window_m, read_f64),
        field("pickMatchM", &M::pick_match_m, read_f64),
        field("maxProfileSheets", &M::max_profile_sheets, read_u64),
    };
    return fields;
}

const std::vector<Field<ChannelAlignment>>& alignment_fields() {
    using namespace json_read;
    using A = ChannelAlignment;
    static const std::vector<Field<ChannelAlignment>> fields = {
        field("channelId", &A::channel_id, read_u32, true),
        field("role", &A::role, read_string, true),
        field("generation", &A::generation, read_string, true),
        field("flip", &A::flip, read_bool, true),
        field("invert", &A::invert, read_bool, true),
    };
    return fields;
}

const std::vector<Field<PipelineOptions>>& pipeline_fields() {
    using namespace json_read;
    using P = PipelineOptions;
    constexpr bool required = true;
    static const std::vector<Field<PipelineOptions>> fields = {
        field("outputDir", &P::output_dir, read_optional_string),
        field("video", &P::video, read_bool, required),
        field("kml", &P::kml, read_bool, required),
        field("kmz", &P::kmz, read_bool, required),
        field("mbtiles", &P::mbtiles, read_bool, required),
        field("mosaic", &P::mosaic, read_bool, required),
        field("waterfall", &P::waterfall, read_bool, required),
        field("arcgis", &P::arcgis, read_bool, required),
        field("webViewer", &P::web_viewer, read_bool, required),
        field("noaaEnc", &P::noaa_enc, read_bool),
        field("mag", &P::mag, mag_options_from_json),
        field("colormap", &P::colormap, read_string),
        field("removeWaterColumn", &P::remove_water_column, read_bool),
        field("videoHeight", &P::video_height, read_u32),
        field("videoFps", &P::video_fps, read_u32),
        field("overlayDepth", &P::overlay_depth, read_bool),
        field("overlayTemperature", &P::overlay_temperature, read_bool),
        field("overlayGps", &P::overlay_gps, read_bool),
        field("overlayTransducer", &P::overlay_transducer, read_bool),
        field("overlaySpeed", &P::overlay_speed, read_bool),
        field("videoSimple", &P::video_simple, read_bool),
        field("videoDownscopeRtl", &P::video_downscope_rtl, read_bool),
        field("scientificVideo", &P::scientific_video, read_bool),
        field("reportPage", &P::report_page, read_bool),
        field("unitSystem", &P::unit_system, read_string),
        field("detectionMode", &P::detection_mode, read_string),
        field("detectionMinSize", &P::detection_min_size, read_u32),
        field("detectionMaxSize", &P::detection_max_size, read_u32),
        field("detectionSensitivity", &P::detection_sensitivity, read_f32),
        field("detectionClutter", &P::detection_clutter, read_f32),
        field("channelAlignments", &P::channel_alignments, deserialize_channel_alignments),
        field("stitchLayoutId", &P::stitch_layout_id, read_optional_string),
        field("videoSpeedMode", &P::video_speed_mode, read_string),
        field("videoReadablePingsPerSec", &P::video_readable_pings_per_sec, read_f32),
        field("showPayloadDebugOverlay", &P::show_payload_debug_overlay, read_bool),
        field("nadirMode", &P::nadir_mode, read_string),
        field("vireon", &P::vireon, read_bool),
        field("vireonTiles", &P::vireon_tiles, read_u64),
        field("curveletDenoise", &P::curvelet_denoise, read_bool),
        field("curveletAuto", &P::curvelet_auto, read_bool),
        field("curveletThreshold", &P::curvelet_threshold, read_f32),
        field("exportPreset", &P::export_preset, read_string),
        field("transducerOffsetM", &P::transducer_offset_m, read_f64),
        field("perWingTvg", &P::per_wing_tvg, read_bool),
        field("extraInputFiles", &P::extra_input_files, read_string_list),
        field("mosaicMaxGridDim", &P::mosaic_max_grid_dim, read_optional_u64),
        field("tuning", &P::tuning, deserialize_output_tuning),
        field("segments", &P::segments, read_bool),
        field("segmentLengthM", &P::segment_length_m, read_f64),
        field("skipStationary", &P::skip_stationary, read_bool),
        field("alignPasses", &P::align_passes, read_bool),
        field("formatDefaults", &P::format_defaults, read_bool),
    };
    return fields;
}

// The record the reader starts from: an absent key takes these values.
PipelineOptions pipeline_options_when_absent() {
    PipelineOptions options = pipeline_options_default();
    options.colormap.clear(); // drawn as "amber" by the palette lookup
    options.unit_system = default_unit_system();
    options.nadir_mode = default_nadir_mode();
    return options;
}

} // namespace

Result<OutputTuning> deserialize_output_tuning(const Json& value) {
    return json_read::read_record<OutputTuning>(value, {"OutputTuning", 0}, tuning_fields(),
                                                OutputTuning{});
}

void serialize_output_tuning(const OutputTuning& t, JsonWriter& out) {
    out.begin_object();
    out.key("rangeFlatten").f32(t.range_flatten);
    out.key("brightness").f32(t.brightness);
    out.key("contrast").f32(t.contrast);
    out.key("gamma").f32(t.gamma);
    out.key("equalize").f32(t.equalize);
    out.key("centreTrim").f32(t.centre_trim);
    out.key("detail").f32(t.detail);
    out.key("waterColumn").string(water_column_text(t.water_column));
    out.key("recordedGain").boolean(t.recorded_gain);
    out.end_object();
}

std::string output_tuning_to_json(const OutputTuning& tuning) {
    JsonWriter out;
    serialize_output_tuning(tuning, out);
    return out.take();
}

Result<MagOptions> mag_options_from_json(const Json& value) {
    return json_read::read_record<MagOptions>(value, {"MagOptions", 0}, mag_fields(), MagOptions{});
}

Result<ChannelAlignment> deserialize_channel_alignment(const Json& value) {
    return json_read::read_record<ChannelAlignment>(value, {"ChannelAlignment", 5},
                                                    alignment_fields(), ChannelAlignment{});
}

Result<std::vector<ChannelAlignment>> deserialize_channel_alignments(const Json& value) {
    return json_read::read_list<ChannelAlignment>(value, deserialize_channel_alignment);
}

void serialize_channel_alignment(const ChannelAlignment& a, JsonWriter& out) {
    out.begin_object();
    out.key("channelId").integer(a.channel_id);
    out.key("role").string(a.role);
    out.key("generation").string(a.generation);
    out.key("flip").boolean(a.flip);
    out.key("invert").boolean(a.invert);
    out.end_object();
}

void serialize_channel_alignments(const std::vector<ChannelAlignment>& list, JsonWriter& out) {
    out.begin_array();
    for (const ChannelAlignment& a : list) {
        serialize_channel_alignment(a, out);
    }
    out.end_array();
}

Result<PipelineOptions> deserialize_pipeline_options(const Json& value) {
    return json_read::read_record<PipelineOptions>(value, {"PipelineOptions", 9}, pipeline_fields(),
                                                   pipeline_options_when_absent());
}

void serialize_pipeline_options(const PipelineOptions& o, JsonWriter& out) {
    out.begin_object();
    out.key("outputDir").optional_string(o.output_dir);
    out.key("video").boolean(o.video);
    out.key("kml").boolean(o.kml);
    out.key("kmz").boolean(o.kmz);
    out.key("mbtiles").boolean(o.mbtiles);
    out.key("mosaic").boolean(o.mosaic);
    out.key("waterfall").boolean(o.waterfall);
    out.key("arcgis").boolean(o.arcgis);
    out.key("webViewer").boolean(o.web_viewer);
    out.key("noaaEnc").boolean(o.noaa_enc);
    out.key("mag");
    serialize_mag_options(o.mag, out);
    out.key("colormap").string(o.colormap);
    out.key("removeWaterColumn").boolean(o.remove_water_column);
    out.key("videoHeight").integer(o.video_height);
    out.key("videoFps").integer(o.video_fps);
    out.key("overlayDepth").boolean(o.overlay_depth);
    out.key("overlayTemperature").boolean(o.overlay_temperature);
    out.key("overlayGps").boolean(o.overlay_gps);
    out.key("overlayTransducer").boolean(o.overlay_transducer);
    out.key("overlaySpeed").boolean(o.overlay_speed);
    out.key("videoSimple").boolean(o.video_simple);
    out.key("videoDownscopeRtl").boolean(o.video_downscope_rtl);
    out.key("scientificVideo").boolean(o.scientific_video);
    out.key("reportPage").boolean(o.report_page);
    out.key("unitSystem").string(o.unit_system);
    out.key("detectionMode").string(o.detection_mode);
    out.key("detectionMinSize").integer(o.detection_min_size);
    out.key("detectionMaxSize").integer(o.detection_max_size);
    out.key("detectionSensitivity").f32(o.detection_sensitivity);
    out.key("detectionClutter").f32(o.detection_clutter);
    out.key("channelAlignments");
    serialize_channel_alignments(o.channel_alignments, out);
    out.key("stitchLayoutId").optional_string(o.stitch_layout_id);
    out.key("videoSpeedMode").string(o.video_speed_mode);
    out.key("videoReadablePingsPerSec").f32(o.video_readable_pings_per_sec);
    out.key("showPayloadDebugOverlay").boolean(o.show_payload_debug_overlay);
    out.key("nadirMode").string(o.nadir_mode);
    out.key("vireon").boolean(o.vireon);
    out.key("vireonTiles").integer(o.vireon_tiles);
    out.key("curveletDenoise").boolean(o.curvelet_denoise);
    out.key("curveletAuto").boolean(o.curvelet_auto);
    out.key("curveletThreshold").f32(o.curvelet_threshold);
    out.key("exportPreset").string(o.export_preset);
    out.key("transducerOffsetM").f64(o.transducer_offset_m);
    out.key("perWingTvg").boolean(o.per_wing_tvg);
    out.key("extraInputFiles").begin_array();
    for (const std::string& path : o.extra_input_files) {
        out.string(path);
    }
    out.end_array();
    out.key("mosaicMaxGridDim").optional_integer(o.mosaic_max_grid_dim);
    out.key("tuning");
    serialize_output_tuning(o.tuning, out);
    out.key("segments").boolean(o.segments);
    out.key("segmentLengthM").f64(o.segment_length_m);
    out.key("skipStationary").boolean(o.skip_stationary);
    out.key("alignPasses").boolean(o.align_passes);
    out.key("formatDefaults").boolean(o.format_defaults);
    out.end_object();
}

std::string pipeline_options_to_json(const PipelineOptions& options) {
    JsonWriter out;
    serialize_pipeline_options(options, out);
    return out.take();
}

} // namespace kestrune
