/*
 * Turns a processed survey into text products: a CSV of all samples, the track coloured by
 * residual as GeoJSON and KML, and CSV tables of the picks. Each product has a function that
 * builds the whole text and a thin writer that hands it to write_file_atomic. The two map products
 * share the same segments, clip value and colour scale, and the tables share one map from line and
 * stretch numbers to names. The survey is only read here, so its lines, residuals and picks must
 * be complete before these functions are called.
 */
#include "mag/mag_survey/track_products.hpp"

#include "mag/mag_survey/kernels.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "nav/nmea_values.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>

namespace kestrune {
namespace {

// Samples drawn with one colour. A line of 20 samples becomes runs of 8, 8 and 4.
constexpr std::size_t kSegmentSamples = 8;

// NaN and infinity become an empty field, so the row keeps its column count and no "nan" text
// reaches the CSV.
std::string fixed_or_empty(double value, int decimals) {
    return std::isfinite(value) ? fixed_text(value, decimals) : std::string();
}

// A missing value leaves the field empty, which keeps it apart from a measured zero.
std::string optional_plain(const std::optional<double>& value) {
    return value ? plain_f64(*value) : std::string();
}

std::string optional_fixed(const std::optional<double>& value, int decimals) {
    return value ? fixed_text(*value, decimals) : std::string();
}

// One letter per condition, in a fixed order: a weak signal together with a leak gives "WL", and a
// reading with no condition set gives an empty text.
std::string reading_flags(const MagReading& r) {
    std::string flags;
    if (r.weak_signal) {
        flags += 'W';
    }
    if (r.poor_reading) {
        flags += 'P';
    }
    if (r.instrument_mistuned) {
        flags += 'M';
    }
    if (r.gradient_condition) {
        flags += 'G';
    }
    if (r.leak) {
        flags += 'L';
    }
    if (r.error) {
        flags += 'X';
    }
    return flags;
}

// Each channel is padded to two digits, so {200, 30, 30} gives "c81e1e" and the text is six
// characters long for any colour.
std::string hex_colour(const std::array<std::uint8_t, 3>& c) {
    return fmt::format("{:02x}{:02x}{:02x}", c[0], c[1], c[2]);
}

// A mean beyond the clip takes the end colour: 50 nT with a clip of 40 is 1.25 and becomes 1.
// `clip` must not be zero; residual_clip returns at least 1.
double segment_ratio(double mean, double clip) {
    return std::clamp(mean / clip, -1.0, 1.0); // NaN stays NaN
}

std::string bool_text(bool value) {
    return value ? "true" : "false";
}

// An unknown number gives an empty name instead of failing the product.
std::string name_of(const std::map<std::uint64_t, std::string>& names, std::uint64_t number) {
    const auto found = names.find(number);
    return found == names.end() ? std::string() : found->second;
}

} // namespace

// Lines and off-line stretches share one number space. emplace does not overwrite, so when a
// number occurs twice the first entry stays, and a line wins over a stretch.
std::map<std::uint64_t, std::string> segment_names(const MagSurvey& survey) {
    std::map<std::uint64_t, std::string> names;
    for (const MagLine& line : survey.lines) {
        names.emplace(line.number, line.name);
    }
    for (const MagLine& stretch : survey.stretches) {
        names.emplace(stretch.number, stretch.name);
    }
    return names;
}

// One row per sample in survey order, including samples on no line. The header and the row
// expression list the columns separately, so a new column has to go into the same place in both.
std::string mag_cleaned_csv_text(const MagSurvey& survey, const MagLog& log) {
    const std::map<std::uint64_t, std::string> names = segment_names(survey);
    std::string text = "time_utc,unix_s,line,lat,lon,field_nt,slow_part_nt,residual_nt,"
                       "analytic_signal_nt,heading_deg,speed_mps,signal_strength,"
                       "sensor_depth_or_altitude,flags,near_line_end,off_line_stretch,"
                       "sensor_altitude\n";
    for (const MagSample& s : survey.samples) {
        std::string line_name = s.line ? name_of(names, *s.line) : std::string();
        std::replace(line_name.begin(), line_name.end(), ',', ' ');
        // The stretch is named only for a sample without a line, so a row does not carry both a
        // line and a stretch.
        const std::string stretch_name =
            !s.line && s.stretch ? name_of(names, *s.stretch) : std::string();
        // An index past the readings gives empty flags, which in the table looks the same as a
        // reading with no condition set.
        const std::string flags = s.reading_index < log.readings.size()
                                      ? reading_flags(log.readings[s.reading_index])
                                      : std::string();
        text += format_utc_millis(s.unix_s) + ',' + fixed_text(s.unix_s, 3) + ',' + line_name +
                ',' + fixed_text(s.lat, 7) + ',' + fixed_text(s.lon, 7) + ',' +
                fixed_text(s.field_nt, 3) + ',' + fixed_or_empty(s.slow_part_nt, 3) + ',' +
                fixed_or_empty(s.residual_nt, 3) + ',' + fixed_or_empty(s.analytic_signal_nt, 3) +
                ',' + fixed_or_empty(s.heading_deg, 1) + ',' + fixed_or_empty(s.speed_mps, 2) +
                ',' + optional_plain(s.signal_strength) + ',' +
                optional_plain(s.sensor_depth_or_altitude) + ',' + flags + ',' +
                bool_text(s.near_line_end) + ',' + stretch_name + ',' +
                optional_plain(s.sensor_altitude) + '\n';
    }
    return text;
}

// The text is complete in memory before the write begins, and the write's status goes back to the
// caller unchanged.
Status write_mag_cleaned_csv(const std::filesystem::path& path, const MagSurvey& survey,
                             const MagLog& log) {
    return write_file_atomic(path, mag_cleaned_csv_text(survey, log));
}

// Covers the survey lines only; off-line stretches are not drawn. Segments follow the order of the
// lines and do not cross from one line to the next.
std::vector<ResidualSegment> residual_track_segments(const MagSurvey& survey) {
    std::vector<ResidualSegment> segments;
    for (const MagLine& line : survey.lines) {
        // last_sample is inclusive, so it must lie below the sample count; a line with an unusable
        // range is passed over.
        if (line.first_sample > line.last_sample || line.last_sample >= survey.samples.size()) {
            continue;
        }
        for (std::size_t start = line.first_sample; start <= line.last_sample;
             start += kSegmentSamples) {
            // The last run of a line may be shorter: with samples 0 to 19 the runs are 0-7, 8-15
            // and 16-19.
            const std::size_t end = std::min(start + kSegmentSamples - 1, line.last_sample);
            // One point cannot form a line string, so a single sample left at the end is not
            // drawn: a line of 17 samples gives two segments.
            if (end == start) {
                continue;
            }
            ResidualSegment segment;
            double sum = 0.0;
            for (std::size_t k = start; k <= end; ++k) {
                // A NaN residual makes the sum, and with it the mean of the whole segment, NaN.
                // The segment is still kept, so its track stays in the products.
                const MagSample& s = survey.samples[k];
                segment.points.emplace_back(s.lon, s.lat);
                sum += s.residual_nt;
            }
            segment.mean_residual_nt = sum / static_cast<double>(end - start + 1);
            segments.push_back(std::move(segment));
        }
    }
    return segments;
}

// The absolute residual that gets the full colour. Using the 98th percentile instead of the
// maximum keeps a few extreme samples from washing out the rest of the track.
double residual_clip(const MagSurvey& survey) {
    std::vector<double> values;
    for (const MagSample& s : survey.samples) {
        if (s.line) {
            values.push_back(std::abs(s.residual_nt));
        }
    }
    const double p = percentile_of(values, 0.98);
    // NaN is tested first because std::max(NaN, 1.0) would return NaN. The floor of 1 nT avoids a
    // division by zero and keeps a very quiet survey from showing in full colours.
    return std::isnan(p) ? 1.0 : std::max(p, 1.0);
}

// Runs from blue through white to red for t from -1 to 1: -1 gives (30, 80, 200), 0 gives (255,
// 255, 255) and 1 gives (200, 30, 30). Both branches meet at white, so there is no colour jump at
// zero. NaN gets black, which lies outside the scale.
std::array<std::uint8_t, 3> residual_colour(double t) {
    if (std::isnan(t)) {
        return {0, 0, 0};
    }
    // The clamp comes before the cast because converting a double outside 0 to 255 to a byte is
    // undefined. The cast cuts off the fraction: t = 0.5 gives 227.5 and 142.5, stored as 227 and
    // 142.
    const auto channel = [](double v) {
        return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    };
    if (t >= 0.0) {
        return {channel(255.0 - 55.0 * t), channel(255.0 - 225.0 * t), channel(255.0 - 225.0 * t)};
    }
    return {channel(255.0 + 225.0 * t), channel(255.0 + 175.0 * t), channel(255.0 + 55.0 * t)};
}

nlohmann::json residual_track_features(std::vector<ResidualSegment> segments, double clip) {
    nlohmann::json features = nlohmann::json::array();
    for (ResidualSegment& segment : segments) {
        nlohmann::json coordinates = nlohmann::json::array();
        for (const auto& [lon, lat] : segment.points) {
            // GeoJSON puts longitude before latitude.
            coordinates.push_back({json_number_or_null(lon), json_number_or_null(lat)});
        }
        nlohmann::json feature = nlohmann::json::object();
        feature["geometry"] = {{"coordinates", std::move(coordinates)}, {"type", "LineString"}};
        // Only the reported residual is rounded. The colour comes from the unrounded mean, so two
        // segments with the same residual_nt can differ slightly in stroke.
        feature["properties"] = {
            {"residual_nt", json_number_or_null(round_decimals(segment.mean_residual_nt, 2))},
            {"stroke",
             "#" + hex_colour(residual_colour(segment_ratio(segment.mean_residual_nt, clip)))},
            {"stroke-width", 3}};
        feature["type"] = "Feature";
        features.push_back(std::move(feature));
    }
    return features;
}

// Track segments come first and the picks follow as points in the same feature list. The clip is
// written along as residualClipNt, so a reader can relate the stroke colours to nT.
std::string residual_track_geojson_text(std::string_view display_name, const MagSurvey& survey) {
    const double clip = residual_clip(survey);
    nlohmann::json features = residual_track_features(residual_track_segments(survey), clip);
    for (const MagAnomaly& a : survey.anomalies) {
        nlohmann::json feature = nlohmann::json::object();
        feature["geometry"] = {
            {"coordinates", {json_number_or_null(a.lon), json_number_or_null(a.lat)}},
            {"type", "Point"}};
        feature["properties"] = {
            {"label", kMagPickLabel},
            {"lines_covering", a.lines_covering},
            {"lines_seeing", a.lines_seeing},
            {"marker-color", "#222222"},
            {"peak_to_peak_nt", json_number_or_null(round_decimals(a.peak_to_peak_nt, 1))},
            {"pick", a.pick},
            {"shape", a.shape}};
        feature["type"] = "Feature";
        features.push_back(std::move(feature));
    }
    nlohmann::json top = nlohmann::json::object();
    top["features"] = std::move(features);
    top["properties"] = {{"name", std::string(display_name)},
                         {"note", mag_data_note(survey.columns)},
                         {"residualClipNt", clip}};
    top["type"] = "FeatureCollection";
    return json_tree_text(top, JsonLayout::compact);
}

std::string residual_track_kml_text(std::string_view display_name, const MagSurvey& survey) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>\n";
    // The name comes from the caller; a raw & or < in it would break the XML.
    text += "<name>" + xml_escape(display_name) + "</name>\n";
    text += "<description>" + xml_escape(mag_data_note(survey.columns)) + "</description>\n";
    // KML refers to shared styles, so the scale is cut into 21 steps: r0 stands for -1, r10 for 0
    // and r20 for 1.
    for (int i = 0; i <= 20; ++i) {
        const auto c = residual_colour((i - 10) / 10.0);
        // KML colours are written alpha, blue, green, red, so the channels go in reverse: (200,
        // 30, 30) becomes ff1e1ec8.
        text += fmt::format("<Style id=\"r{}\"><LineStyle><color>ff{:02x}{:02x}{:02x}</color>"
                            "<width>3</width></LineStyle></Style>\n",
                            i, c[2], c[1], c[0]);
    }
    const double clip = residual_clip(survey);
    for (const ResidualSegment& segment : residual_track_segments(survey)) {
        const double ratio = segment_ratio(segment.mean_residual_nt, clip);
        // A ratio of 0.34 gives 3.4, rounds to 3 and picks r13. The clamp in segment_ratio keeps
        // the index within the 21 styles defined above.
        const int style = std::isnan(ratio) ? 0 : 10 + static_cast<int>(std::round(ratio * 10.0));
        text += "<Placemark><styleUrl>#r" + std::to_string(style) +
                "</styleUrl><LineString><coordinates>";
        for (const auto& [lon, lat] : segment.points) {
            // Each tuple is longitude, latitude and a height of 0. Spaces separate the tuples, so
            // there must be none inside one.
            text += fixed_text(lon, 6) + ',' + fixed_text(lat, 6) + ",0 ";
        }
        text += "</coordinates></LineString></Placemark>\n";
    }
    for (const MagAnomaly& a : survey.anomalies) {
        text += "<Placemark><name>pick " + uint_text(a.pick) + "</name><description>" +
                xml_escape(kMagPickLabel) + " - " + fixed_text(a.peak_to_peak_nt, 1) +
                " nT peak to peak, " + a.shape + ", seen by " + uint_text(a.lines_seeing) + " of " +
                uint_text(a.lines_covering) + " other lines</description><Point><coordinates>" +
                fixed_text(a.lon, 6) + ',' + fixed_text(a.lat, 6) +
                ",0</coordinates></Point></Placemark>\n";
    }
    text += "</Document></kml>\n";
    return text;
}

Status write_residual_track_geojson(const std::filesystem::path& path,
                                    std::string_view display_name, const MagSurvey& survey) {
    return write_file_atomic(path, residual_track_geojson_text(display_name, survey));
}

Status write_residual_track_kml(const std::filesystem::path& path, std::string_view display_name,
                                const MagSurvey& survey) {
    return write_file_atomic(path, residual_track_kml_text(display_name, survey));
}

// Builds a remark line starting with #, the header and one row per pick in the order given.
// with_off_line changes the remark, the header and the rows together; the extra column is the last
// one, so the earlier columns keep their places.
std::string pick_table_text(const MagSurvey& survey, std::span<const MagAnomaly> anomalies,
                            bool with_off_line) {
    const std::map<std::uint64_t, std::string> names = segment_names(survey);
    std::string text = "# " + std::string(kMagPickLabel);
    if (with_off_line) {
        text += " (lines and off-line stretches: picks marked off_line are in a turn or curve, "
                "lower confidence, position less certain)";
    }
    text += "\npick,lat,lon,peak_to_peak_nt,max_positive_nt,max_negative_nt,analytic_peak_nt,"
            "width_m,half_width_m,source_distance_est_lo_m,source_distance_est_hi_m,shape,"
            "sensor_depth_or_altitude,water_depth,lines,lines_covering,lines_seeing,"
            "reciprocal_seen_of,same_dir_seen_of,crossing_seen_of,near_line_end";
    text += with_off_line ? ",off_line\n" : "\n";
    for (const MagAnomaly& a : anomalies) {
        std::string lines;
        for (const std::uint64_t number : a.lines) {
            std::string name = name_of(names, number);
            // A comma in a name would shift every later column.
            std::replace(name.begin(), name.end(), ',', ' ');
            // All names share one field, separated by spaces: lines L1 and L4 give "L1 L4".
            lines += (lines.empty() ? "" : " ") + name;
        }
        // The two bounds only mean something as a range, so both fields stay empty unless both
        // values are present.
        const bool distance = a.source_distance_est_lo_m && a.source_distance_est_hi_m;
        // Writes a count pair as one field: seen on 2 of 3 gives "2/3".
        const auto seen_of = [](const SeenOf& p) {
            return uint_text(p.seen) + '/' + uint_text(p.of);
        };
        std::string shape = a.shape;
        std::replace(shape.begin(), shape.end(), ',', ' ');
        // The fields must follow the header order. The double comma after sensor_depth_or_altitude
        // leaves the water_depth field empty and holds its place in the row.
        text += uint_text(a.pick) + ',' + fixed_text(a.lat, 6) + ',' + fixed_text(a.lon, 6) + ',' +
                fixed_text(a.peak_to_peak_nt, 2) + ',' + fixed_text(a.max_positive_nt, 2) + ',' +
                fixed_text(a.max_negative_nt, 2) + ',' + fixed_text(a.analytic_peak_nt, 2) + ',' +
                optional_fixed(a.width_m, 1) + ',' + optional_fixed(a.half_width_m, 1) + ',' +
                (distance ? fixed_text(*a.source_distance_est_lo_m, 1) : std::string()) + ',' +
                (distance ? fixed_text(*a.source_distance_est_hi_m, 1) : std::string()) + ',' +
                shape + ',' + optional_fixed(a.sensor_depth_or_altitude, 1) + ",," + lines + ',' +
                uint_text(a.lines_covering) + ',' + uint_text(a.lines_seeing) + ',' +
                seen_of(a.reciprocal_seen_of) + ',' + seen_of(a.same_dir_seen_of) + ',' +
                seen_of(a.crossing_seen_of) + ',' + bool_text(a.near_line_end) +
                (with_off_line ? ',' + bool_text(a.off_line) : std::string()) + '\n';
    }
    return text;
}

// Lists the picks of the single lines, so several rows can carry the same pick number. The line
// field is looked up among lines and stretches alike.
std::string line_pick_table_text(const MagSurvey& survey, std::span<const MagPick> picks,
                                 bool with_off_line) {
    const std::map<std::uint64_t, std::string> names = segment_names(survey);
    std::string text = "# " + std::string(kMagPickLabel) +
                       ": each line's own pick inside a pick (the pick row is the strongest of "
                       "its members)\n"
                       "pick,line,time_utc,lat,lon,peak_to_peak_nt,max_positive_nt,"
                       "max_negative_nt,analytic_peak_nt,width_m,shape,near_line_end";
    text += with_off_line ? ",off_line\n" : "\n";
    // Sorting pointers leaves the caller's picks in place and avoids copying them. They point into
    // `picks`, which must stay alive until the rows are written.
    std::vector<const MagPick*> order;
    order.reserve(picks.size());
    for (const MagPick& p : picks) {
        order.push_back(&p);
    }
    // Rows of one pick end up next to each other in time order: (pick 2, 5 s), (pick 1, 9 s),
    // (pick 1, 3 s) come out as pick 1 at 3 s, pick 1 at 9 s, pick 2 at 5 s. Full ties keep the
    // input order, so the same input gives the same file.
    std::stable_sort(order.begin(), order.end(), [](const MagPick* a, const MagPick* b) {
        if (a->pick != b->pick) {
            return a->pick < b->pick;
        }
        return a->unix_s < b->unix_s;
    });
    for (const MagPick* p : order) {
        std::string name = name_of(names, p->line);
        std::replace(name.begin(), name.end(), ',', ' ');
        std::string shape = p->shape;
        std::replace(shape.begin(), shape.end(), ',', ' ');
        text += uint_text(p->pick) + ',' + name + ',' + format_utc_millis(p->unix_s) + ',' +
                fixed_text(p->lat, 6) + ',' + fixed_text(p->lon, 6) + ',' +
                fixed_text(p->peak_to_peak_nt, 2) + ',' + fixed_text(p->max_positive_nt, 2) + ',' +
                fixed_text(p->max_negative_nt, 2) + ',' + fixed_text(p->analytic_peak_nt, 2) + ',' +
                optional_fixed(p->width_m, 1) + ',' + shape + ',' + bool_text(p->near_line_end) +
                (with_off_line ? ',' + bool_text(p->off_line) : std::string()) + '\n';
    }
    return text;
}

// The caller chooses which anomalies go in; `survey` supplies only the names for their line
// numbers.
Status write_pick_table(const std::filesystem::path& path, const MagSurvey& survey,
                        std::span<const MagAnomaly> anomalies, bool with_off_line) {
    return write_file_atomic(path, pick_table_text(survey, anomalies, with_off_line));
}

Status write_line_pick_table(const std::filesystem::path& path, const MagSurvey& survey,
                             std::span<const MagPick> picks, bool with_off_line) {
    return write_file_atomic(path, line_pick_table_text(survey, picks, with_off_line));
}

} // namespace kestrune
