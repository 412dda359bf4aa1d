/*
 * Writes the answer of a processing run from the top down: pipeline_result_to_json makes one
 * JsonWriter, and the nested serializers append to it in turn, from result to outputs to
 * artifacts, layout and water column. The records use static tables built on first use, except the
 * sidescan pair, which is written by hand as an array. The codecs for artifacts, statuses,
 * products and candidates have a null read half and serve writing only. A missing value is handled
 * row by row: some keys stay and others are left out.
 */
#include "app/json_forms/result_forms.hpp"

#include "app/json_forms/request_forms.hpp"

namespace kestrune {
namespace {

constexpr auto kOptionalText = kOptional<kText>;
constexpr auto kOptionalU32 = kOptional<kU32>;
constexpr auto kOptionalF64 = kOptional<kF64>;
constexpr JsonCodec<OutputArtifact> kArtifact{nullptr, serialize_output_artifact};
constexpr JsonCodec<ArtifactStatus> kArtifactStatus{
    nullptr, [](const ArtifactStatus& status, JsonWriter& out) {
        out.string(artifact_status_text(status));
    }};
// Key and label are both taken from what product_row returns for the same product, so the two
// written values belong together.
constexpr JsonCodec<Product> kProductKey{
    nullptr, [](const Product& product, JsonWriter& out) { out.string(product_row(product).key); }};
constexpr JsonCodec<Product> kProductLabel{nullptr, [](const Product& product, JsonWriter& out) {
                                               out.string(product_row(product).label);
                                           }};
constexpr JsonCodec<StitchLayoutCandidate> kCandidate{nullptr, serialize_stitch_layout_candidate};

} // namespace

void serialize_output_artifact(const OutputArtifact& artifact, JsonWriter& out) {
    using A = OutputArtifact;
    static const JsonTable<A> table({
        row("kind", &A::kind, kText),
        row("path", &A::path, kText),
        row("details", &A::details, kText),
        // What became of the product and which product it is, as data: the page and the
        // report read these, never the details' wording.
        row("status", &A::status, kArtifactStatus),
        row("product", &A::product, kProductKey),
        row("label", &A::product, kProductLabel),
    });
    table.write(artifact, out);
}

// A layout may lack a channel on one side, yet portChannel and starChannel are ordinary rows, so
// their keys are not dropped the way row_skipped_when_absent drops them.
void serialize_stitch_layout_candidate(const StitchLayoutCandidate& candidate, JsonWriter& out) {
    using C = StitchLayoutCandidate;
    static const JsonTable<C> table({
        row("id", &C::id, kText),
        row("label", &C::label, kText),
        row("confidence", &C::confidence, kF32),
        row("mode", &C::mode, kText),
        row("portChannel", &C::port_channel, kOptionalU32),
        row("starChannel", &C::star_channel, kOptionalU32),
        row("warnings", &C::warnings, kTextList),
        row("portFlip", &C::port_flip, kBool),
        row("starFlip", &C::star_flip, kBool),
    });
    table.write(candidate, out);
}

void serialize_stitch_layout_proposal(const StitchLayoutProposal& proposal, JsonWriter& out) {
    using P = StitchLayoutProposal;
    static const JsonTable<P> table({
        row("autoConfidence", &P::auto_confidence, kF32),
        row("needsConfirmation", &P::needs_confirmation, kBool),
        row("recommendedId", &P::recommended_id, kText),
        row("candidates", &P::candidates, kList<kCandidate>),
    });
    table.write(proposal, out);
}

// The three modes use the same codec as the tuning's waterColumn, so the answer names them in the
// words a request uses.
void serialize_water_column_report(const WaterColumnReport& report, JsonWriter& out) {
    using W = WaterColumnReport;
    static const JsonTable<W> table({
        row("requested", &W::requested, kWaterColumn),
        row("applied", &W::applied, kWaterColumn),
        row("map", &W::map, kWaterColumn),
        row("note", &W::note, kOptionalText),
        row("pings", &W::pings, kU64),
        row("tracked", &W::tracked, kU64),
        row("carried", &W::carried, kU64),
        row("downscanChannel", &W::downscan_channel, kOptionalU32),
        row("filled", &W::filled, kU64),
        row("unfilled", &W::unfilled, kU64),
        row("metresPerPixel", &W::metres_per_pixel, kOptionalF64),
    });
    table.write(report, out);
}

// The sides have no keys, so position alone tells them apart: port 4 with no starboard gives
// [4,null]. Both calls must stay, or a lone starboard would be taken for port.
void serialize_sidescan_pair(const SidescanPair& pair, JsonWriter& out) {
    out.begin_array();
    out.optional_integer(pair.port);
    out.optional_integer(pair.starboard);
    out.end_array();
}

// stitchLayout and waterColumn disappear when absent, so a reader has to test for the keys.
// resolvedAlignments uses the request codec, so its elements have the form that
// deserialize_channel_alignment reads.
void serialize_pipeline_outputs(const PipelineOutputs& outputs, JsonWriter& out) {
    using O = PipelineOutputs;
    static const JsonTable<O> table({
        row("outputDir", &O::output_dir, kText),
        row("artifacts", &O::artifacts, kList<kArtifact>),
        row_skipped_when_absent("stitchLayout", &O::stitch_layout, kStitchLayoutProposal),
        row("layoutConfirmationRequired", &O::layout_confirmation_required, kBool),
        row("resolvedSidescanPair", &O::resolved_sidescan_pair, kSidescanPair),
        row("resolvedAlignments", &O::resolved_alignments, kChannelAlignments),
        row_skipped_when_absent("waterColumn", &O::water_column, kWaterColumnReport),
    });
    table.write(outputs, out);
}

// layoutConfirmationRequired and stitchLayout also appear inside outputs, but come from separate
// members there; each place shows what its own record holds. An empty notes list drops its key, so
// a missing key means no notes.
void serialize_pipeline_result(const PipelineResult& result, JsonWriter& out) {
    using R = PipelineResult;
    static const JsonTable<R> table({
        row("outputs", &R::outputs, {nullptr, serialize_pipeline_outputs}),
        row("layoutConfirmationRequired", &R::layout_confirmation_required, kBool),
        row_skipped_when_absent("stitchLayout", &R::stitch_layout, kStitchLayoutProposal),
        row("videoRendering", &R::video_rendering, kBool),
        row("notes", &R::notes, kTextList).only_when([](const R& r) { return !r.notes.empty(); }),
    });
    table.write(result, out);
}

std::string pipeline_result_to_json(const PipelineResult& result) {
    JsonWriter out;
    serialize_pipeline_result(result, out);
    return out.take();
}

} // namespace kestrune
