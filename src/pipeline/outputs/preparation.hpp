#pragma once

#include "imaging/target_detection.hpp"
#include "imaging/tuning.hpp"
#include "model/error.hpp"
#include "model/sonar_log.hpp"
#include "pipeline/presets.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Everything a run fixes before its first product: the effective options, the working
// recording, the image context and the run's own folder.
namespace kestrune {

struct PreparedRun {
    std::chrono::steady_clock::time_point started;
    PipelineOptions with_format_defaults; // the caller's options with the format defaults
    PipelineOptions with_preset;          // those with the export preset: what every step reads
    ImageTuning image; // the run's own image context, passed down to picture code
    std::optional<SonarLog> normalised;
    std::optional<SonarLog> tuned;
    const SonarLog* recording = nullptr; // the caller's recording
    bool detection_requested = false;
    std::optional<DetectionSummary> detections; // when detection ran
    std::string run_name;
    std::string input_path; // as the caller gave it
    // When no ping can be placed on the earth: the line of every product that needs positions,
    // "Skipped — the recording has no geographic positions (<why>)".
    std::optional<std::string> no_positions_skip;

    // The tuned copy, else the range-normalised copy, else the caller's recording.
    const SonarLog& working() const;
};

// Steps 1 to 10 of a run: worker pool, start time, image context, format defaults, range
// normalisation, ping tuning, recorded levels, export preset, target detection. Never fails.
// The recording must outlive the result.
PreparedRun prepare_run(std::string_view input_path, const SonarLog& recording,
                        const PipelineOptions& options);

// The run's name: the input's file stem when it is valid UTF-8, else "kestrune_output".
std::string run_name_of(std::string_view input_path);

// Creates the run's folder: inside `outputDir` (made with its parents first) when the options
// name one, else beside the input; the first free one of name, name_2, name_3, ...
// "Failed to create base output dir: <outputDir>" or "Failed to create output dir: <path>".
Result<std::filesystem::path> create_run_folder(std::string_view input_path,
                                                const PreparedRun& run);

enum class DetectionMode : std::uint8_t { off = 0, basic = 1, advanced = 2 };

// "", "off" and "none" (any case) are off, "advanced" is advanced, anything else basic.
DetectionMode parse_detection_mode(std::string_view text);

} // namespace kestrune
