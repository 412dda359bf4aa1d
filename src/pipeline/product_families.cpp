/*
 * Translates the run's options for the product families and reports what a family cannot deliver.
 * The first part copies the relevant settings into each family's own options record. The second
 * part is driven by the kAskable table: products_beyond_family walks it, keeps the products that
 * asked_for finds requested and made_by finds unavailable, and builds a skip line from the row's
 * text and the family's. pipeline_result_from wraps a finished family run as a pipeline answer.
 */
#include "pipeline/product_families.hpp"

#include "model/text.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace kestrune {
namespace {

// A product a run may be asked for, and what it needs that other kinds of input lack.
struct AskedProduct {
    Product product;
    // A pointer to the option's member, so one table can name a different checkbox in each row and
    // asked_for can read it from whichever options it is given.
    bool PipelineOptions::*asked; // null: asked for by the detection mode
    // First half of the skip reason, a clause without a full stop. It may be empty only where all
    // three flags are true, as for the KML track, since such a row is never reported.
    std::string_view needs;
    // Filled by position in the table, so the order of these three matters: "true, false, false"
    // means multibeam only.
    bool multibeam, magnetometer, nmea_log; // whether a run of the family makes it
};

// Row order is the order of the skip lines. A new product needs a row here, or a request for it is
// passed over without a line.
constexpr AskedProduct kAskable[] = {
    {Product::waterfall, &PipelineOptions::waterfall,
     "waterfall pictures need a side-scan recording", false, false, false},
    {Product::geographic_mosaic, &PipelineOptions::mosaic,
     "the side-scan mosaic needs a side-scan recording", false, false, false},
    {Product::pass_alignment, &PipelineOptions::align_passes,
     "pass alignment needs a side-scan recording", false, false, false},
    {Product::mbtiles, &PipelineOptions::mbtiles,
     "the MBTiles tile set needs a side-scan recording", false, false, false},
    // track.kml, track_residual.kml
    {Product::track_kml, &PipelineOptions::kml, "", true, true, true},
    {Product::track_kmz, &PipelineOptions::kmz,
     "the Google Earth KMZ needs a side-scan or multibeam recording", true, false, false},
    {Product::vireon, &PipelineOptions::vireon, "the tile-pair check needs a side-scan recording",
     false, false, false},
    {Product::arcgis, &PipelineOptions::arcgis, "the ArcGIS layer needs a side-scan recording",
     false, false, false},
    {Product::viewer, &PipelineOptions::web_viewer,
     "the survey viewer needs a side-scan or multibeam recording", true, false, false},
    {Product::video, &PipelineOptions::video, "the video needs a side-scan recording", false, false,
     false},
    {Product::detections, nullptr, "target detection needs a side-scan recording", false, false,
     false},
    // mag_report.html is the magnetometer survey's report
    {Product::survey_report, &PipelineOptions::report_page,
     "the survey report needs a side-scan recording", false, true, false},
};

// Without a member to read, the detection mode decides: an empty mode or "off" in any letter case
// means not asked, and other text counts as asked.
bool asked_for(const AskedProduct& product, const PipelineOptions& options) {
    if (product.asked != nullptr) {
        return options.*product.asked;
    }
    // As the sonar run decides whether to look for targets.
    return !options.detection_mode.empty() && ascii_lowered(options.detection_mode) != "off";
}

// The switch has no default, so compilers can warn when a family is added without a case. A new
// family also needs its own flag in AskedProduct.
bool made_by(const AskedProduct& product, ProductFamily family) {
    switch (family) {
    case ProductFamily::multibeam:
        return product.multibeam;
    case ProductFamily::magnetometer:
        return product.magnetometer;
    case ProductFamily::nmea_log:
        return product.nmea_log;
    }
    return false;
}

std::string_view family_input(ProductFamily family) {
    switch (family) {
    case ProductFamily::multibeam:
        return "this is a multibeam survey";
    case ProductFamily::magnetometer:
        return "this is a magnetometer survey";
    case ProductFamily::nmea_log:
        return "this is an NMEA log";
    }
    return "";
}

} // namespace

// Members not assigned here keep the record's own defaults. The grid cap changes its name on the
// way, from mosaic_max_grid_dim to max_grid_dim.
MultibeamOptions multibeam_options(const PipelineOptions& options) {
    MultibeamOptions family;
    family.output_dir = options.output_dir;
    family.max_grid_dim = options.mosaic_max_grid_dim;
    family.kmz = options.kmz;
    family.web_viewer = options.web_viewer;
    family.noaa_enc = options.noaa_enc;
    family.colormap = options.colormap;
    family.unit_system = options.unit_system;
    family.tuning = options.tuning;
    return family;
}

// Filled by position, so the order has to match NmeaLogOptions.
NmeaLogOptions nmea_log_options(const PipelineOptions& options) {
    return NmeaLogOptions{options.output_dir, options.unit_system};
}

VideoOptions video_options(const PipelineOptions& options) {
    VideoOptions family;
    family.fps = options.video_fps;
    family.height = options.video_height;
    family.overlay_depth = options.overlay_depth;
    family.overlay_speed = options.overlay_speed;
    family.overlay_gps = options.overlay_gps;
    family.scientific = options.scientific_video;
    family.colormap = options.colormap;
    family.speed_mode = options.video_speed_mode;
    family.readable_pings_per_sec = options.video_readable_pings_per_sec;
    family.curvelet_denoise = options.curvelet_denoise;
    family.remove_water_column = options.remove_water_column;
    // The water-column mode comes from the tuning, while the switch copied just above it is a
    // separate option.
    family.water_column = options.tuning.water_column;
    family.nadir_mode = options.nadir_mode;
    family.channel_alignments = options.channel_alignments;
    return family;
}

// For a magnetometer survey with the KMZ and the report ticked, the report is left out because the
// family makes it, and the KMZ gives "Skipped — the Google Earth KMZ needs a side-scan or
// multibeam recording; this is a magnetometer survey".
std::vector<OutputArtifact> products_beyond_family(ProductFamily family,
                                                   const PipelineOptions& options) {
    std::vector<OutputArtifact> lines;
    for (const AskedProduct& product : kAskable) {
        if (asked_for(product, options) && !made_by(product, family)) {
            lines.push_back(skipped_product(product.product, "",
                                            "Skipped \u2014 " + std::string(product.needs) + "; " +
                                                std::string(family_input(family))));
        }
    }
    return lines;
}

PipelineResult pipeline_result_from(ProductRun run) {
    PipelineResult result;
    result.outputs.output_dir = std::move(run.output_dir);
    result.outputs.artifacts = std::move(run.artifacts);
    return result;
}

} // namespace kestrune
