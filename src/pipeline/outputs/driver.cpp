#include "pipeline/outputs/driver.hpp"

#include "export/output_paths.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/outputs/geographic_step.hpp"
#include "pipeline/outputs/layout_step.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/outputs/run_failure.hpp"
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

// A run whose products all failed is a failed run.
Result<PipelineOutputs> finished_run(RunState& state, bool pending) {
    if (std::optional<Error> failure = every_product_failed(state.artifacts)) {
        return fail(std::move(*failure));
    }
    return outputs_of(state, pending);
}

// Once the output folder's file system is full every later product would fail too: the run
// stops at the first product that failed for want of space, and fails with its error.
std::optional<Error> stop_for_full_disk(const RunState& state) {
    return full_disk_failure(state.artifacts);
}

struct ProductStep {
    bool wanted = false;
    const char* progress = nullptr; // the report made when the step starts, if any
    std::uint8_t percent = 0;
    void (*run)(RunState&) = nullptr;
};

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
    if (std::optional<Error> full = stop_for_full_disk(state)) {
        return fail(std::move(*full));
    }
    if (state.layout.confirmation_pending) {
        if (opts.kml) {
            state.report("Generating KML...", 85);
            write_pending_layout_kml_step(state);
        }
        return finished_run(state, true);
    }

    if (opts.mosaic || opts.kmz || opts.web_viewer) {
        state.report("Building Geographic Mosaic...", 75);
        run_geographic_block(state);
    }
    if (std::optional<Error> full = stop_for_full_disk(state)) {
        return fail(std::move(*full));
    }
    // The products made from the run's shared results, in their fixed order.
    const ProductStep later[] = {
        {opts.mbtiles, nullptr, 0, write_mbtiles_step},
        {opts.kml, "Generating KML...", 85, write_track_kml_step},
        {opts.kmz, "Generating KMZ Map...", 90, write_kmz_step},
        {opts.vireon, "Running Vireon alignment...", 93, run_vireon_step},
        {opts.arcgis, nullptr, 0, write_arcgis_step},
        {opts.web_viewer, "Generating Web Viewer...", 95, write_web_viewer_step},
        {opts.video, "Rendering scrolling waterfall video...", 92, render_video_step},
        {true, nullptr, 0, write_detection_exports_step},
        {!opts.extra_input_files.empty(), nullptr, 0, write_multi_file_plan_step},
        {opts.report_page, nullptr, 0, build_survey_report_step},
    };
    for (const ProductStep& step : later) {
        if (!step.wanted) {
            continue;
        }
        if (step.progress != nullptr) {
            state.report(step.progress, step.percent);
        }
        step.run(state);
        if (std::optional<Error> full = stop_for_full_disk(state)) {
            return fail(std::move(*full));
        }
    }
    return finished_run(state, false);
}

} // namespace kestrune
