/*
 * Builds the state that a run's later steps read, then makes the folder they write into.
 * prepare_run layers the recording: the caller's own, an optional range-normalised copy, and an
 * optional tuned copy on top; working() picks the latest one present. The order matters, because
 * recorded gain levels, target detection and the position check all read working() and must see
 * the finished layers. create_run_folder comes afterwards, as it needs the run name and the preset
 * options.
 */
#include "pipeline/outputs/preparation.hpp"

#include "export/output_paths.hpp"
#include "imaging/ping_tuning.hpp"
#include "imaging/range_norm.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "pipeline/host_profile.hpp"
#include "readers/input_formats.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {
namespace {

constexpr std::string_view kDefaultRunName = "kestrune_output";

// NaN and both infinities become 0, which switches the effect off; std::clamp alone would let NaN
// through. So 1.7 gives 1, but positive infinity gives 0.
float unit_strength(float value) {
    return std::isfinite(value) ? std::clamp(value, 0.0F, 1.0F) : 0.0F;
}

// Range flattening, then detail sharpening, of the side-scan samples of a copy of the
// range-normalised recording (or of the caller's when nothing was normalised). Both run, also
// when one of the two strengths is 0.
std::optional<SonarLog> apply_ping_tuning(const PreparedRun& run, float range_flatten,
                                          float detail) {
    // Works on a copy, so neither the caller's recording nor the normalised layer changes.
    SonarLog tuned = copied_sonar_log(run.normalised ? *run.normalised : *run.recording);
    apply_range_flatten(tuned, range_flatten);
    apply_detail(tuned, detail);
    return tuned;
}

// Target detection over the working recording, before the run folder exists.
void detect_run_targets(PreparedRun& run) {
    run.detection_requested = true;
    const PipelineOptions& o = run.with_preset;
    DetectionOptions options;
    options.min_size = o.detection_min_size;
    options.max_size = o.detection_max_size;
    options.threshold = o.detection_sensitivity + o.detection_clutter;
    options.mode = static_cast<std::uint8_t>(parse_detection_mode(o.detection_mode));
    run.detections = detect_targets(run.working(), options);
}

} // namespace

// The layer is chosen on each call instead of being kept as a pointer, so a moved PreparedRun
// never refers to copies inside the old one. The reference lasts only as long as this object and,
// when no copy exists, the caller's recording.
const SonarLog& PreparedRun::working() const {
    if (tuned) {
        return *tuned;
    }
    if (normalised) {
        return *normalised;
    }
    return *recording;
}

// Only the last extension is dropped: "lake.01.xtf" gives "lake.01". A path ending in a separator
// has no file name and takes the default.
std::string run_name_of(std::string_view input_path) {
    const std::filesystem::path path{std::string(input_path)};
    if (!path.has_filename()) {
        return std::string(kDefaultRunName);
    }
    const std::string stem = path.stem().string();
    if (stem.empty() || !is_valid_utf8(stem)) {
        return std::string(kDefaultRunName);
    }
    return stem;
}

PreparedRun prepare_run(std::string_view input_path, const SonarLog& recording,
                        const PipelineOptions& options) {
    ensure_worker_pool();
    PreparedRun run;
    run.started = std::chrono::steady_clock::now();
    run.recording = &recording;
    run.input_path = std::string(input_path);

    EffectiveRunOptions effective = effective_run_options(options, recording);
    run.with_format_defaults = std::move(effective.with_format_defaults);
    if (auto normalised = normalise_ranges(recording)) {
        run.normalised = std::move(normalised->log);
    }

    // Image and ping tuning come from the options with format defaults; the export preset is not
    // consulted for them. The reference points into run, so with_format_defaults must stay in
    // place while it is used.
    const OutputTuning& tuning = run.with_format_defaults.tuning;
    run.image = capture_image_tuning(tuning);
    run.image.consumer_fishfinder = sonar_format_row(recording.format).consumer_fishfinder;

    const float range_flatten = unit_strength(tuning.range_flatten);
    const float detail = unit_strength(tuning.detail);
    // With both strengths at 0 no copy is made, which spares the memory of a second recording.
    if (range_flatten > 0.0F || detail > 0.0F) {
        run.tuned = apply_ping_tuning(run, range_flatten, detail);
    }
    // Must follow the tuning above, so that the levels are taken from the samples that will be
    // drawn.
    set_recorded_gain_levels(run.working(), tuning, run.image);

    run.with_preset = std::move(effective.with_preset);

    const std::string mode = ascii_lowered(run.with_preset.detection_mode);
    if (!mode.empty() && mode != "off") {
        detect_run_targets(run);
    }
    run.run_name = run_name_of(input_path);
    if (const std::optional<std::string> why = missing_positions_reason(run.working())) {
        run.no_positions_skip =
            "Skipped \u2014 the recording has no geographic positions (" + *why + ")";
    }
    return run;
}

Result<std::filesystem::path> create_run_folder(std::string_view input_path,
                                                const PreparedRun& run) {
    std::filesystem::path base;
    if (run.with_preset.output_dir) {
        base = std::filesystem::path(*run.with_preset.output_dir);
        // Only a folder named in the options is created here; a failure names the base folder, not
        // the run's own.
        if (Status made = kestrune::create_directories(base); !made) {
            return base_dir_error(
                Result<std::filesystem::path>(fail(folder_creation_failure(base, made.error()))),
                base);
        }
    } else {
        base = std::filesystem::path(std::string(input_path)).parent_path();
        // A bare file name such as "a.xtf" has an empty parent path, so the current directory is
        // used.
        if (base.empty()) {
            base = ".";
        }
    }
    auto created = create_unique_output_dir(base, run.run_name);
    if (!created) {
        const std::filesystem::path& path = created.error().path;
        return output_dir_error(Result<std::filesystem::path>(
                                    fail(folder_creation_failure(path, created.error().error))),
                                path);
    }
    return *created;
}

DetectionMode parse_detection_mode(std::string_view text) {
    const std::string lower = ascii_lowered(text);
    if (lower.empty() || lower == "off" || lower == "none") {
        return DetectionMode::off;
    }
    return lower == "advanced" ? DetectionMode::advanced : DetectionMode::basic;
}

} // namespace kestrune
