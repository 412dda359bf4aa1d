#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The line each product writer hands back for the results list, and the table of products that
// names each one: its stable key, the kind its line has always carried and the label the
// results list, the report and the viewer show for it.
namespace kestrune {

// What became of a product that was asked for. Told as data, never read back from the details:
// a failed video's details carry the encoder's words without any "ERROR" mark.
enum class ArtifactStatus : std::uint8_t { written, skipped, failed };

// Every product a run of any kind of input can make, in the order of the table.
enum class Product : std::uint8_t {
    // sonar recordings and the demo survey
    waterfall,
    channel_mosaic,
    combined_mosaic,
    geographic_mosaic,
    pass_alignment,
    mbtiles,
    track_kml,
    track_kmz,
    vireon,
    arcgis,
    viewer,
    video,
    detections,
    detections_kml,
    multi_mosaic_plan,
    survey_report,
    // multibeam surveys (with track_kml, track_kmz and viewer)
    bathymetry,
    backscatter,
    soundings,
    multibeam_summary,
    // NMEA logs and live sessions
    nmea_track_geojson,
    nmea_track_kml,
    nmea_series,
    depth_profile,
    nmea_mag_profile,
    nmea_summary,
    // magnetometer surveys
    mag_cleaned,
    residual_track_geojson,
    residual_track_kml,
    field_over_time,
    residual_map,
    analytic_signal_map,
    line_profiles,
    picks,
    picks_by_line,
    picks_all,
    picks_all_by_line,
    mag_summary,
    mag_report,
};

struct ProductRow {
    Product product;
    std::string_view key;         // stable: what the page, the report and stored answers read
    std::string_view kind;        // the line's kind
    std::string_view failed_kind; // the kind of a failed line when it has one of its own
    std::string_view label;       // short, for the results list
};

// One row a product, in the enumeration's order.
std::span<const ProductRow> product_rows();
const ProductRow& product_row(Product product);
std::string_view artifact_status_text(ArtifactStatus status);

// One written product, or one that was asked for and could not be written: then `details`
// says why ("ERROR ..." for a failure, as a rule, "Skipped ..." for a product the input cannot
// give).
struct OutputArtifact {
    std::string kind;
    std::string path; // as the platform displays it; empty for a product with no file to name
    std::string details;
    ArtifactStatus status = ArtifactStatus::written;
    Product product = Product::waterfall;

    friend bool operator==(const OutputArtifact&, const OutputArtifact&) = default;
};

// The lines of the three outcomes, with the kind from the product's row.
OutputArtifact written_product(Product product, std::string path, std::string details);
OutputArtifact skipped_product(Product product, std::string path, std::string details);
OutputArtifact failed_product(Product product, std::string path, std::string details);
OutputArtifact product_line(Product product, ArtifactStatus status, std::string path,
                            std::string details);

} // namespace kestrune
