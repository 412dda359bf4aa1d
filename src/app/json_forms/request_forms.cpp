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

// How a value of one type is read and written.
template <class T> struct Codec {
    Result<T> (*read)(const Json&);
    void (*write)(const T&, JsonWriter&);
};

constexpr Codec<bool> kBool{json_read::read_bool,
                            [](const bool& v, JsonWriter& out) { out.boolean(v); }};
constexpr Codec<float> kF32{json_read::read_f32,
                            [](const float& v, JsonWriter& out) { out.f32(v); }};
constexpr Codec<double> kF64{json_read::read_f64,
                             [](const double& v, JsonWriter& out) { out.f64(v); }};
constexpr Codec<std::uint32_t> kU32{
    json_read::read_u32, [](const std::uint32_t& v, JsonWriter& out) { out.integer(v); }};
constexpr Codec<std::uint64_t> kU64{
    json_read::read_u64, [](const std::uint64_t& v, JsonWriter& out) { out.integer(v); }};
constexpr Codec<std::string> kString{json_read::read_string,
                                     [](const std::string& v, JsonWriter& out) { out.string(v); }};
constexpr Codec<std::optional<std::string>> kOptionalString{
    json_read::read_optional_string,
    [](const std::optional<std::string>& v, JsonWriter& out) { out.optional_string(v); }};
constexpr Codec<std::optional<std::uint64_t>> kOptionalU64{
    json_read::read_optional_u64,
    [](const std::optional<std::uint64_t>& v, JsonWriter& out) { out.optional_integer(v); }};
constexpr Codec<std::vector<std::string>> kStringList{
    json_read::read_string_list, [](const std::vector<std::string>& v, JsonWriter& out) {
        out.begin_array();
        for (const std::string& text : v) {
            out.string(text);
        }
        out.end_array();
    }};
constexpr Codec<WaterColumn> kWaterColumn{
    [](const Json& v) { return json_read::read_enum<WaterColumn>(v, kWaterColumnNames); },
    [](const WaterColumn& v, JsonWriter& out) { out.string(water_column_text(v)); }};
constexpr Codec<MagOptions> kMag{mag_options_from_json, serialize_mag_options};
constexpr Codec<std::vector<ChannelAlignment>> kAlignments{deserialize_channel_alignments,
                                                           serialize_channel_alignments};
constexpr Codec<OutputTuning> kTuning{deserialize_output_tuning, serialize_output_tuning};

// The options of a record in their written (and positional) order, each with its JSON key, and
// the record an absent key takes its value from.
template <class Record> struct OptionTable {
    struct Row {
        json_read::Field<Record> read;
        std::function<void(const Record&, JsonWriter&)> write;
    };
    std::vector<Row> rows;
    std::vector<json_read::Field<Record>> fields; // the rows' readers, for read_record
    Record defaults;

    OptionTable(std::vector<Row> list, Record when_absent)
        : rows(std::move(list)), defaults(std::move(when_absent)) {
        for (const Row& row : rows) {
            fields.push_back(row.read);
        }
    }

    Result<Record> read(const Json& value, const json_read::RecordShape& shape) const {
        return json_read::read_record<Record>(value, shape, fields, defaults);
    }

    void write(const Record& record, JsonWriter& out) const {
        out.begin_object();
        for (const Row& row : rows) {
            row.write(record, out);
        }
        out.end_object();
    }
};

template <class Record, class T>
typename OptionTable<Record>::Row option(std::string_view key, T Record::*member, Codec<T> codec,
                                         bool required = false) {
    return {json_read::field(key, member, codec.read, required),
            [key, member, codec](const Record& record, JsonWriter& out) {
                out.key(key);
                codec.write(record.*member, out);
            }};
}

const OptionTable<OutputTuning>& tuning_table() {
    using T = OutputTuning;
    static const OptionTable<OutputTuning> table(
        {
            option("rangeFlatten", &T::range_flatten, kF32),
            option("brightness", &T::brightness, kF32),
            option("contrast", &T::contrast, kF32),
            option("gamma", &T::gamma, kF32),
            option("equalize", &T::equalize, kF32),
            option("centreTrim", &T::centre_trim, kF32),
            option("detail", &T::detail, kF32),
            option("waterColumn", &T::water_column, kWaterColumn),
            option("recordedGain", &T::recorded_gain, kBool),
        },
        OutputTuning{});
    return table;
}

const OptionTable<ChannelAlignment>& alignment_table() {
    using A = ChannelAlignment;
    constexpr bool required = true;
    static const OptionTable<ChannelAlignment> table(
        {
            option("channelId", &A::channel_id, kU32, required),
            option("role", &A::role, kString, required),
            option("generation", &A::generation, kString, required),
            option("flip", &A::flip, kBool, required),
            option("invert", &A::invert, kBool, required),
        },
        ChannelAlignment{});
    return table;
}

// The record the reader starts from: an absent key takes these values.
PipelineOptions pipeline_options_when_absent() {
    PipelineOptions options = pipeline_options_default();
    options.colormap.clear(); // drawn as "amber" by the palette lookup
    options.unit_system = default_unit_system();
    options.nadir_mode = default_nadir_mode();
    return options;
}

const OptionTable<PipelineOptions>& pipeline_table() {
    using P = PipelineOptions;
    constexpr bool required = true;
    static const OptionTable<PipelineOptions> table(
        {
            option("outputDir", &P::output_dir, kOptionalString),
            option("video", &P::video, kBool, required),
            option("kml", &P::kml, kBool, required),
            option("kmz", &P::kmz, kBool, required),
            option("mbtiles", &P::mbtiles, kBool, required),
            option("mosaic", &P::mosaic, kBool, required),
            option("waterfall", &P::waterfall, kBool, required),
            option("arcgis", &P::arcgis, kBool, required),
            option("webViewer", &P::web_viewer, kBool, required),
            option("noaaEnc", &P::noaa_enc, kBool),
            option("mag", &P::mag, kMag),
            option("colormap", &P::colormap, kString),
            option("removeWaterColumn", &P::remove_water_column, kBool),
            option("videoHeight", &P::video_height, kU32),
            option("videoFps", &P::video_fps, kU32),
            option("overlayDepth", &P::overlay_depth, kBool),
            option("overlayTemperature", &P::overlay_temperature, kBool),
            option("overlayGps", &P::overlay_gps, kBool),
            option("overlayTransducer", &P::overlay_transducer, kBool),
            option("overlaySpeed", &P::overlay_speed, kBool),
            option("videoSimple", &P::video_simple, kBool),
            option("videoDownscopeRtl", &P::video_downscope_rtl, kBool),
            option("scientificVideo", &P::scientific_video, kBool),
            option("reportPage", &P::report_page, kBool),
            option("unitSystem", &P::unit_system, kString),
            option("detectionMode", &P::detection_mode, kString),
            option("detectionMinSize", &P::detection_min_size, kU32),
            option("detectionMaxSize", &P::detection_max_size, kU32),
            option("detectionSensitivity", &P::detection_sensitivity, kF32),
            option("detectionClutter", &P::detection_clutter, kF32),
            option("channelAlignments", &P::channel_alignments, kAlignments),
            option("stitchLayoutId", &P::stitch_layout_id, kOptionalString),
            option("videoSpeedMode", &P::video_speed_mode, kString),
            option("videoReadablePingsPerSec", &P::video_readable_pings_per_sec, kF32),
            option("showPayloadDebugOverlay", &P::show_payload_debug_overlay, kBool),
            option("nadirMode", &P::nadir_mode, kString),
            option("vireon", &P::vireon, kBool),
            option("vireonTiles", &P::vireon_tiles, kU64),
            option("curveletDenoise", &P::curvelet_denoise, kBool),
            option("curveletAuto", &P::curvelet_auto, kBool),
            option("curveletThreshold", &P::curvelet_threshold, kF32),
            option("exportPreset", &P::export_preset, kString),
            option("transducerOffsetM", &P::transducer_offset_m, kF64),
            option("perWingTvg", &P::per_wing_tvg, kBool),
            option("extraInputFiles", &P::extra_input_files, kStringList),
            option("mosaicMaxGridDim", &P::mosaic_max_grid_dim, kOptionalU64),
            option("tuning", &P::tuning, kTuning),
            option("segments", &P::segments, kBool),
            option("segmentLengthM", &P::segment_length_m, kF64),
            option("skipStationary", &P::skip_stationary, kBool),
            option("alignPasses", &P::align_passes, kBool),
            option("formatDefaults", &P::format_defaults, kBool),
        },
        pipeline_options_when_absent());
    return table;
}

} // namespace

Result<OutputTuning> deserialize_output_tuning(const Json& value) {
    return tuning_table().read(value, {"OutputTuning", 0});
}

void serialize_output_tuning(const OutputTuning& tuning, JsonWriter& out) {
    tuning_table().write(tuning, out);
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
    return alignment_table().read(value, {"ChannelAlignment", 5});
}

Result<std::vector<ChannelAlignment>> deserialize_channel_alignments(const Json& value) {
    return json_read::read_list<ChannelAlignment>(value, deserialize_channel_alignment);
}

void serialize_channel_alignment(const ChannelAlignment& alignment, JsonWriter& out) {
    alignment_table().write(alignment, out);
}

void serialize_channel_alignments(const std::vector<ChannelAlignment>& list, JsonWriter& out) {
    out.begin_array();
    for (const ChannelAlignment& a : list) {
        serialize_channel_alignment(a, out);
    }
    out.end_array();
}

Result<PipelineOptions> deserialize_pipeline_options(const Json& value) {
    return pipeline_table().read(value, {"PipelineOptions", 9});
}

void serialize_pipeline_options(const PipelineOptions& options, JsonWriter& out) {
    pipeline_table().write(options, out);
}

std::string pipeline_options_to_json(const PipelineOptions& options) {
    JsonWriter out;
    serialize_pipeline_options(options, out);
    return out.take();
}

} // namespace kestrune
