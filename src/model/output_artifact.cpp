/*
 * Builds the result line of a product from a constant table with one row per product. The table is
 * indexed by the enumeration's numeric value, and a compile-time check ties the two orders
 * together, so a lookup needs no search. The written, skipped and failed helpers all go through
 * product_line, which picks the kind from the row and stores status and product beside it.
 */
#include "model/output_artifact.hpp"

#include "model/invariant.hpp"

#include <array>
#include <utility>

namespace kestrune {
namespace {

using P = Product;

// The labels fit the results list's kind column; lines of one family that share a label are
// told apart by their file names.
constexpr std::array kRows{
    ProductRow{P::waterfall, "waterfall", "waterfall", "", "Waterfall"},
    ProductRow{P::channel_mosaic, "channel_mosaic", "mosaic", "", "Mosaic"},
    ProductRow{P::combined_mosaic, "combined_mosaic", "mosaic_combined", "", "Mosaic"},
    ProductRow{P::geographic_mosaic, "geographic_mosaic", "mosaic", "", "Mosaic"},
    ProductRow{P::pass_alignment, "pass_alignment", "alignment", "", "Alignment"},
    ProductRow{P::mbtiles, "mbtiles", "mbtiles", "", "MBTiles"},
    ProductRow{P::track_kml, "track_kml", "kml", "", "KML"},
    ProductRow{P::track_kmz, "track_kmz", "kmz", "", "Google Earth"},
    ProductRow{P::vireon, "vireon", "vireon", "", "Vireon"},
    ProductRow{P::arcgis, "arcgis", "arcgis", "", "ArcGIS"},
    ProductRow{P::viewer, "viewer", "viewer", "", "Viewer"},
    ProductRow{P::video, "video", "video", "video_error", "Video"},
    ProductRow{P::detections, "detections", "detections", "", "Targets"},
    ProductRow{P::detections_kml, "detections_kml", "detections_kml", "", "Targets"},
    ProductRow{P::multi_mosaic_plan, "multi_mosaic_plan", "multi_mosaic_plan", "", "Plan"},
    ProductRow{P::survey_report, "survey_report", "report", "", "Report"},
    ProductRow{P::bathymetry, "bathymetry", "bathymetry", "", "Bathymetry"},
    ProductRow{P::backscatter, "backscatter", "backscatter", "", "Backscatter"},
    ProductRow{P::soundings, "soundings", "soundings", "", "Soundings"},
    ProductRow{P::multibeam_summary, "multibeam_summary", "summary", "", "Summary"},
    ProductRow{P::nmea_track_geojson, "nmea_track_geojson", "track_geojson", "", "GeoJSON"},
    ProductRow{P::nmea_track_kml, "nmea_track_kml", "track_kml", "", "KML"},
    ProductRow{P::nmea_series, "nmea_series", "series_csv", "", "CSV"},
    ProductRow{P::depth_profile, "depth_profile", "depth_profile", "", "Depth"},
    ProductRow{P::nmea_mag_profile, "nmea_mag_profile", "mag_profile", "", "Magnetics"},
    ProductRow{P::nmea_summary, "nmea_summary", "summary", "", "Summary"},
    ProductRow{P::mag_cleaned, "mag_cleaned", "mag_cleaned_csv", "", "Samples"},
    ProductRow{P::residual_track_geojson, "residual_track_geojson", "track_geojson", "", "GeoJSON"},
    ProductRow{P::residual_track_kml, "residual_track_kml", "track_kml", "", "KML"},
    ProductRow{P::field_over_time, "field_over_time", "mag_profile", "", "Profile"},
    ProductRow{P::residual_map, "residual_map", "residual_map", "", "Map"},
    ProductRow{P::analytic_signal_map, "analytic_signal_map", "analytic_signal_map", "", "Map"},
    ProductRow{P::line_profiles, "line_profiles", "line_profiles", "", "Profiles"},
    ProductRow{P::picks, "picks", "picks_csv", "", "Picks"},
    ProductRow{P::picks_by_line, "picks_by_line", "picks_by_line_csv", "", "Picks"},
    ProductRow{P::picks_all, "picks_all", "picks_all_csv", "", "Picks"},
    ProductRow{P::picks_all_by_line, "picks_all_by_line", "picks_all_by_line_csv", "", "Picks"},
    ProductRow{P::mag_summary, "mag_summary", "summary", "", "Summary"},
    ProductRow{P::mag_report, "mag_report", "report", "", "Report"},
};

// Compares each row's product with its position, which also rules out duplicates and gaps: if two
// rows were swapped, the first of them would already fail.
constexpr bool rows_in_enumeration_order() {
    for (std::size_t i = 0; i < kRows.size(); ++i) {
        if (static_cast<std::size_t>(kRows[i].product) != i) {
            return false;
        }
    }
    // The array takes its size from its rows, so the loop alone would accept a table whose last
    // rows were dropped. Naming the last product catches that; a product added after mag_report
    // needs its row and a new name here.
    return kRows.back().product == P::mag_report;
}
static_assert(rows_in_enumeration_order(), "one row a product, in the enumeration's order");

} // namespace

// The table has static storage, so the span stays valid for the whole run of the program.
std::span<const ProductRow> product_rows() {
    return kRows;
}

// The enumerator's value is the row index, which holds because of the static_assert above:
// waterfall is 0 and reads the first row.
const ProductRow& product_row(Product product) {
    return checked_at(kRows, static_cast<std::size_t>(product));
}

std::string_view artifact_status_text(ArtifactStatus status) {
    // There is no default case, so compilers that check switches over enumerations can warn when a
    // new status has no text.
    switch (status) {
    case ArtifactStatus::written:
        return "written";
    case ArtifactStatus::skipped:
        return "skipped";
    case ArtifactStatus::failed:
        return "failed";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast; it reads
    // as "written".
    return "written";
}

// The status decides between the row's two kinds, and path and details pass through unchanged. A
// failed video gets "video_error", while a skipped one keeps "video".
OutputArtifact product_line(Product product, ArtifactStatus status, std::string path,
                            std::string details) {
    const ProductRow& row = product_row(product);
    // An empty failed_kind means the product has no separate kind for failures, so a failed
    // waterfall still carries "waterfall" and its status alone marks the failure.
    const std::string_view kind =
        status == ArtifactStatus::failed && !row.failed_kind.empty() ? row.failed_kind : row.kind;
    // The first three members are all strings, so mixing up their order would still compile. The
    // product is stored too because kinds repeat: "summary" stands for multibeam, NMEA and
    // magnetometer summaries alike.
    return OutputArtifact{std::string(kind), std::move(path), std::move(details), status, product};
}

// The strings are taken by value and moved on into the line, so a caller that passes temporaries
// pays for no copy.
OutputArtifact written_product(Product product, std::string path, std::string details) {
    return product_line(product, ArtifactStatus::written, std::move(path), std::move(details));
}

// A skipped line has the same kind as a written one, so code that tells them apart must look at
// the status.
OutputArtifact skipped_product(Product product, std::string path, std::string details) {
    return product_line(product, ArtifactStatus::skipped, std::move(path), std::move(details));
}

// Here failed_kind can take effect; whoever looks for failures by kind would find those of video
// alone.
OutputArtifact failed_product(Product product, std::string path, std::string details) {
    return product_line(product, ArtifactStatus::failed, std::move(path), std::move(details));
}

} // namespace kestrune
