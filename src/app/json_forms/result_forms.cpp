#include "app/json_forms/result_forms.hpp"

#include "app/json_forms/request_forms.hpp"
#include "imaging/tuning.hpp"

namespace kestrune {

void serialize_output_artifact(const OutputArtifact& artifact, JsonWriter& out) {
    out.begin_object();
    out.key("kind").string(artifact.kind);
    out.key("path").string(artifact.path);
    out.key("details").string(artifact.details);
    out.end_object();
}

void serialize_stitch_layout_candidate(const StitchLayoutCandidate& candidate, JsonWriter& out) {
    out.begin_object();
    out.key("id").string(candidate.id);
    out.key("label").string(candidate.label);
    out.key("confidence").f32(candidate.confidence);
    out.key("mode").string(candidate.mode);
    out.key("portChannel").optional_integer(candidate.port_channel);
    out.key("starChannel").optional_integer(candidate.star_channel);
    out.key("warnings").begin_array();
    for (const std::string& warning : candidate.warnings) {
        out.string(warning);
    }
    out.end_array();
    out.key("portFlip").boolean(candidate.port_flip);
    out.key("starFlip").boolean(candidate.star_flip);
    out.end_object();
}

void serialize_stitch_layout_proposal(const StitchLayoutProposal& proposal, JsonWriter& out) {
    out.begin_object();
    out.key("autoConfidence").f32(proposal.auto_confidence);
    out.key("needsConfirmation").boolean(proposal.needs_confirmation);
    out.key("recommendedId").string(proposal.recommended_id);
    out.key("candidates").begin_array();
    for (const StitchLayoutCandidate& candidate : proposal.candidates) {
        serialize_stitch_layout_candidate(candidate, out);
    }
    out.end_array();
    out.end_object();
}

void serialize_water_column_report(const WaterColumnReport& report, JsonWriter& out) {
    out.begin_object();
    out.key("requested").string(water_column_text(report.requested));
    out.key("applied").string(water_column_text(report.applied));
    out.key("map").string(water_column_text(report.map));
    out.key("note").optional_string(report.note);
    out.key("pings").integer(report.pings);
    out.key("tracked").integer(report.tracked);
    out.key("carried").integer(report.carried);
    out.key("downscanChannel").optional_integer(report.downscan_channel);
    out.key("filled").integer(report.filled);
    out.key("unfilled").integer(report.unfilled);
    out.key("metresPerPixel").optional_f64(report.metres_per_pixel);
    out.end_object();
}

void serialize_sidescan_pair(const SidescanPair& pair, JsonWriter& out) {
    out.begin_array();
    out.optional_integer(pair.port);
    out.optional_integer(pair.starboard);
    out.end_array();
}

void serialize_pipeline_outputs(const PipelineOutputs& outputs, JsonWriter& out) {
    out.begin_object();
    out.key("outputDir").string(outputs.output_dir);
    out.key("artifacts").begin_array();
    for (const OutputArtifact& artifact : outputs.artifacts) {
        serialize_output_artifact(artifact, out);
    }
    out.end_array();
    if (outputs.stitch_layout) {
        out.key("stitchLayout");
        serialize_stitch_layout_proposal(*outputs.stitch_layout, out);
    }
    out.key("layoutConfirmationRequired").boolean(outputs.layout_confirmation_required);
    out.key("resolvedSidescanPair");
    serialize_sidescan_pair(outputs.resolved_sidescan_pair, out);
    out.key("resolvedAlignments");
    serialize_channel_alignments(outputs.resolved_alignments, out);
    if (outputs.water_column) {
        out.key("waterColumn");
        serialize_water_column_report(*outputs.water_column, out);
    }
    out.end_object();
}

void serialize_pipeline_result(const PipelineResult& result, JsonWriter& out) {
    out.begin_object();
    out.key("outputs");
    serialize_pipeline_outputs(result.outputs, out);
    out.key("layoutConfirmationRequired").boolean(result.layout_confirmation_required);
    if (result.stitch_layout) {
        out.key("stitchLayout");
        serialize_stitch_layout_proposal(*result.stitch_layout, out);
    }
    out.key("videoRendering").boolean(result.video_rendering);
    if (!result.notes.empty()) {
        out.key("notes").begin_array();
        for (const std::string& note : result.notes) {
            out.string(note);
        }
        out.end_array();
    }
    out.end_object();
}

std::string pipeline_result_to_json(const PipelineResult& result) {
    JsonWriter out;
    serialize_pipeline_result(result, out);
    return out.take();
}

} // namespace kestrune
