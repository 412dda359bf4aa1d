#pragma once

#include "model/error.hpp"
#include "mosaic/vireon/vireon_report.hpp"
#include "pipeline/presets.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The page's tile-pair check of the chosen recording: the report and its contact sheet,
// nothing written to disk.
namespace kestrune {

struct VireonRun {
    VireonReport report;
    std::string sheet; // the contact sheet as a PNG data URL

    friend bool operator==(const VireonRun&, const VireonRun&) = default;
};

// The tile counts the command takes.
inline constexpr std::uint64_t kVireonCommandTilesMin = 4;
inline constexpr std::uint64_t kVireonCommandTilesMax = 200;

// Checks `tiles` tile pairs of the requested channel, else of the resolved port wing, else of
// the resolved starboard wing, else of the busiest channel with samples. The tuning and the
// layout choice of `options` apply as in a run with them, so the check sees the run's picture.
// Errors: "The number of tile pairs must be between 4 and 200, not N." before any work, the
// recording cache's texts, "No channel with sonar samples in this file.",
// "Vireon failed: " and "Vireon sheet: " with their causes.
Result<VireonRun> api_run_vireon(std::string_view input_name, std::uint64_t tiles,
                                 std::optional<std::uint32_t> channel,
                                 const PipelineOptions& options = pipeline_options_default());

} // namespace kestrune
