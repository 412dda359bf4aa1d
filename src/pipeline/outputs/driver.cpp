#include "pipeline/outputs/driver.hpp"

#include "export/output_paths.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/outputs/geographic_step.hpp"
#include "pipeline/outputs/layout_step.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/outputs/run_state.hpp"
#include "pipeline/outputs/waterfall_step.hpp"

#include <utility>

namespace kestrune {
namespace {

PipelineOutputs outputs_of(RunState& state, bool pending) {
    PipelineOutputs outputs;
    outputs.output_dir = path_display_text(state.folder);
    outputs.artifacts = std::move(state.artifacts);
    outputs.resolved_alignments = state.layout.alignments;
    outputs.stitch_layout = state.layout.proposal;
    outputs.resolved_sidescan_pair = state.layout.pair;
    outputs.layout_confirmation_required = pending;
    outputs.water_column = state.water_column;
    return outputs;
}

void append(std::vector<OutputArtifact>& to, std::vector<OutputArtifact> lines) {
    to.insert(to.end(), std::make_move_iterator(lines.begin()),
              std::make_move_iterator(lines.end()));
}

} // namespace

PipelineResult pipeline_result_from(PipelineOutputs outputs) {
    PipelineResult result;
    result.stitch_layout = outputs.stitch_layout;
    result.layout_confirmation_required = outputs.layout_confirmation_required;
    result.video_rendering = false;
    result.outputs = std::move(outputs);
    return result;
}

Result<PipelineOutputs> run_output_pipeline(std::string_view input_path, const SonarLog& recording,
                                            const PipelineOptions& options,
                                            ProgressSink* progress) {
    const PreparedRun run = prepare_run(input_path, recording, options);
    Result<std::filesystem::path> folder = create_run_folder(input_path, run);
    if (!folder) {
        return fail(folder.error());
    }
    RunState state(run, std::move(*folder), progress);
    const PipelineOptions& opts = state.options();

    if (opts.waterfall && opts.mosaic && opts.curvelet_denoise) {
        state.report("Denoising channels...", 62);
        state.denoised = denoise_channel_pictures(group_channels_by_id(state.working()),
                                                  opts.curvelet_threshold, run.image);
    }
    state.layout = decide_stitch_layout(state.working(), opts);
    state.water_column = plan_run_water_column(state.working(), opts, state.layout);

    if (opts.waterfall) {
        state.report("Rendering Waterfall Image...", 65);
        append(state.artifacts,
               write_waterfall_images(WaterfallStepInputs{state.working(), opts, run.image,
                                                          state.denoised, state.folder}));
    }
    if (state.layout.confirmation_pending) {
        if (opts.kml) {
            state.report("Generating KML...", 85);
            write_pending_layout_kml_step(state);
        }
        return outputs_of(state, true);
    }

    if (opts.mosaic || opts.kmz || opts.web_viewer) {
        state.report("Building Geographic Mosaic...", 75);
        run_geographic_block(state);
    }
    if (opts.mbtiles) {
        write_mbtiles_step(state);
    }
    if (opts.kml) {
        state.report("Generating KML...", 85);
        write_track_kml_step(state);
    }
    if (opts.kmz) {
        state.report("Generating KMZ Map...", 90);
        write_kmz_step(state);
    }
    if (opts.vireon) {
        state.report("Running Vireon alignment...", 93);
        run_vireon_step(state);
    }
    if (opts.arcgis) {
        write_arcgis_step(state);
    }
    if (opts.web_viewer) {
        state.report("Generating Web Viewer...", 95);
        write_web_viewer_step(state);
    }
    if (opts.video) {
        state.report("Rendering scrolling waterfall video...", 92);
        render_video_step(state);
    }
    write_detection_exports_step(state);
    if (!opts.extra_input_files.empty()) {
        write_multi_file_plan_step(state);
    }
    if (opts.report_page) {
        build_survey_report_step(state);
    }
    return outputs_of(state, false);
}

} // namespace kestrune
