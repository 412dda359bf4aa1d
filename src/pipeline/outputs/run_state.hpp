#pragma once

#include "imaging/enhance.hpp"
#include "imaging/intensity.hpp"
#include "mosaic/grid.hpp"
#include "pipeline/outputs/layout_step.hpp"
#include "pipeline/outputs/pass_layer.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/outputs/run_progress.hpp"
#include "pipeline/outputs/waterfall_step.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

// What the steps of one run share while it lasts.
namespace kestrune {

struct SonarMapRows;

struct RunState {
    RunState(const PreparedRun& prepared, std::filesystem::path run_folder, RunProgress* sink)
        : run(prepared), folder(std::move(run_folder)), progress(sink) {}

    const PreparedRun& run;
    std::filesystem::path folder;
    RunProgress* progress = nullptr;
    // The stage this state's steps are in: the run's own, or one chain's beside it.
    std::optional<RunStage> stage;
    LayoutDecision layout;
    WaterColumnReport water_column;
    std::map<std::uint32_t, DenoisedPicture> denoised;
    ChannelLevelLog levels; // this run's display levels only
    // The geographic block's results, read by the map products after it.
    std::optional<MosaicSettings> mosaic_settings;
    std::optional<MosaicPicture> geographic;
    std::optional<LevelCurve> mosaic_level_curve;
    // Whether sonar lands on the maps, with the rows the tiles are painted from; worked out
    // once by the first step that needs it (run_sonar_map).
    std::shared_ptr<const SonarMapRows> sonar_map;
    std::vector<PassLayer> pass_layers; // for the KMZ and the web viewer; empty without segments
    // Whether this run wrote track.kml; the KMZ is built only from a KML of this run.
    bool track_kml_written = false;
    std::vector<OutputArtifact> artifacts;

    const PipelineOptions& options() const { return run.with_preset; }
    const SonarLog& working() const { return run.working(); }
    // The next stage begins, and the one before it on this state is done.
    void report(RunStage next, std::string_view text) {
        end_stage();
        stage = next;
        if (progress != nullptr) {
            progress->begin(next, text);
        }
    }
    // `fraction` of the current stage is done.
    void report_part(double fraction, std::string_view text) {
        if (progress != nullptr && stage) {
            progress->advance(*stage, fraction, text);
        }
    }
    void end_stage() {
        if (progress != nullptr && stage) {
            progress->end(*stage);
        }
        stage.reset();
    }
};

} // namespace kestrune
