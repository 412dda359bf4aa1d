#include "pipeline/presets.hpp"

#include <algorithm>

namespace kestrune {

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
    std::string word(text);
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        } else if (c == '_') {
            c = '-';
        }
    }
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

} // namespace kestrune
