#pragma once

#include "export/intensity.hpp"
#include "pipeline/outputs/layout_step.hpp"
#include "pipeline/outputs/preparation.hpp"
#include "pipeline/outputs/records.hpp"
#include "pipeline/outputs/step_routines.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

// What the steps of one run share while it lasts.
namespace kestrune {

struct RunState {
    const PreparedRun& run;
    std::filesystem::path folder;
    ProgressSink* progress = nullptr;
    LayoutDecision layout;
    WaterColumnReport water_column;
    std::map<std::uint32_t, DenoisedPicture> denoised;
    ChannelLevelLog levels; // this run's display levels only
    std::vector<OutputArtifact> artifacts;

    const PipelineOptions& options() const { return run.options_b; }
    const SonarLog& working() const { return run.working(); }
    void report(std::string_view text, std::uint8_t percent) const {
        if (progress != nullptr) {
            progress->report(text, percent);
        }
    }
};

} // namespace kestrune
