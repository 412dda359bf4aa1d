#include "mag/product_rows.hpp"

#include "mag/mag_csv/ascii_case.hpp"
#include "model/invariant.hpp"
#include "nav/nmea_values.hpp"

#include <cmath>

namespace kestrune {
namespace {

nlohmann::json finite_or_null(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) {
        return nullptr;
    }
    return *value;
}

} // namespace

std::vector<std::string> normalise_mag_header(std::span<const std::string> cells) {
    std::vector<std::string> names;
    names.reserve(cells.size());
    for (const std::string& cell : cells) {
        std::string name = cell;
        for (char& c : name) {
            c = c == ' ' || c == '-' ? '_' : ascii_lower(c);
        }
        names.push_back(std::move(name));
    }
    return names;
}

EastNorthMetres mag_reading_offsets(std::span<const std::size_t> reading_indices,
                                    std::span<const MagReading> readings,
                                    const SurveyOrigin& origin) {
    EastNorthMetres offsets;
    offsets.east_m.reserve(reading_indices.size());
    offsets.north_m.reserve(reading_indices.size());
    for (const std::size_t index : reading_indices) {
        const MagReading& reading = checked_at(readings, index);
        check_invariant(reading.gps_position.has_value(),
                        "reading listed for metre offsets has no GPS position");
        const MagPosition& p = *reading.gps_position;
        offsets.east_m.push_back((p.longitude - origin.longitude) *
                                 origin.metres_per_degree_longitude);
        offsets.north_m.push_back((p.latitude - origin.latitude) * kMagMetresPerDegreeLatitude);
    }
    return offsets;
}

std::vector<std::string> mag_line_lookup(std::span<const std::uint64_t> line_numbers,
                                         const MagLineNames& names) {
    std::vector<std::string> found;
    found.reserve(line_numbers.size());
    for (const std::uint64_t number : line_numbers) {
        const auto entry = names.find(number);
        check_invariant(entry != names.end(), "line number missing from the line-name map");
        found.push_back(entry->second);
    }
    return found;
}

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
