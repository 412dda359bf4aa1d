#include "pipeline/outputs/driver.hpp"

#include "export/output_paths.hpp"
#include "model/parallel.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/outputs/geographic_step.hpp"
#include "pipeline/outputs/layout_step.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/outputs/run_failure.hpp"
#include "pipeline/outputs/run_folder.hpp"
#include "pipeline/outputs/run_state.hpp"
#include "pipeline/outputs/waterfall_step.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace kestrune {
namespace {

// The answer of a run that stops to ask for the layout: no folder, no product.
PipelineOutputs pending_layout_outputs(LayoutDecision layout, WaterColumnReport water_column) {
    PipelineOutputs outputs;
    outputs.resolved_alignments = std::move(layout.alignments);
    outputs.stitch_layout = std::move(layout.proposal);
    outputs.resolved_sidescan_pair = layout.pair;
    outputs.layout_confirmation_required = true;
    outputs.water_column = std::move(water_column);
    return outputs;
}

PipelineOutputs outputs_of(RunState& state) {
    PipelineOutputs outputs;
    outputs.output_dir = path_display_text(state.folder);
    outputs.artifacts = std::move(state.artifacts);
    outputs.resolved_alignments = state.layout.alignments;
    outputs.stitch_layout = state.layout.proposal;
    outputs.resolved_sidescan_pair = state.layout.pair;
    outputs.water_column = state.water_column;
    return outputs;
}

// A run whose products all failed is a failed run. A folder that got no file (no product was
// asked for) is removed, and the answer names none.
Result<PipelineOutputs> finished_run(RunState& state) {
    if (std::optional<Error> failure = every_product_failed(state.artifacts)) {
        return fail(std::move(*failure));
    }
    state.end_stage();
    if (state.progress != nullptr) {
        state.progress->complete();
    }
    std::error_code ignored;
    if (std::filesystem::is_empty(state.folder, ignored) &&
        std::filesystem::remove(state.folder, ignored)) {
        state.folder.clear();
    }
    return outputs_of(state);
}

// Once the output folder's file system is full every later product would fail too: the run
// stops at the first product that failed for want of space, and fails with its error.
std::optional<Error> stop_for_full_disk(const RunState& state) {
    return full_disk_failure(state.artifacts);
}

void append(std::vector<OutputArtifact>& to, std::vector<OutputArtifact> lines) {
    to.insert(to.end(), std::make_move_iterator(lines.begin()),
              std::make_move_iterator(lines.end()));
}

// One product step with its stage of the bar and the report of its start.
struct ChainStep {
    RunStage stage;
    std::string_view text; // empty: no report
    void (*run)(RunState&);
};

// One or more product steps that run one after the other.
struct ProductChain {
    std::vector<ChainStep> steps;
    bool needs_maps = false; // reads the geographic mosaic and the pass layers
};

// The steps after the geographic block, in the order their lines appear. None reads what
// another writes, except the KMZ the KML, so those two form one chain.
std::vector<ProductChain> product_steps(const RunState& state) {
    const PipelineOptions& opts = state.options();
    const bool detections = state.run.detections && !state.run.detections->detections.empty();
    std::vector<ProductChain> chains;
    auto add = [&](bool on, RunStage stage, std::string_view text, void (*step)(RunState&),
                   bool needs_maps = false) {
        if (on) {
            chains.push_back({{{stage, text, step}}, needs_maps});
        }
    };
    add(opts.mbtiles, RunStage::mbtiles, "Writing MBTiles tile set...", write_mbtiles_step);
    if (opts.kml || opts.kmz) {
        ProductChain chain;
        chain.needs_maps = opts.kmz;
        if (opts.kml) {
            chain.steps.push_back({RunStage::track_kml, "Generating KML...", write_track_kml_step});
        }
        if (opts.kmz) {
            chain.steps.push_back({RunStage::kmz, "Generating KMZ Map...", write_kmz_step});
        }
        chains.push_back(std::move(chain));
    }
    add(opts.vireon, RunStage::vireon, "Running Vireon alignment...", run_vireon_step);
    add(opts.arcgis, RunStage::arcgis, "Writing ArcGIS layer...", write_arcgis_step);
    add(opts.web_viewer, RunStage::viewer, "Generating Web Viewer...", write_web_viewer_step, true);
    add(opts.video, RunStage::video, kVideoReport, render_video_step);
    add(detections, RunStage::detections, "Writing detection exports...",
        write_detection_exports_step);
    add(!opts.extra_input_files.empty(), RunStage::multi_file_plan, "", write_multi_file_plan_step);
    return chains;
}

void run_chain(RunState& state, const ProductChain& chain) {
    for (const ChainStep& step : chain.steps) {
        if (step.text.empty()) {
            state.end_stage();
            state.stage = step.stage;
        } else {
            state.report(step.stage, step.text);
        }
        step.run(state);
    }
    state.end_stage();
}

// The stages this run will go through, in the driver's order. A planned stage that finds
// nothing to do (no passes to align, no echo for the video) only moves the bar on sooner.
std::vector<RunStage> planned_stages(const RunState& state, std::span<const ProductChain> chains) {
    const PipelineOptions& opts = state.options();
    std::vector<RunStage> stages = {RunStage::preparation};
    if (opts.waterfall && opts.mosaic && opts.curvelet_denoise) {
        stages.push_back(RunStage::denoise);
    }
    if (opts.waterfall) {
        stages.push_back(RunStage::waterfalls);
    }
    if (opts.mosaic || opts.kmz || opts.web_viewer) {
        stages.push_back(RunStage::geographic_block);
        if (!state.run.no_positions_skip) {
            if (opts.align_passes) {
                stages.push_back(RunStage::pass_alignment);
            }
            if (opts.segments && (opts.kmz || opts.web_viewer)) {
                stages.push_back(RunStage::pass_layers);
            }
        }
    }
    for (const ProductChain& chain : chains) {
        for (const ChainStep& step : chain.steps) {
            stages.push_back(step.stage);
        }
    }
    if (opts.report_page) {
        stages.push_back(RunStage::survey_report);
    }
    return stages;
}

RunSize run_size(const RunState& state) {
    RunSize size;
    const SonarLog& working = state.working();
    size.pings = working.pings.size();
    for (const SonarPing& ping : working.pings) {
        size.samples += ping.samples.size();
    }
    size.detection = state.run.detections.has_value();
    size.vireon_tiles = state.options().vireon_tiles;
    if (state.options().video) {
        const ExpectedVideo video = expected_video(state);
        size.video_frames = video.frames;
        size.video_frame_pixels = video.frame_pixels;
        size.lossless_video = video.lossless;
    }
    return size;
}

// Runs the chains, side by side when the pool has more than one thread, each with a state of
// its own so that its lines can be put back in step order; the map products read the run's
// mosaic through the one chain that needs it, the KMZ and viewer chains one after the other.
// Returns the full-disk error that stops the run, if any: between chains when they run one
// after the other, once all have ended when they run side by side.
std::optional<Error> run_product_steps(RunState& state, const std::vector<ProductChain>& chains) {
    if (worker_pool_threads() <= 1 || chains.size() <= 1) {
        for (const ProductChain& chain : chains) {
            run_chain(state, chain);
            if (std::optional<Error> full = stop_for_full_disk(state)) {
                return full;
            }
        }
        return std::nullopt;
    }
    std::vector<std::unique_ptr<RunState>> own(chains.size());
    std::vector<std::size_t> map_chains;
    for (std::size_t c = 0; c < chains.size(); ++c) {
        if (chains[c].needs_maps) {
            map_chains.push_back(c);
            continue;
        }
        own[c] = std::make_unique<RunState>(state.run, state.folder, state.progress);
        own[c]->layout = state.layout;
        own[c]->water_column = state.water_column;
        own[c]->sonar_map = state.sonar_map;
        own[c]->track_kml_written = state.track_kml_written;
    }
    std::vector<std::vector<OutputArtifact>> lines(chains.size());
    std::vector<std::exception_ptr> failures(chains.size());
    {
        std::vector<std::jthread> threads;
        for (std::size_t c = 0; c < chains.size(); ++c) {
            if (own[c]) {
                threads.emplace_back([&, c] {
                    try {
                        run_chain(*own[c], chains[c]);
                    } catch (...) {
                        failures[c] = std::current_exception();
                    }
                });
            }
        }
        // The chains that read the mosaic share the run's own state, one after the other.
        for (const std::size_t c : map_chains) {
            const std::size_t before = state.artifacts.size();
            try {
                run_chain(state, chains[c]);
            } catch (...) {
                failures[c] = std::current_exception();
            }
            lines[c].assign(std::make_move_iterator(state.artifacts.begin() + before),
                            std::make_move_iterator(state.artifacts.end()));
            state.artifacts.resize(before);
        }
    }
    for (std::size_t c = 0; c < chains.size(); ++c) {
        if (failures[c]) {
            std::rethrow_exception(failures[c]);
        }
        if (own[c]) {
            lines[c] = std::move(own[c]->artifacts);
            state.track_kml_written = state.track_kml_written || own[c]->track_kml_written;
        }
        append(state.artifacts, std::move(lines[c]));
    }
    return stop_for_full_disk(state);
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
    LayoutDecision layout = decide_stitch_layout(run.working(), run.with_preset);
    WaterColumnReport water_column = plan_run_water_column(run.working(), run.with_preset, layout);
    // A run that must ask for the layout writes nothing: the build that follows the answer
    // makes the run's folder, so no half folder stays behind.
    if (layout.confirmation_pending) {
        return pending_layout_outputs(std::move(layout), std::move(water_column));
    }
    Result<std::filesystem::path> folder = create_run_folder(input_path, run);
    if (!folder) {
        return fail(folder.error());
    }
    const RunFolderClaim claim(*folder);
    RunState state(run, std::move(*folder), nullptr);
    state.layout = std::move(layout);
    state.water_column = std::move(water_column);
    const PipelineOptions& opts = state.options();
    const std::vector<ProductChain> chains = product_steps(state);
    RunProgress bar(progress, stage_shares(planned_stages(state, chains), run_size(state)));
    state.progress = &bar;

    if (opts.waterfall && opts.mosaic && opts.curvelet_denoise) {
        state.report(RunStage::denoise, "Denoising channels...");
        state.denoised = denoise_channel_pictures(group_channels_by_id(state.working()),
                                                  opts.curvelet_threshold, run.image);
    }
    if (opts.waterfall) {
        state.report(RunStage::waterfalls, "Rendering Waterfall Image...");
        append(state.artifacts,
               write_waterfall_images(WaterfallStepInputs{state.working(), opts, run.image,
                                                          state.denoised, state.folder}));
    }
    if (std::optional<Error> full = stop_for_full_disk(state)) {
        return fail(std::move(*full));
    }

    if (opts.mosaic || opts.kmz || opts.web_viewer) {
        state.report(RunStage::geographic_block, "Building Geographic Mosaic...");
        run_geographic_block(state);
    }
    state.end_stage();
    if (std::optional<Error> full = stop_for_full_disk(state)) {
        return fail(std::move(*full));
    }
    if (std::optional<Error> full = run_product_steps(state, chains)) {
        return fail(std::move(*full));
    }
    if (opts.report_page) {
        state.report(RunStage::survey_report, "Writing survey report...");
        build_survey_report_step(state);
        if (std::optional<Error> full = stop_for_full_disk(state)) {
            return fail(std::move(*full));
        }
    }
    return finished_run(state);
}

} // namespace kestrune
