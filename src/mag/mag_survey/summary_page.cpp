/*
 * Builds the survey's report page as one string, from top to bottom, and writes it to a file. Most
 * figures come straight from the survey and the log; the finished summary tree is only printed as
 * text at the end, so all three arguments have to belong to the same run. Figures that may be
 * missing go through helpers that print "n/a", and text goes through the escaper that fits its
 * place, element or attribute. Pictures and profile sheets are linked by name and not embedded, so
 * they must already lie beside the page and in its profiles folder.
 */
#include "mag/mag_survey/summary_page.hpp"

#include "mag/mag_survey/column_texts.hpp"
#include "mag/mag_survey/summary.hpp"
#include "mag/mag_survey/track_products.hpp"
#include "model/file_io.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"

#include <cmath>

namespace kestrune {
namespace {

// These limits apply to the page alone: of 75 anomalies, the first 60 in the survey's own order
// get a table row.
constexpr std::size_t kPageAnomalies = 60;
constexpr std::size_t kPageProfiles = 12;

constexpr const char* kStyle =
    "<style>body{font:15px/1.45 system-ui,sans-serif;max-width:1100px;margin:24px "
    "auto;padding:0 16px;color:#222}table{border-collapse:collapse}td,th{border:1px solid "
    "#ccc;padding:3px 8px;text-align:right}th{background:#f2f2ee}img{max-width:100%;border:1px "
    "solid #ccc}.warn{background:#fff6dd;border:1px solid "
    "#e0c060;padding:8px 12px}h2{margin-top:28px}</style>";
constexpr const char* kShapeText =
    "Peak shape is reported because the field of a compact object (a dipole) falls off as "
    "distance cubed and usually shows a positive and a negative lobe, while a long vertical steel "
    "pipe (a well casing) behaves more like a single pole: it falls off as distance squared and "
    "usually gives one strong single-signed peak. Shape alone does not identify either.";
// Appended as it stands, tags included, while kShapeText is escaped on its way in. An ampersand or
// angle bracket added to these words has to be written as an entity.
constexpr const char* kDistanceText =
    "<p>The distance estimate is the half-width rule: sensor-to-source distance between about "
    "0.8 and 1.3 half-widths of the main lobe. It needs a single compact source, a straight pass "
    "over it and a known sensor position, and it is not a mass: for a compact ferrous object the "
    "anomaly falls off as distance cubed, so a mass needs the sensor-to-source distance, which "
    "is unknown without the altitude.</p>";

// The survey's medians, rates and thresholds start as NaN and keep it when nothing could be
// measured; here that becomes "n/a" instead of a number text.
std::string fixed_or_na(double value, int decimals) {
    return std::isfinite(value) ? fixed_text(value, decimals) : "n/a";
}

// A member of a statistics object with fixed decimals; "n/a" when it holds no number.
std::string member_value(const nlohmann::json& object, const char* key, int decimals) {
    // A statistics object is null when its column had no values, and that case ends here.
    if (!object.is_object()) {
        return "n/a";
    }
    const auto found = object.find(key);
    // A key can be present and still hold null, because json_number_or_null writes non-finite
    // figures that way. get<double>() would throw on it.
    if (found == object.end() || !found->is_number()) {
        return "n/a";
    }
    return fixed_or_na(found->get<double>(), decimals);
}

std::string noise_value(const nlohmann::json& noise, const char* key) {
    return member_value(noise, key, 2);
}

// The sensor's height above the bottom, when the export has an Altitude column with values.
std::string altitude_sentence(const MagSurvey& survey) {
    const nlohmann::json& stats = survey.altitude_statistics;
    // An empty result lets the caller append this without a test; the paragraph then ends after
    // the pick threshold.
    if (!stats.is_object()) {
        return {};
    }
    // The leading space is needed because the sentence is joined directly to the full stop before
    // it. The column name comes from the export, so it is escaped like other outside text.
    return " Sensor altitude above the bottom (" +
           html_escape_text(survey.columns.altitude.value_or("Altitude")) + " column): median " +
           member_value(stats, "median", 1) + " m, " + member_value(stats, "min", 1) + " to " +
           member_value(stats, "max", 1) + " m.";
}

std::string u(std::uint64_t value) {
    return uint_text(value);
}

} // namespace

// Because quotes pass through, the result must not be placed inside a quoted attribute;
// xml_escape_attribute is used there.
std::string html_escape_text(std::string_view text) {
    // Element text escaping: & < >, quotes left as they are.
    return xml_escape(text);
}

// Touches no file. The order of the appends is the order on the page, and each heading, paragraph
// and table is closed by the code that follows its opening.
std::string mag_summary_html(std::string_view fallback_title, const MagLog& log,
                             const MagSurvey& survey, const nlohmann::json& summary,
                             std::span<const MagPicture> pictures,
                             std::span<const std::filesystem::path> profiles) {
    const MagQuality& q = survey.quality;
    const MagOptions& o = survey.options;
    std::string page = "<!doctype html><meta charset=\"utf-8\"><title>Magnetometer survey "
                       "summary</title>";
    page += kStyle;
    // The log's survey name wins whenever it is present, even if empty; the fallback only steps in
    // for an absent one. It is copied into a std::string so that both arms of the choice have the
    // same type.
    page += "<h1>Magnetometer survey: " +
            html_escape_text(log.survey ? *log.survey : std::string(fallback_title)) + "</h1>";
    page += "<p class=\"warn\"><b>" + html_escape_text(kMagPickLabel) + "</b>. " +
            html_escape_text(mag_data_note(survey.columns)) + "</p>";
    // The limits in nT are read from the options, so they follow a changed setting. The word
    // "(kept)" after the gradient count is fixed text and has to change with the quality step
    // should those readings ever be dropped.
    page += "<h2>Quality</h2><p>" + u(q.rows_read) + " rows read, " + u(q.kept) +
            " kept. Dropped: " + u(q.dropped_flagged) + " flagged by the instrument, " +
            u(q.dropped_out_of_range) + " outside " + fixed_text(o.plausible_min_nt, 0) + " to " +
            fixed_text(o.plausible_max_nt, 0) + " nT, " + u(q.dropped_level_outlier) +
            " far from the file's median, " + u(q.dropped_spike) + " spikes, " +
            u(q.dropped_no_position) +
            " with no position. Rows with no field value: " + u(q.rows_without_field) +
            ". Flags seen at least once: weak " + u(q.flagged_any.weak) + ", poor " +
            u(q.flagged_any.poor) + ", mistuned " + u(q.flagged_any.mistuned) + ", gradient " +
            u(q.flagged_any.gradient) + " (kept), leak " + u(q.flagged_any.leak) + ", error " +
            u(q.flagged_any.error) + ".</p>";
    // A survey without lines still gets this paragraph, with 0 lines and "n/a" for spacing and
    // direction.
    page += "<h2>Survey</h2><p>" + u(survey.lines.size()) + " lines (median spacing " +
            fixed_or_na(survey.median_spacing_m, 0) + " m, dominant direction " +
            fixed_or_na(survey.dominant_axis_deg, 0) + " deg), sample rate " +
            fixed_or_na(survey.sample_rate_hz, 1) + " Hz, position from " +
            html_escape_text(survey.position_source_used) + ". Noise: quiet " +
            noise_value(survey.noise, "quietWindowSigmaNt") + " nT, typical " +
            noise_value(survey.noise, "typicalWindowSigmaNt") + " nT, sample-to-sample " +
            noise_value(survey.noise, "sampleToSampleSigmaNt") + " nT. Pick threshold " +
            fixed_or_na(survey.pick_threshold_nt, 1) + " nT peak to peak." +
            altitude_sentence(survey) + "</p>";
    for (const auto& [caption, file] : pictures) {
        // The caption sits inside a double-quoted attribute as well: escape quotes there.
        page += "<h2>" + html_escape_text(caption) + "</h2><p><img src=\"" +
                xml_escape_attribute(file) + "\" alt=\"" + xml_escape_attribute(caption) +
                "\"></p>";
    }
    // chance_rate is a fraction, so 0.034 is shown as 3.4 %. NaN stays NaN through the
    // multiplication and still ends as "n/a".
    page += "<h2>Picks: " + html_escape_text(kMagPickLabel) + "</h2><p>" +
            html_escape_text(kShapeText) +
            "</p><p>Chance rate: " + fixed_or_na(100.0 * survey.chance_rate, 1) +
            " % of random 50 m stretches of line reach the same peak-to-peak with nothing "
            "planted; a pick seen by other lines more often than that is more than noise.</p>";
    page += "<table><tr><th>#</th><th>lat</th><th>lon</th><th>pp nT</th><th>width m</th>"
            "<th>shape</th><th>sensor depth</th><th>other lines seeing / covering</th>"
            "<th>half-width distance est m</th></tr>";
    for (std::size_t i = 0; i < std::min(kPageAnomalies, survey.anomalies.size()); ++i) {
        const MagAnomaly& a = survey.anomalies[i];
        // The estimate is a range and is shown only when both ends exist; reading an empty
        // optional would be undefined.
        const bool distance = a.source_distance_est_lo_m && a.source_distance_est_hi_m;
        // The first cell is the anomaly's own pick number, not the row index. Five decimals of a
        // degree are about one metre of latitude. Position and peak-to-peak skip the finite test,
        // so they have to be real numbers by now.
        page += "<tr><td>" + u(a.pick) + "</td><td>" + fixed_text(a.lat, 5) + "</td><td>" +
                fixed_text(a.lon, 5) + "</td><td>" + fixed_text(a.peak_to_peak_nt, 1) +
                "</td><td>" + (a.width_m ? fixed_text(*a.width_m, 0) : "n/a") + "</td><td>" +
                html_escape_text(a.shape) + "</td><td>" +
                (a.sensor_depth_or_altitude ? fixed_text(*a.sensor_depth_or_altitude, 1) : "n/a") +
                "</td><td>" + u(a.lines_seeing) + "/" + u(a.lines_covering) + "</td><td>" +
                (distance ? fixed_text(*a.source_distance_est_lo_m, 0) + " to " +
                                fixed_text(*a.source_distance_est_hi_m, 0)
                          : "n/a") +
                "</td></tr>";
    }
    page += "</table>";
    page += kDistanceText;
    page += "<h2>Profiles</h2><p>";
    for (std::size_t i = 0; i < std::min(kPageProfiles, profiles.size()); ++i) {
        // Only the file name is kept and put behind "profiles/", whatever folder the path names:
        // out/profiles/a.png is linked as profiles/a.png. A path without a file name is used
        // whole.
        const std::filesystem::path name =
            profiles[i].has_filename() ? profiles[i].filename() : profiles[i];
        const std::string text = path_display_text(name);
        // The same name is escaped twice, once for the quoted attribute and once as link text.
        page +=
            "<a href=\"profiles/" + xml_escape_attribute(text) + "\">" + xml_escape(text) + "</a> ";
    }
    page += "</p>";
    // Strings in the tree may hold angle brackets or ampersands that a browser would read as
    // markup even inside pre, so the JSON text is escaped too.
    page +=
        "<h2>Summary data</h2><pre>" + html_escape_text(render_summary_json(summary)) + "</pre>";
    return page;
}

// The page is complete in memory before the write begins, and the result of the write is handed
// back unchanged.
Status write_mag_summary_html(const std::filesystem::path& page_path,
                              std::string_view fallback_title, const MagLog& log,
                              const MagSurvey& survey, const nlohmann::json& summary,
                              std::span<const MagPicture> pictures,
                              std::span<const std::filesystem::path> profiles) {
    return write_file_atomic(
        page_path, mag_summary_html(fallback_title, log, survey, summary, pictures, profiles));
}

} // namespace kestrune
