/*
 * Writes the answers of several commands as JSON text. Each record is described by a table of keys
 * and members, and larger records reuse the writers of smaller ones, so an image looks the same
 * alone or inside a map. The ..._to_json functions start a writer, call the matching serializer
 * and take the text. The tile-pair answer and the colour tables are built by hand with the
 * writer's own calls.
 */
#include "app/json_forms/preview_forms.hpp"

#include "app/json_forms/request_forms.hpp"
#include "app/json_forms/result_forms.hpp"

namespace kestrune {
namespace {

// Tiers go out as words and not as enum numbers. The null reader makes this codec and the next one
// usable for writing only.
constexpr JsonCodec<HostTier> kHostTier{
    nullptr, [](const HostTier& tier, JsonWriter& out) { out.string(host_tier_text(tier)); }};
constexpr JsonCodec<OutputTier> kOutputTier{
    nullptr, [](const OutputTier& tier, JsonWriter& out) { out.string(output_tier_text(tier)); }};

} // namespace

void serialize_preview_image(const PreviewImage& image, JsonWriter& out) {
    using I = PreviewImage;
    static const JsonTable<I> table({
        row("png", &I::png, kText),
        row("width", &I::width, kU32),
        row("height", &I::height, kU32),
    });
    table.write(image, out);
}

void serialize_geo_image(const GeoImage& image, JsonWriter& out) {
    using G = GeoImage;
    // The nested image gets a codec made on the spot from serialize_preview_image, with null in
    // place of the reader.
    static const JsonTable<G> table({
        row("image", &G::image, {nullptr, serialize_preview_image}),
        row("west", &G::west, kF64),
        row("south", &G::south, kF64),
        row("east", &G::east, kF64),
        row("north", &G::north, kF64),
        row("resolutionM", &G::resolution_m, kF64),
        row("exportResolutionM", &G::export_resolution_m, kF64),
    });
    table.write(image, out);
}

void serialize_preview_result(const PreviewResult& result, JsonWriter& out) {
    using P = PreviewResult;
    // Rows made with row_skipped_when_absent drop the key altogether, so a preview without a map
    // has no "map" key. The plain rows are written every time, which lets the page count on notes
    // and elapsedMs being there.
    static const JsonTable<P> table({
        row_skipped_when_absent("waterfall", &P::waterfall, {nullptr, serialize_preview_image}),
        row_skipped_when_absent("map", &P::map, {nullptr, serialize_geo_image}),
        row_skipped_when_absent("stitchLayout", &P::stitch_layout, kStitchLayoutProposal),
        row("layoutConfirmationRequired", &P::layout_confirmation_required, kBool),
        row("resolvedSidescanPair", &P::resolved_sidescan_pair, kSidescanPair),
        row("resolvedAlignments", &P::resolved_alignments, kChannelAlignments),
        row("notes", &P::notes, kTextList),
        row_skipped_when_absent("waterColumn", &P::water_column, kWaterColumnReport),
        row("elapsedMs", &P::elapsed_ms, kU64),
    });
    table.write(result, out);
}

std::string preview_result_to_json(const PreviewResult& result) {
    JsonWriter out;
    serialize_preview_result(result, out);
    return out.take();
}

// Built by hand because serialize_vireon_report takes a third argument, the treatment of absent
// pair errors, and a table's writer has room only for the value and the output.
std::string vireon_run_to_json(const VireonRun& run) {
    JsonWriter out;
    out.begin_object();
    // The key must be written immediately before the report, which then supplies its value.
    out.key("report");
    serialize_vireon_report(run.report, out, AbsentPairError::omitted);
    out.key("sheet").string(run.sheet);
    out.end_object();
    return out.take();
}

void serialize_host_profile(const HostProfile& profile, JsonWriter& out) {
    using H = HostProfile;
    static const JsonTable<H> table({
        row("logicalCores", &H::logical_cores, kU64),
        row("totalRamGb", &H::total_ram_gb, kF64),
        row("tier", &H::tier, kHostTier),
        row("suggestedWorkerThreads", &H::suggested_worker_threads, kU64),
        row("platform", &H::platform, kText),
        row("allocatorActive", &H::allocator_active, kBool),
    });
    table.write(profile, out);
}

std::string host_profile_to_json(const HostProfile& profile) {
    JsonWriter out;
    serialize_host_profile(profile, out);
    return out.take();
}

void serialize_survey_info(const SurveyInfo& survey, JsonWriter& out) {
    using S = SurveyInfo;
    // survey_of_input sets only the ping count and the format, so after it "hardware" appears only
    // if a new SurveyInfo already starts with one.
    static const JsonTable<S> table({
        row("pingCount", &S::ping_count, kU64),
        row("format", &S::format, kText),
        row_skipped_when_absent("hardware", &S::hardware, kText),
    });
    table.write(survey, out);
}

// Joins the host, the survey and the proposed options in one answer. The tier asked for and the
// tier it resolved to go through the same codec, so the page can compare the two words directly.
void serialize_suggested_settings(const SuggestedSettings& settings, JsonWriter& out) {
    using S = SuggestedSettings;
    static const JsonTable<S> table({
        row("host", &S::host, {nullptr, serialize_host_profile}),
        row("survey", &S::survey, {nullptr, serialize_survey_info}),
        row("tier", &S::tier, kOutputTier),
        row("resolvedTier", &S::resolved_tier, kOutputTier),
        row("outputOnNetworkShare", &S::output_on_network_share, kBool),
        row("options", &S::options, {nullptr, serialize_pipeline_options}),
        row("notes", &S::notes, kTextList),
    });
    table.write(settings, out);
}

std::string suggested_settings_to_json(const SuggestedSettings& settings) {
    JsonWriter out;
    serialize_suggested_settings(settings, out);
    return out.take();
}

std::string colormap_luts_to_json(const std::map<std::string, std::string>& tables) {
    JsonWriter out;
    out.begin_object();
    // std::map walks its keys in sorted order, which gives stable output without a sort here:
    // "Zebra" comes before "apple", because capitals have lower byte values. An empty map gives
    // {}.
    for (const auto& [name, text] : tables) {
        out.key(name).string(text);
    }
    out.end_object();
    return out.take();
}

} // namespace kestrune
