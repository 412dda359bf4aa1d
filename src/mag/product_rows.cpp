/*
 * Turns survey results into the rows that products are written from: JSON arrays for lines, picks
 * and markers, metre offsets for plotting, and one profile sheet per line. Each builder reads its
 * input spans and returns a new value in input order, with no state kept between calls. Measured
 * numbers bound for JSON pass through finite_or_null, so a gap shows as null. Indices and line
 * numbers that don't resolve are treated as broken invariants, not as missing data.
 */
#include "mag/product_rows.hpp"

#include "mag/mag_survey/selections.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "nav/nmea_values.hpp"

#include <cmath>

namespace kestrune {
namespace {

// An absent value and a NaN or infinite one both become JSON null, so a reader of the product
// can't tell them apart.
nlohmann::json finite_or_null(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) {
        return nullptr;
    }
    return *value;
}

// Both branches are built as json because the conditional operator needs one common type.
nlohmann::json finite_or_null(double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// The sheet titles in mag_profile_sheets name these curves GREY and BLUE, so a change of colour
// here needs a change of title text there.
constexpr std::array<std::uint8_t, 3> kAnalyticColour = {150, 150, 150};
constexpr std::array<std::uint8_t, 3> kResidualColour = {30, 80, 190};

} // namespace

EastNorthMetres mag_reading_offsets(std::span<const std::size_t> reading_indices,
                                    std::span<const MagReading> readings,
                                    const SurveyOrigin& origin) {
    EastNorthMetres offsets;
    offsets.east_m.reserve(reading_indices.size());
    offsets.north_m.reserve(reading_indices.size());
    for (const std::size_t index : reading_indices) {
        const MagReading& reading = checked_at(readings, index);
        // Must come before the dereference below, since the position is optional.
        check_invariant(reading.gps_position.has_value(),
                        "reading listed for metre offsets has no GPS position");
        const MagPosition& p = *reading.gps_position;
        // Flat-earth offset with one longitude scale for all readings: at 65,000 m per degree, a
        // reading 0.001 degrees east of the origin gets 65 m. West and south come out negative.
        offsets.east_m.push_back((p.longitude - origin.longitude) *
                                 origin.metres_per_degree_longitude);
        offsets.north_m.push_back((p.latitude - origin.latitude) * kSphereMetresPerDegree);
    }
    return offsets;
}

// Needs no origin, unlike mag_reading_offsets: the samples already carry their metre coordinates.
EastNorthMetres mag_sample_xy(std::span<const MagSample> samples) {
    EastNorthMetres xy;
    xy.east_m.reserve(samples.size());
    xy.north_m.reserve(samples.size());
    for (const MagSample& sample : samples) {
        xy.east_m.push_back(sample.x_m);
        xy.north_m.push_back(sample.y_m);
    }
    return xy;
}

std::vector<std::string> mag_line_lookup(std::span<const std::uint64_t> line_numbers,
                                         const MagLineNames& names) {
    std::vector<std::string> found;
    found.reserve(line_numbers.size());
    for (const std::uint64_t number : line_numbers) {
        // Uses find because operator[] isn't available on a const map and would otherwise add an
        // empty name for an unknown number. Repeated numbers give repeated names.
        const auto entry = names.find(number);
        check_invariant(entry != names.end(), "line number missing from the line-name map");
        found.push_back(entry->second);
    }
    return found;
}

nlohmann::json mag_line_objects(std::span<const MagLine> lines) {
    nlohmann::json objects = nlohmann::json::array();
    for (const MagLine& line : lines) {
        nlohmann::json object = nlohmann::json::object();
        // Rounding keeps the type a double, so 87.6 is stored as 88.0 and not as an integer.
        object["headingDeg"] = finite_or_null(std::round(line.mean_heading_deg));
        object["lengthM"] = finite_or_null(std::round(line.length_m));
        object["name"] = line.name;
        object["samples"] = line.sample_count;
        object["start"] = format_utc_millis(line.start_time);
        objects.push_back(std::move(object));
    }
    return objects;
}

nlohmann::json mag_pick_objects(std::span<const MagAnomaly> anomalies, std::size_t limit) {
    nlohmann::json objects = nlohmann::json::array();
    // span::first requires a count no larger than the span, hence the min: a limit of 50 over 12
    // anomalies takes 12, and a limit of 0 gives an empty array.
    for (const MagAnomaly& a : anomalies.first(std::min(limit, anomalies.size()))) {
        nlohmann::json object = nlohmann::json::object();
        object["id"] = a.pick;
        object["lat"] = finite_or_null(a.lat);
        object["lon"] = finite_or_null(a.lon);
        object["offLine"] = a.off_line;
        object["ppNt"] = finite_or_null(a.peak_to_peak_nt);
        object["shape"] = a.shape;
        objects.push_back(std::move(object));
    }
    return objects;
}

nlohmann::json mag_pick_objects_full(std::span<const MagAnomaly> anomalies, std::size_t limit,
                                     const MagLineNames& names) {
    nlohmann::json objects = nlohmann::json::array();
    for (const MagAnomaly& a : anomalies.first(std::min(limit, anomalies.size()))) {
        nlohmann::json object = nlohmann::json::object();
        object["id"] = a.pick;
        object["lat"] = finite_or_null(a.lat);
        // Names follow the order of a.lines, and each number there must be a key of `names`.
        object["lines"] = mag_line_lookup(a.lines, names);
        object["linesCovering"] = a.lines_covering;
        object["linesSeeing"] = a.lines_seeing;
        object["lon"] = finite_or_null(a.lon);
        object["ppNt"] = finite_or_null(a.peak_to_peak_nt);
        object["shape"] = a.shape;
        object["widthM"] = finite_or_null(a.width_m);
        objects.push_back(std::move(object));
    }
    return objects;
}

std::vector<MagProfileSheet> mag_profile_sheets(std::span<const MagLine> lines,
                                                std::span<const MagSample> samples,
                                                std::span<const MagAnomaly> anomalies) {
    std::vector<MagProfileSheet> sheets;
    sheets.reserve(lines.size());
    for (const MagLine& line : lines) {
        // last_sample is inclusive, so first 5 with last 4 is accepted as a line without samples.
        // The size test runs first, which also keeps the + 1 from wrapping round.
        check_invariant(line.last_sample < samples.size() &&
                            line.last_sample + 1 >= line.first_sample,
                        "line outside the sample list");
        MagProfileSheet sheet;
        // Zero decimals are asked for, giving text such as "HEADING 87 DEG LENGTH 412 M".
        sheet.title = ascii_uppered(line.name) + " HEADING " +
                      fixed_text(line.mean_heading_deg, 0) + " DEG LENGTH " +
                      fixed_text(line.length_m, 0) +
                      " M  RESIDUAL (BLUE) ANALYTIC SIGNAL (GREY) NT";
        sheet.analytic.colour = kAnalyticColour;
        sheet.residual.colour = kResidualColour;
        // Both curves get a point for each sample at the same distance along the line, so first 10
        // and last 12 give three points each. Values are copied without the finite check used for
        // the JSON rows.
        for (std::size_t k = line.first_sample; k <= line.last_sample; ++k) {
            sheet.analytic.points.emplace_back(samples[k].along_m, samples[k].analytic_signal_nt);
            sheet.residual.points.emplace_back(samples[k].along_m, samples[k].residual_nt);
        }
        sheet.pick_marks_m = nearest_line_samples(line, samples, anomalies);
        sheets.push_back(std::move(sheet));
    }
    return sheets;
}

// Markers are neither filtered nor sorted; kind and time are written as text.
nlohmann::json mag_marker_objects(std::span<const MagMarker> markers) {
    nlohmann::json objects = nlohmann::json::array();
    for (const MagMarker& marker : markers) {
        nlohmann::json object = nlohmann::json::object();
        object["kind"] = mag_marker_kind_text(marker.kind);
        object["label"] = marker.label;
        object["layback"] = finite_or_null(marker.layback_in_force);
        object["offset"] = finite_or_null(marker.offset_in_force);
        object["t"] = format_utc_millis(marker.time);
        objects.push_back(std::move(object));
    }
    return objects;
}

} // namespace kestrune
