/*
 * Turns a parsed log and its processed survey into one JSON tree and renders that tree as text.
 * build_mag_summary fills the top-level members, using a small builder for each nested object, and
 * copies the statistics already stored in the survey unchanged. The builders only count, sum and
 * find extremes over the survey's lists, so the survey has to be fully processed before it comes
 * here. Absent texts and non-finite figures become null, which keeps a key in place whatever the
 * survey holds.
 */
#include "mag/mag_survey/summary.hpp"

#include "mag/mag_survey/column_texts.hpp"
#include "mag/mag_survey/options_json.hpp"
#include "mag/mag_survey/selections.hpp"
#include "mag/mag_survey/track_products.hpp"
#include "mag/product_rows.hpp"
#include "model/json_writer.hpp"
#include "model/text_utf8.hpp"
#include "nav/nmea_values.hpp"

#include <cmath>

namespace kestrune {
namespace {

// Passed to both pick lists as their limit. The counts beside the lists come from the full
// vectors, so with 250 anomalies `count` still says 250.
constexpr std::size_t kSummaryListLimit = 100;

// The report page has its own constant with the same wording, so a change here needs the same
// change there to keep the two in step.
constexpr const char* kShapeNote =
    "Peak shape is reported because the field of a compact object (a dipole) falls off as "
    "distance cubed and usually shows a positive and a negative lobe, while a long vertical steel "
    "pipe (a well casing) behaves more like a single pole: it falls off as distance squared and "
    "usually gives one strong single-signed peak. Shape alone does not identify either.";
constexpr const char* kPicksAllNote =
    "same picker on lines and on off-line stretches (turns, curves); picks.csv is the lines-only "
    "list";

// A missing text becomes null while a present but empty one stays an empty string, so a reader can
// tell the two apart.
nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// NaN stands for "nothing seen yet". Without samples all four bounds keep it and come out as null
// rather than as a false 0, 0 position.
nlohmann::json extent_object(const MagSurvey& survey) {
    double lat_min = kSurveyNaN;
    double lat_max = kSurveyNaN;
    double lon_min = kSurveyNaN;
    double lon_max = kSurveyNaN;
    const auto widen = [](double& lo, double& hi, double v) {
        if (std::isnan(v)) {
            return;
        }
        // The first value has to replace the NaN: std::min(NaN, v) returns its first argument
        // because the comparison is false, so the bound would otherwise stay NaN for good.
        // Latitudes 54.2 and 54.1 give 54.2 first, then 54.1 as the minimum.
        lo = std::isnan(lo) ? v : std::min(lo, v);
        hi = std::isnan(hi) ? v : std::max(hi, v);
    };
    for (const MagSample& s : survey.samples) {
        widen(lat_min, lat_max, s.lat);
        widen(lon_min, lon_max, s.lon);
    }
    return {{"latMax", json_number_or_null(lat_max)},
            {"latMin", json_number_or_null(lat_min)},
            {"lonMax", json_number_or_null(lon_max)},
            {"lonMin", json_number_or_null(lon_min)}};
}

nlohmann::json qc_object(const MagLogQc& qc) {
    nlohmann::json examples = nlohmann::json::array();
    for (const auto& [kind, line] : qc.examples) {
        // Goes in as a two-element array. nlohmann reads such a pair as a key and value only when
        // the target is itself an object, and this target is an array.
        examples.push_back({kind, line});
    }
    return {{"bad_row_length", qc.bad_row_length},
            {"bad_time", qc.bad_time},
            {"examples", std::move(examples)},
            {"header_missing", qc.header_missing},
            {"out_of_order_rows", qc.out_of_order_rows}};
}

// The nested flag counts are of readings that carry a flag, not of readings dropped for it:
// gradient is among them, while flagged_but_kept_gradient counts readings that stayed in.
nlohmann::json quality_object(const MagQuality& q) {
    const Counts& f = q.flagged_any;
    return {{"dropped_flagged", q.dropped_flagged},
            {"dropped_level_outlier", q.dropped_level_outlier},
            {"dropped_no_position", q.dropped_no_position},
            {"dropped_out_of_range", q.dropped_out_of_range},
            {"dropped_spike", q.dropped_spike},
            {"flagged_any",
             {{"error", f.error},
              {"gradient", f.gradient},
              {"leak", f.leak},
              {"mistuned", f.mistuned},
              {"poor", f.poor},
              {"weak", f.weak}}},
            {"flagged_but_kept_gradient", q.flagged_but_kept_gradient},
            {"kept", q.kept},
            {"rows_read", q.rows_read},
            {"rows_without_field", q.rows_without_field},
            {"spike_rule", q.spike_rule}};
}

nlohmann::json picks_object(const MagSurvey& survey) {
    // Anomalies refer to lines by number, so the list builder needs this lookup to show names.
    MagLineNames names;
    for (const MagLine& line : survey.lines) {
        names.emplace(line.number, line.name);
    }
    std::uint64_t covering = 0;
    std::uint64_t seeing = 0;
    SeenOf reciprocal;
    SeenOf same;
    // The first two counters go up by at most one per anomaly, however many lines cover it. The
    // pairs are summed instead: anomalies seen on 1 of 2 and 2 of 3 reciprocal passes total 3 of
    // 5.
    for (const MagAnomaly& a : survey.anomalies) {
        covering += a.lines_covering != 0 ? 1 : 0;
        seeing += a.lines_seeing != 0 ? 1 : 0;
        reciprocal.seen += a.reciprocal_seen_of.seen;
        reciprocal.of += a.reciprocal_seen_of.of;
        same.seen += a.same_dir_seen_of.seen;
        same.of += a.same_dir_seen_of.of;
    }
    // Both pairs are written as arrays with seen first, [3, 5] in the case above, although SeenOf
    // declares its members the other way round. Crossing passes have their own pair in the anomaly
    // and are not part of these totals.
    return {{"atLeast10Nt", anomalies_at_least_10nt(survey.anomalies).size()},
            {"chanceRateOfThresholdInRandomStretch", json_number_or_null(survey.chance_rate)},
            {"count", survey.anomalies.size()},
            {"list", first_line_anomalies_summary(survey.anomalies, kSummaryListLimit, names)},
            {"reciprocalSeenOf", {reciprocal.seen, reciprocal.of}},
            {"sameDirectionSeenOf", {same.seen, same.of}},
            {"seenByAnotherLine", seeing},
            {"thresholdNt", json_number_or_null(survey.pick_threshold_nt)},
            {"withAnotherLineCovering", covering}};
}

// offLine is a share of count, not an addition to it, and offLineStretches counts stretches
// whether or not they gave a pick.
nlohmann::json picks_all_object(const MagSurvey& survey) {
    const auto off_line = static_cast<std::uint64_t>(
        std::count_if(survey.anomalies_all.begin(), survey.anomalies_all.end(),
                      [](const MagAnomaly& a) { return a.off_line; }));
    return {{"count", survey.anomalies_all.size()},
            {"list", first_anomalies_summary(survey.anomalies_all, kSummaryListLimit)},
            {"note", kPicksAllNote},
            {"offLine", off_line},
            {"offLineStretches", survey.stretches.size()}};
}

// Lengths are summed in metres and divided once at the end: 1250 m and 750 m give 2.0 km. No lines
// give 0, not null.
nlohmann::json lines_object(const MagSurvey& survey) {
    double metres = 0.0;
    for (const MagLine& line : survey.lines) {
        metres += line.length_m;
    }
    return {{"count", survey.lines.size()},
            {"list", mag_line_objects(survey.lines)},
            {"namesFromFile", survey.names_from_file},
            {"totalKm", json_number_or_null(metres / 1000.0)}};
}

// Keeps only the last path component, so the folder does not reach the summary. A path that ends
// in a separator, or in "." or "..", names no file and gives null.
nlohmann::json input_file_name(const std::filesystem::path& input_path) {
    const std::filesystem::path name = input_path.filename();
    if (name.empty() || name == "." || name == "..") {
        return nullptr;
    }
    return path_display_text(name);
}

} // namespace

nlohmann::json build_mag_summary(const std::filesystem::path& input_path, const MagLog& log,
                                 const MagSurvey& survey) {
    nlohmann::json summary = nlohmann::json::object();
    summary["datum"] = text_or_null(log.datum);
    summary["extent"] = extent_object(survey);
    summary["headingCheck"] = survey.heading_check;
    summary["inputFile"] = input_file_name(input_path);
    summary["label"] = kMagPickLabel;
    summary["laybackHistory"] = layback_history(log.markers);
    summary["limits"] = mag_data_note(survey.columns);
    summary["lines"] = lines_object(survey);
    summary["markers"] = mag_marker_objects(log.markers);
    summary["noise"] = survey.noise;
    // The options are rendered to text and parsed back, so the tree holds the same members and
    // values as that text. The parse throws on malformed text, so mag_options_to_json has to
    // return complete JSON.
    summary["options"] = nlohmann::json::parse(mag_options_to_json(survey.options));
    summary["picks"] = picks_object(survey);
    summary["picksAll"] = picks_all_object(survey);
    summary["positionDifference"] =
        survey.position_difference ? *survey.position_difference : nlohmann::json(nullptr);
    summary["positionMeaning"] = position_columns_meaning(survey.columns);
    summary["positionSourceUsed"] = survey.position_source_used;
    summary["quality"] = quality_object(survey.quality);
    // Only rows with a bad length or a bad time count as rejected. With 3 and 2 of those and 7
    // rows out of order, rejected is 5 and the 7 shows up only inside rejects.
    summary["rows"] = {{"dateOrder", log.date_order},
                       {"extraColumns", log.extra_columns},
                       {"read", log.readings.size()},
                       {"rejected", log.qc.bad_row_length + log.qc.bad_time},
                       {"rejects", qc_object(log.qc)}};
    summary["sampleRateHz"] = json_number_or_null(survey.sample_rate_hz);
    summary["sensorAltitude"] = survey.altitude_statistics;
    summary["sensorDepthOrAltitude"] = survey.depth_statistics;
    summary["shapeNote"] = kShapeNote;
    summary["software"] = log.title;
    summary["spacing"] = survey.spacing;
    summary["survey"] = text_or_null(log.survey);
    summary["ties"] = survey.ties_summary;
    // front() and back() are undefined on an empty vector, hence the separate branch. Start and
    // end are the first and last stored samples, not a minimum and maximum, so they rely on the
    // samples being in time order.
    if (survey.samples.empty()) {
        summary["time"] = {{"end", nullptr}, {"start", nullptr}};
    } else {
        summary["time"] = {{"end", format_utc_millis(survey.samples.back().unix_s)},
                           {"start", format_utc_millis(survey.samples.front().unix_s)}};
    }
    summary["utmZone"] = text_or_null(log.utm_zone);
    return summary;
}

// Serves both the JSON file and the data block of the report page, so a layout change here shows
// in both.
std::string render_summary_json(const nlohmann::json& value) {
    return json_tree_text(value, JsonLayout::pretty);
}

} // namespace kestrune
