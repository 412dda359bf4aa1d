#include "app/json_forms/preview_forms.hpp"

#include "app/json_forms/request_forms.hpp"
#include "app/json_forms/result_forms.hpp"

namespace kestrune {

void serialize_preview_image(const PreviewImage& image, JsonWriter& out) {
    out.begin_object();
    out.key("png").string(image.png);
    out.key("width").integer(image.width);
    out.key("height").integer(image.height);
    out.end_object();
}

void serialize_geo_image(const GeoImage& image, JsonWriter& out) {
    out.begin_object();
    out.key("image");
    serialize_preview_image(image.image, out);
    out.key("west").f64(image.west);
    out.key("south").f64(image.south);
    out.key("east").f64(image.east);
    out.key("north").f64(image.north);
    out.key("resolutionM").f64(image.resolution_m);
    out.key("exportResolutionM").f64(image.export_resolution_m);
    out.end_object();
}

void serialize_preview_result(const PreviewResult& result, JsonWriter& out) {
    out.begin_object();
    if (result.waterfall) {
        out.key("waterfall");
        serialize_preview_image(*result.waterfall, out);
    }
    if (result.map) {
        out.key("map");
        serialize_geo_image(*result.map, out);
    }
    if (result.stitch_layout) {
        out.key("stitchLayout");
        serialize_stitch_layout_proposal(*result.stitch_layout, out);
    }
    out.key("layoutConfirmationRequired").boolean(result.layout_confirmation_required);
    out.key("resolvedSidescanPair");
    serialize_sidescan_pair(result.resolved_sidescan_pair, out);
    out.key("resolvedAlignments");
    serialize_channel_alignments(result.resolved_alignments, out);
    out.key("notes").begin_array();
    for (const std::string& note : result.notes) {
        out.string(note);
    }
    out.end_array();
    if (result.water_column) {
        out.key("waterColumn");
        serialize_water_column_report(*result.water_column, out);
    }
    out.key("elapsedMs").integer(result.elapsed_ms);
    out.end_object();
}

std::string preview_result_to_json(const PreviewResult& result) {
    JsonWriter out;
    serialize_preview_result(result, out);
    return out.take();
}

std::string vireon_run_to_json(const VireonRun& run) {
    JsonWriter out;
    out.begin_object();
    out.key("report");
    serialize_vireon_report(run.report, out, AbsentPairError::omitted);
    out.key("sheet").string(run.sheet);
    out.end_object();
    return out.take();
}

void serialize_host_profile(const HostProfile& profile, JsonWriter& out) {
    out.begin_object();
    out.key("logicalCores").integer(profile.logical_cores);
    out.key("totalRamGb").f64(profile.total_ram_gb);
    out.key("tier").string(host_tier_text(profile.tier));
    out.key("suggestedWorkerThreads").integer(profile.suggested_worker_threads);
    out.key("platform").string(profile.platform);
    out.key("allocatorActive").boolean(profile.allocator_active);
    out.end_object();
}

std::string host_profile_to_json(const HostProfile& profile) {
    JsonWriter out;
    serialize_host_profile(profile, out);
    return out.take();
}

void serialize_survey_info(const SurveyInfo& survey, JsonWriter& out) {
    out.begin_object();
    out.key("pingCount").integer(survey.ping_count);
    out.key("format").string(survey.format);
    if (survey.hardware) {
        out.key("hardware").string(*survey.hardware);
    }
    out.end_object();
}

void serialize_suggested_settings(const SuggestedSettings& settings, JsonWriter& out) {
    out.begin_object();
    out.key("host");
    serialize_host_profile(settings.host, out);
    out.key("survey");
    serialize_survey_info(settings.survey, out);
    out.key("tier").string(output_tier_text(settings.tier));
    out.key("resolvedTier").string(output_tier_text(settings.resolved_tier));
    out.key("outputOnNetworkShare").boolean(settings.output_on_network_share);
    out.key("options");
    serialize_pipeline_options(settings.options, out);
    out.key("notes").begin_array();
    for (const std::string& note : settings.notes) {
        out.string(note);
    }
    out.end_array();
    out.end_object();
}

std::string suggested_settings_to_json(const SuggestedSettings& settings) {
    JsonWriter out;
    serialize_suggested_settings(settings, out);
    return out.take();
}

std::string colormap_luts_to_json(const std::map<std::string, std::string>& tables) {
    JsonWriter out;
    out.begin_object();
    for (const auto& [name, text] : tables) {
        out.key(name).string(text);
    }
    out.end_object();
    return out.take();
}

} // namespace kestrune
