/*
 * One table for each record pairs its JSON keys with struct members and codecs, and the same table
 * both reads and writes, so the two directions share keys and order. A table is built on its first
 * use and then handed out as a const reference. The pipeline table nests the other two: its tuning
 * row calls the public tuning functions below, and its alignment row uses the list codec from the
 * header, which calls the alignment functions for the elements. Moving a row changes the order of
 * the written keys and the slots of a positional array.
 */
#include "app/json_forms/request_forms.hpp"

namespace kestrune {
namespace {

constexpr JsonCodec<MagOptions> kMag{mag_options_from_json, serialize_mag_options};
// A nested tuning object is read on its own, starting from OutputTuning{}. So a tuning object
// holding only gamma takes its other eight values from there, while a missing tuning key keeps the
// tuning of pipeline_options_when_absent().
constexpr JsonCodec<OutputTuning> kTuning{deserialize_output_tuning, serialize_output_tuning};
constexpr auto kOptionalText = kOptional<kText>;
constexpr auto kOptionalU64 = kOptional<kU64>;

// No row is marked required, so an empty object reads as a plain OutputTuning{}.
const JsonTable<OutputTuning>& tuning_table() {
    using T = OutputTuning;
    static const JsonTable<OutputTuning> table(
        {
            row("rangeFlatten", &T::range_flatten, kF32),
            row("brightness", &T::brightness, kF32),
            row("contrast", &T::contrast, kF32),
            row("gamma", &T::gamma, kF32),
            row("equalize", &T::equalize, kF32),
            row("centreTrim", &T::centre_trim, kF32),
            row("detail", &T::detail, kF32),
            row("waterColumn", &T::water_column, kWaterColumn),
            row("recordedGain", &T::recorded_gain, kBool),
        },
        OutputTuning{});
    return table;
}

// Every row is required, so the blank ChannelAlignment{} passed at the end is not there to fill
// gaps for a sender. A channel without a generation still has to send that key, with empty text.
const JsonTable<ChannelAlignment>& alignment_table() {
    using A = ChannelAlignment;
    constexpr bool required = true;
    static const JsonTable<ChannelAlignment> table(
        {
            row("channelId", &A::channel_id, kU32, required),
            row("role", &A::role, kText, required),
            row("generation", &A::generation, kText, required),
            row("flip", &A::flip, kBool, required),
            row("invert", &A::invert, kBool, required),
        },
        ChannelAlignment{});
    return table;
}

// The record the reader starts from: an absent key takes these values.
PipelineOptions pipeline_options_when_absent() {
    // The general defaults come first because three fields are then overwritten; calling
    // pipeline_options_default() later would undo them. A request without these keys can therefore
    // differ from a record made by that function alone.
    PipelineOptions options = pipeline_options_default();
    options.colormap.clear(); // drawn as "amber" by the palette lookup
    options.unit_system = default_unit_system();
    options.nadir_mode = default_nadir_mode();
    return options;
}

// The starting record is computed once, when the table is first built, so later reads reuse the
// same unit system and nadir mode for absent keys. outputDir comes first but is not required; the
// eight required flags, video to webViewer, follow it in slots 2 to 9 of a positional array. A new
// row put anywhere but at the end shifts the slots of the rows after it.
const JsonTable<PipelineOptions>& pipeline_table() {
    using P = PipelineOptions;
    constexpr bool required = true;
    static const JsonTable<PipelineOptions> table(
        {
            row("outputDir", &P::output_dir, kOptionalText),
            row("video", &P::video, kBool, required),
            row("kml", &P::kml, kBool, required),
            row("kmz", &P::kmz, kBool, required),
            row("mbtiles", &P::mbtiles, kBool, required),
            row("mosaic", &P::mosaic, kBool, required),
            row("waterfall", &P::waterfall, kBool, required),
            row("arcgis", &P::arcgis, kBool, required),
            row("webViewer", &P::web_viewer, kBool, required),
            row("noaaEnc", &P::noaa_enc, kBool),
            row("mag", &P::mag, kMag),
            row("colormap", &P::colormap, kText),
            row("removeWaterColumn", &P::remove_water_column, kBool),
            row("videoHeight", &P::video_height, kU32),
            row("videoFps", &P::video_fps, kU32),
            row("overlayDepth", &P::overlay_depth, kBool),
            row("overlayTemperature", &P::overlay_temperature, kBool),
            row("overlayGps", &P::overlay_gps, kBool),
            row("overlayTransducer", &P::overlay_transducer, kBool),
            row("overlaySpeed", &P::overlay_speed, kBool),
            row("videoSimple", &P::video_simple, kBool),
            row("videoDownscopeRtl", &P::video_downscope_rtl, kBool),
            row("scientificVideo", &P::scientific_video, kBool),
            row("reportPage", &P::report_page, kBool),
            row("unitSystem", &P::unit_system, kText),
            row("detectionMode", &P::detection_mode, kText),
            row("detectionMinSize", &P::detection_min_size, kU32),
            row("detectionMaxSize", &P::detection_max_size, kU32),
            row("detectionSensitivity", &P::detection_sensitivity, kF32),
            row("detectionClutter", &P::detection_clutter, kF32),
            row("channelAlignments", &P::channel_alignments, kChannelAlignments),
            row("stitchLayoutId", &P::stitch_layout_id, kOptionalText),
            row("videoSpeedMode", &P::video_speed_mode, kText),
            row("videoReadablePingsPerSec", &P::video_readable_pings_per_sec, kF32),
            row("showPayloadDebugOverlay", &P::show_payload_debug_overlay, kBool),
            row("nadirMode", &P::nadir_mode, kText),
            row("vireon", &P::vireon, kBool),
            row("vireonTiles", &P::vireon_tiles, kU64),
            row("curveletDenoise", &P::curvelet_denoise, kBool),
            row("curveletAuto", &P::curvelet_auto, kBool),
            row("curveletThreshold", &P::curvelet_threshold, kF32),
            row("exportPreset", &P::export_preset, kText),
            row("transducerOffsetM", &P::transducer_offset_m, kF64),
            row("perWingTvg", &P::per_wing_tvg, kBool),
            row("extraInputFiles", &P::extra_input_files, kTextList),
            row("mosaicMaxGridDim", &P::mosaic_max_grid_dim, kOptionalU64),
            row("tuning", &P::tuning, kTuning),
            row("segments", &P::segments, kBool),
            row("segmentLengthM", &P::segment_length_m, kF64),
            row("skipStationary", &P::skip_stationary, kBool),
            row("alignPasses", &P::align_passes, kBool),
            row("formatDefaults", &P::format_defaults, kBool),
        },
        pipeline_options_when_absent());
    return table;
}

} // namespace

Result<OutputTuning> deserialize_output_tuning(const nlohmann::json& value) {
    return tuning_table().read(value, {"OutputTuning", 0});
}

void serialize_output_tuning(const OutputTuning& tuning, JsonWriter& out) {
    tuning_table().write(tuning, out);
}

std::string output_tuning_to_json(const OutputTuning& tuning) {
    return tuning_table().text(tuning);
}

Result<ChannelAlignment> deserialize_channel_alignment(const nlohmann::json& value) {
    return alignment_table().read(value, {"ChannelAlignment", 5});
}

// The list codec calls deserialize_channel_alignment for an element, so a list read here and the
// channelAlignments row of the pipeline options follow the same rules.
Result<std::vector<ChannelAlignment>> deserialize_channel_alignments(const nlohmann::json& value) {
    return kChannelAlignments.read(value);
}

void serialize_channel_alignment(const ChannelAlignment& alignment, JsonWriter& out) {
    alignment_table().write(alignment, out);
}

void serialize_channel_alignments(const std::vector<ChannelAlignment>& list, JsonWriter& out) {
    kChannelAlignments.write(list, out);
}

Result<PipelineOptions> deserialize_pipeline_options(const nlohmann::json& value) {
    return pipeline_table().read(value, {"PipelineOptions", 9});
}

// Appends to the caller's writer, so the record can sit inside a larger answer;
// pipeline_options_to_json gives a text that stands alone.
void serialize_pipeline_options(const PipelineOptions& options, JsonWriter& out) {
    pipeline_table().write(options, out);
}

std::string pipeline_options_to_json(const PipelineOptions& options) {
    return pipeline_table().text(options);
}

} // namespace kestrune
