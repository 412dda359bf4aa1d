#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The REPORT record that report-data.js hands to the report page, and its JSON text.
namespace kestrune {

struct ReportMeta {
    std::string title;
    std::string input_file;
    std::string format;
    std::uint64_t input_bytes = 0;
    std::string generated_utc;
    std::string version;
    double processing_seconds = 0.0;
    std::optional<std::string> water_column;
    std::vector<std::string> notes; // the reader's notes about the input; omitted when none
};

using LonLatPair = std::array<double, 2>;
using GeoBounds = std::array<double, 4>; // west, south, east, north

// One channel of the recording with pings, so that the page can say what a recording without
// side-scan wings holds.
struct ReportChannel {
    std::uint32_t id = 0;
    std::string name; // the recording's own name, else "channel <id>"
    std::uint64_t pings = 0;
};

struct ReportSurvey {
    std::vector<std::pair<std::string, std::uint64_t>> pings_per_side;
    std::uint64_t pings_total = 0;           // every ping of the recording, all channels
    std::uint64_t channels = 0;              // channels with pings
    std::vector<ReportChannel> channel_list; // ascending ids
    std::uint64_t samples_per_ping = 0;
    std::optional<float> metres_per_sample;
    std::optional<float> range_m;
    double duration_s = 0.0;
    bool has_clock_time = false;
    double distance_m = 0.0;
    double swath_m = 0.0;
    double area_km2 = 0.0;
    double speed_mean_ms = 0.0;
    double speed_median_ms = 0.0;
    double speed_p95_ms = 0.0;
    double speed_max_ms = 0.0;
    // What the median, 95th and maximum are taken from: "recorded" (the recording's own speed
    // over ground), "positions" (fixes speed_window_s apart) or "none".
    std::string speed_basis = "none";
    double speed_window_s = 0.0; // the interval the median, 95th and maximum are measured over
    std::optional<double> depth_min_m;
    std::optional<double> depth_median_m;
    std::optional<double> depth_max_m;
    std::optional<GeoBounds> bounds;
    std::optional<LonLatPair> start;
    std::optional<LonLatPair> end;
    // Why no ping can be placed on the earth; the page then shows no track, map or speed from
    // positions.
    std::optional<std::string> no_positions;
};

struct ReportSeries {
    std::vector<double> t;
    std::vector<double> speed_kn;
    std::vector<double> heading_deg;
    std::vector<double> depth_m;
};

struct ReportIntensity {
    std::string side;
    std::vector<std::uint64_t> histogram;
    std::vector<double> profile;
};

struct ReportDetectionCounts {
    std::uint64_t total = 0;
    std::uint64_t wreck = 0;
    std::uint64_t structure = 0;
    std::uint64_t debris = 0;
    std::uint64_t fish = 0;
    std::uint64_t baitball = 0;
};

struct ReportDetection {
    std::string id;
    std::string class_name; // "class"
    std::string size;
    double confidence = 0.0;
    double lat = 0.0;
    double lon = 0.0;
    double length_m = 0.0;
    double width_m = 0.0;
    std::optional<double> height_m;
    std::optional<double> shadow_m;
    double depth_m = 0.0;
    double range_m = 0.0;
    std::string side;
    std::string behavior;
    std::string note;
    std::uint32_t sightings = 1;
    double time_s = 0.0;
    std::optional<std::string> crop;
    std::uint32_t crop_w = 0;
    std::uint32_t crop_h = 0;
    std::array<double, 2> crop_scale = {0.0, 0.0};
};

struct ReportImage {
    std::string title;
    std::string kind;
    std::string source;
    std::string preview;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t preview_width = 0;
    std::uint32_t preview_height = 0;
};

struct ReportFile {
    std::string path;
    std::string name;
    std::uint64_t bytes = 0;
    std::string group;
    std::string kind;
    std::string details;
    bool is_dir = false;
};

// A ticked product the run did not write: skipped with the reason, or failed.
struct ReportUnmade {
    std::string product; // the product's key
    std::string label;
    std::string status; // "skipped" or "failed"
    std::string name;   // the file it would have been, or empty
    std::string details;
};

struct ReportLinks {
    std::optional<std::string> maplibre_js;
    std::optional<std::string> maplibre_css;
    std::optional<std::string> mosaic_js;
    std::optional<std::string> track_js;
    std::optional<std::string> viewer;
    std::optional<std::string> kmz;
    std::optional<std::string> kml;
    std::optional<std::string> detections_kml;
    std::optional<std::string> detections_geojson;
    std::optional<std::string> video;
    std::optional<std::string> video_lossless;
    std::optional<std::string> mbtiles;
    std::optional<std::string> arcgis;
};

struct ReportOverview {
    std::string image;
    GeoBounds bounds = {};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A per-ping value written as one number when constant, else as the list.
using CompactSeries = std::vector<double>;

struct ReportPingSet {
    std::uint32_t ch = 0;
    std::string side;
    std::string label;
    std::string image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t pings = 0;
    std::string range_kind = "slant";
    bool reversed = false;
    bool has_positions = false;
    std::vector<double> t;
    std::vector<double> alt;
    std::string alt_src;
    std::vector<double> alt_sigma;
    std::vector<std::uint8_t> alt_bads;
    std::vector<double> s;
    std::vector<double> u;
    // s and u come from the recorded speed over ground ("speed_basis": "recorded", a key
    // written only then), else from the fixes.
    bool recorded_speed = false;
    std::vector<std::int32_t> crs;
    std::vector<std::int32_t> hdg;
    double lat0 = 0.0;
    double lon0 = 0.0;
    std::vector<std::int32_t> dlat;
    std::vector<std::int32_t> dlon;
    CompactSeries ns;
    CompactSeries sp;
    CompactSeries vl;
    std::optional<std::string> intensity;
    std::optional<nlohmann::json> tone;
};

struct ReportGeo {
    std::string image;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double min_x = 0.0;
    double min_y = 0.0;
    double res = 0.0;
    GeoBounds bounds = {};
    std::optional<double> heading_vs_course_deg;
    std::optional<std::string> intensity;
    std::optional<nlohmann::json> tone;
    std::optional<std::map<std::string, std::string>> wc_variants;
    std::optional<std::int32_t> wc_default_pct;
};

struct ReportData {
    ReportMeta meta;
    ReportSurvey survey;
    ReportSeries series;
    std::vector<ReportIntensity> intensity;
    std::vector<ReportDetection> detections;
    std::optional<ReportDetectionCounts> detection_counts;
    std::vector<ReportImage> images;
    std::vector<ReportFile> files;
    std::vector<ReportUnmade> unmade;
    ReportLinks links;
    std::optional<ReportOverview> overview;
    std::vector<ReportPingSet> pingsets;
    std::optional<ReportGeo> geo;
    std::map<std::string, std::string> palettes;
};

// Compact JSON, keys in record order, free-form objects in byte order, non-finite as null,
// escaped for use inside a script file.
std::string report_data_json(const ReportData& report);

// "/* Written by Kestrune */\nvar REPORT = <json>;\n"
std::string report_data_script(const ReportData& report);

} // namespace kestrune
