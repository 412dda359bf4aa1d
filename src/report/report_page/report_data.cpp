#include "report/report_page/report_data.hpp"

#include "model/json_writer.hpp"

#include <cmath>
#include <span>

namespace kestrune {
namespace {

void f64_array(JsonWriter& out, std::span<const double> values) {
    out.begin_array();
    for (const double v : values) {
        out.f64(v);
    }
    out.end_array();
}

template <class I> void int_array(JsonWriter& out, std::span<const I> values) {
    out.begin_array();
    for (const I v : values) {
        out.integer(v);
    }
    out.end_array();
}

template <std::size_t N> void fixed_array(JsonWriter& out, const std::array<double, N>& values) {
    f64_array(out, values);
}

template <std::size_t N>
void optional_fixed_array(JsonWriter& out, const std::optional<std::array<double, N>>& values) {
    if (values) {
        fixed_array(out, *values);
    } else {
        out.null();
    }
}

// One number when every value equals the first (NaN never does), else the list.
void compact_series(JsonWriter& out, std::span<const double> values) {
    bool constant = !values.empty();
    for (const double v : values) {
        constant = constant && v == values.front();
    }
    if (constant) {
        out.f64(values.front());
    } else {
        f64_array(out, values);
    }
}

void write_meta(JsonWriter& out, const ReportMeta& meta) {
    out.begin_object();
    out.key("title").string(meta.title);
    out.key("input_file").string(meta.input_file);
    out.key("format").string(meta.format);
    out.key("input_bytes").integer(meta.input_bytes);
    out.key("generated_utc").string(meta.generated_utc);
    out.key("version").string(meta.version);
    out.key("processing_seconds").f64(meta.processing_seconds);
    if (meta.water_column) {
        out.key("water_column").string(*meta.water_column);
    }
    out.end_object();
}

void write_survey(JsonWriter& out, const ReportSurvey& survey) {
    out.begin_object();
    out.key("pings_per_side").begin_array();
    for (const auto& [name, count] : survey.pings_per_side) {
        out.begin_array().string(name).integer(count).end_array();
    }
    out.end_array();
    out.key("pings_total").integer(survey.pings_total);
    out.key("channels").integer(survey.channels);
    out.key("channel_list").begin_array();
    for (const ReportChannel& channel : survey.channel_list) {
        out.begin_object();
        out.key("id").integer(channel.id);
        out.key("name").string(channel.name);
        out.key("pings").integer(channel.pings);
        out.end_object();
    }
    out.end_array();
    out.key("samples_per_ping").integer(survey.samples_per_ping);
    out.key("metres_per_sample").optional_f32(survey.metres_per_sample);
    out.key("range_m").optional_f32(survey.range_m);
    out.key("duration_s").f64(survey.duration_s);
    out.key("has_clock_time").boolean(survey.has_clock_time);
    out.key("distance_m").f64(survey.distance_m);
    out.key("swath_m").f64(survey.swath_m);
    out.key("area_km2").f64(survey.area_km2);
    out.key("speed_mean_ms").f64(survey.speed_mean_ms);
    out.key("speed_median_ms").f64(survey.speed_median_ms);
    out.key("speed_p95_ms").f64(survey.speed_p95_ms);
    out.key("speed_max_ms").f64(survey.speed_max_ms);
    out.key("speed_basis").string(survey.speed_basis);
    out.key("speed_window_s").f64(survey.speed_window_s);
    out.key("depth_min_m").optional_f64(survey.depth_min_m);
    out.key("depth_median_m").optional_f64(survey.depth_median_m);
    out.key("depth_max_m").optional_f64(survey.depth_max_m);
    out.key("bounds");
    optional_fixed_array(out, survey.bounds);
    out.key("start");
    optional_fixed_array(out, survey.start);
    out.key("end");
    optional_fixed_array(out, survey.end);
    out.key("no_positions").optional_string(survey.no_positions);
    out.end_object();
}

void write_series(JsonWriter& out, const ReportSeries& series) {
    out.begin_object();
    out.key("t");
    f64_array(out, series.t);
    out.key("speed_kn");
    f64_array(out, series.speed_kn);
    out.key("heading_deg");
    f64_array(out, series.heading_deg);
    out.key("depth_m");
    f64_array(out, series.depth_m);
    out.end_object();
}

void write_intensity(JsonWriter& out, const ReportIntensity& entry) {
    out.begin_object();
    out.key("side").string(entry.side);
    out.key("histogram");
    int_array<std::uint64_t>(out, entry.histogram);
    out.key("profile");
    f64_array(out, entry.profile);
    out.end_object();
}

void write_detection(JsonWriter& out, const ReportDetection& d) {
    out.begin_object();
    out.key("id").string(d.id);
    out.key("class").string(d.class_name);
    out.key("size").string(d.size);
    out.key("confidence").f64(d.confidence);
    out.key("lat").f64(d.lat);
    out.key("lon").f64(d.lon);
    out.key("length_m").f64(d.length_m);
    out.key("width_m").f64(d.width_m);
    out.key("height_m").optional_f64(d.height_m);
    out.key("shadow_m").optional_f64(d.shadow_m);
    out.key("depth_m").f64(d.depth_m);
    out.key("range_m").f64(d.range_m);
    out.key("side").string(d.side);
    out.key("behavior").string(d.behavior);
    out.key("note").string(d.note);
    out.key("sightings").integer(d.sightings);
    out.key("time_s").f64(d.time_s);
    out.key("crop").optional_string(d.crop);
    out.key("crop_w").integer(d.crop_w);
    out.key("crop_h").integer(d.crop_h);
    out.key("crop_scale");
    fixed_array(out, d.crop_scale);
    out.end_object();
}

void write_counts(JsonWriter& out, const std::optional<ReportDetectionCounts>& counts) {
    if (!counts) {
        out.null();
        return;
    }
    out.begin_object();
    out.key("total").integer(counts->total);
    out.key("wreck").integer(counts->wreck);
    out.key("structure").integer(counts->structure);
    out.key("debris").integer(counts->debris);
    out.key("fish").integer(counts->fish);
    out.key("baitball").integer(counts->baitball);
    out.end_object();
}

void write_image(JsonWriter& out, const ReportImage& image) {
    out.begin_object();
    out.key("title").string(image.title);
    out.key("kind").string(image.kind);
    out.key("source").string(image.source);
    out.key("preview").string(image.preview);
    out.key("width").integer(image.width);
    out.key("height").integer(image.height);
    out.key("preview_width").integer(image.preview_width);
    out.key("preview_height").integer(image.preview_height);
    out.end_object();
}

void write_file(JsonWriter& out, const ReportFile& file) {
    out.begin_object();
    out.key("path").string(file.path);
    out.key("name").string(file.name);
    out.key("bytes").integer(file.bytes);
    out.key("group").string(file.group);
    out.key("kind").string(file.kind);
    out.key("details").string(file.details);
    out.key("is_dir").boolean(file.is_dir);
    out.end_object();
}

void write_links(JsonWriter& out, const ReportLinks& links) {
    out.begin_object();
    out.key("maplibre_js").optional_string(links.maplibre_js);
    out.key("maplibre_css").optional_string(links.maplibre_css);
    out.key("mosaic_js").optional_string(links.mosaic_js);
    out.key("track_js").optional_string(links.track_js);
    out.key("viewer").optional_string(links.viewer);
    out.key("kmz").optional_string(links.kmz);
    out.key("kml").optional_string(links.kml);
    out.key("detections_kml").optional_string(links.detections_kml);
    out.key("detections_geojson").optional_string(links.detections_geojson);
    out.key("video").optional_string(links.video);
    out.key("video_lossless").optional_string(links.video_lossless);
    out.key("mbtiles").optional_string(links.mbtiles);
    out.key("arcgis").optional_string(links.arcgis);
    out.end_object();
}

void write_overview(JsonWriter& out, const std::optional<ReportOverview>& overview) {
    if (!overview) {
        out.null();
        return;
    }
    out.begin_object();
    out.key("image").string(overview->image);
    out.key("bounds");
    fixed_array(out, overview->bounds);
    out.key("width").integer(overview->width);
    out.key("height").integer(overview->height);
    out.end_object();
}

void write_ping_set(JsonWriter& out, const ReportPingSet& set) {
    out.begin_object();
    out.key("ch").integer(set.ch);
    out.key("side").string(set.side);
    out.key("label").string(set.label);
    out.key("image").string(set.image);
    out.key("width").integer(set.width);
    out.key("height").integer(set.height);
    out.key("pings").integer(set.pings);
    out.key("range_kind").string(set.range_kind);
    out.key("reversed").boolean(set.reversed);
    out.key("has_positions").boolean(set.has_positions);
    out.key("t");
    f64_array(out, set.t);
    out.key("alt");
    f64_array(out, set.alt);
    out.key("alt_src").string(set.alt_src);
    out.key("alt_sigma");
    f64_array(out, set.alt_sigma);
    out.key("alt_bads");
    int_array<std::uint8_t>(out, set.alt_bads);
    out.key("s");
    f64_array(out, set.s);
    out.key("u");
    f64_array(out, set.u);
    if (set.recorded_speed) {
        out.key("speed_basis").string("recorded");
    }
    out.key("crs");
    int_array<std::int32_t>(out, set.crs);
    out.key("hdg");
    int_array<std::int32_t>(out, set.hdg);
    out.key("lat0").f64(set.lat0);
    out.key("lon0").f64(set.lon0);
    out.key("dlat");
    int_array<std::int32_t>(out, set.dlat);
    out.key("dlon");
    int_array<std::int32_t>(out, set.dlon);
    out.key("ns");
    compact_series(out, set.ns);
    out.key("sp");
    compact_series(out, set.sp);
    out.key("vl");
    compact_series(out, set.vl);
    if (set.intensity && set.tone) {
        out.key("intensity").string(*set.intensity);
        out.key("tone").tree(*set.tone);
    }
    out.end_object();
}

void write_geo(JsonWriter& out, const std::optional<ReportGeo>& geo) {
    if (!geo) {
        out.null();
        return;
    }
    out.begin_object();
    out.key("image").string(geo->image);
    out.key("width").integer(geo->width);
    out.key("height").integer(geo->height);
    out.key("min_x").f64(geo->min_x);
    out.key("min_y").f64(geo->min_y);
    out.key("res").f64(geo->res);
    out.key("bounds");
    fixed_array(out, geo->bounds);
    out.key("heading_vs_course_deg").optional_f64(geo->heading_vs_course_deg);
    if (geo->intensity && geo->tone) {
        out.key("intensity").string(*geo->intensity);
        out.key("tone").tree(*geo->tone);
    }
    if (geo->wc_variants) {
        out.key("wc_variants").begin_object();
        for (const auto& [pct, path] : *geo->wc_variants) {
            out.key(pct).string(path);
        }
        out.end_object();
    }
    if (geo->wc_default_pct) {
        out.key("wc_default_pct").integer(*geo->wc_default_pct);
    }
    out.end_object();
}

template <class T, class Write>
void list(JsonWriter& out, const std::vector<T>& items, Write&& write) {
    out.begin_array();
    for (const T& item : items) {
        write(out, item);
    }
    out.end_array();
}

} // namespace

std::string report_data_json(const ReportData& report) {
    JsonWriter out(JsonLayout::compact, JsonEscape::script);
    out.begin_object();
    out.key("meta");
    write_meta(out, report.meta);
    out.key("survey");
    write_survey(out, report.survey);
    out.key("series");
    write_series(out, report.series);
    out.key("intensity");
    list(out, report.intensity, write_intensity);
    out.key("detections");
    list(out, report.detections, write_detection);
    out.key("detection_counts");
    write_counts(out, report.detection_counts);
    out.key("images");
    list(out, report.images, write_image);
    out.key("files");
    list(out, report.files, write_file);
    out.key("links");
    write_links(out, report.links);
    out.key("overview");
    write_overview(out, report.overview);
    out.key("pingsets");
    list(out, report.pingsets, write_ping_set);
    out.key("geo");
    write_geo(out, report.geo);
    out.key("palettes").begin_object();
    for (const auto& [name, table] : report.palettes) {
        out.key(name).string(table);
    }
    out.end_object();
    out.end_object();
    return out.take();
}

std::string report_data_script(const ReportData& report) {
    return "/* Written by Kestrune */\nvar REPORT = " + report_data_json(report) + ";\n";
}

} // namespace kestrune
