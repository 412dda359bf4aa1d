/*
 * Settles the options that a run over one recording works with. The caller's options take the
 * defaults of the recording's format first, then the named export preset is laid over that result,
 * so the preset wins where both touch a field. Whether the water column can be tracked comes in
 * through a callback, which lets a caller hand over a remembered answer and is asked only where
 * the format or the options call for it.
 */
#include "pipeline/presets.hpp"

#include "imaging/range_norm.hpp"
#include "imaging/water_column.hpp"
#include "model/text.hpp"
#include "pipeline/format_defaults.hpp"
#include "readers/input_formats.hpp"

#include <algorithm>

namespace kestrune {
namespace {

// Works on a copy. With format_defaults off the copy goes back unchanged and trackable is not
// called.
PipelineOptions with_format_defaults(const PipelineOptions& options, const SonarLog& log,
                                     const std::function<bool()>& trackable) {
    PipelineOptions out = options;
    if (!options.format_defaults) {
        return out;
    }
    OutputTuning& tuning = out.tuning;
    const FormatDefaults& defaults = sonar_format_row(log.format).defaults;
    // True while removal has been asked for neither through the tuning nor through
    // remove_water_column. The options here are the caller's own, since a preset is applied later:
    // a mosaic that only the preset switches on does not count.
    const bool kept = tuning.water_column == WaterColumn::keep && !options.remove_water_column;
    // A format whose defaults judge the water column without a mosaic judges it in every run.
    if (defaults.water_column_without_mosaic || (kept && options.mosaic)) {
        // trackable stands before kept, so a format with water_column_without_mosaic is judged
        // even when the mode cannot change, and a callback that stores its answer gets filled.
        if (trackable() && kept) {
            tuning.water_column = WaterColumn::remove;
        }
    }
    // Only switches the gain on: a format without this default leaves a caller's true in place.
    if (defaults.recorded_gain) {
        tuning.recorded_gain = true;
    }
    return out;
}

} // namespace

// Judged on the range-normalised recording, as the run will see it.
bool trackable_after_normalising(const SonarLog& log) {
    // Without a normalised copy the log is judged as recorded.
    const auto normalised = normalise_ranges(log);
    return water_column_trackable(normalised ? normalised->log : log);
}

PipelineOptions pipeline_options_default() {
    return PipelineOptions{};
}
std::string default_unit_system() {
    return "imperial";
}
std::string default_nadir_mode() {
    return "stitch";
}

ExportPreset parse_export_preset(std::string_view text) {
    // ASCII lower-casing accepts exactly the words full Unicode lower-casing would: the only
    // non-ASCII letter that lower-cases to ASCII is the Kelvin sign, and no word holds a "k".
    std::string word = ascii_lowered(text);
    // Both separators now read alike, so "Google_Earth" matches "google-earth". The comparison is
    // exact, and a stray space gives none.
    std::ranges::replace(word, '_', '-');
    if (word == "ge" || word == "googleearth" || word == "google-earth") {
        return ExportPreset::google_earth;
    }
    if (word == "reef" || word == "reefmaster" || word == "reefmaster-style") {
        return ExportPreset::reefmaster_style;
    }
    if (word == "pub" || word == "publication") {
        return ExportPreset::publication;
    }
    return ExportPreset::none;
}

// Fields that a case does not name keep their value: publication, for one, leaves kml and
// waterfall as they came.
void apply_export_preset(ExportPreset preset, PipelineOptions& o) {
    switch (preset) {
    case ExportPreset::none:
        return;
    case ExportPreset::google_earth:
        o.video = false;
        o.kml = true;
        o.kmz = true;
        o.mbtiles = true;
        o.mosaic = true;
        o.waterfall = false;
        o.arcgis = false;
        o.web_viewer = true;
        o.remove_water_column = true;
        o.nadir_mode = "fill";
        o.colormap = "amber";
        return;
    case ExportPreset::reefmaster_style:
        o.video = false;
        o.kmz = false;
        o.mbtiles = false;
        o.mosaic = true;
        o.waterfall = true;
        o.web_viewer = false;
        o.remove_water_column = true;
        o.nadir_mode = "stitch";
        o.colormap = "grayscale";
        o.curvelet_denoise = true;
        o.curvelet_auto = true;
        return;
    case ExportPreset::publication:
        o.video = true;
        o.kmz = true;
        o.mosaic = true;
        o.colormap = "viridis";
        o.curvelet_denoise = false;
        o.overlay_depth = true;
        o.overlay_speed = true;
        o.video_speed_mode = "readable";
        o.video_fps = 24;
        return;
    }
}

PipelineOptions apply_format_defaults(const PipelineOptions& options, const SonarLog& log) {
    return with_format_defaults(options, log, [&log] { return trackable_after_normalising(log); });
}

EffectiveRunOptions effective_run_options(const PipelineOptions& options, const SonarLog& log) {
    return effective_run_options(options, log, [&log] { return trackable_after_normalising(log); });
}

EffectiveRunOptions effective_run_options(const PipelineOptions& options, const SonarLog& log,
                                          const std::function<bool()>& trackable) {
    EffectiveRunOptions effective;
    effective.with_format_defaults = with_format_defaults(options, log, trackable);
    // A copy, so the preset's overwrites leave the first stage as it was. An unknown preset name
    // parses to none and changes nothing here.
    effective.with_preset = effective.with_format_defaults;
    if (!effective.with_preset.export_preset.empty()) {
        apply_export_preset(parse_export_preset(effective.with_preset.export_preset),
                            effective.with_preset);
    }
    return effective;
}

} // namespace kestrune
