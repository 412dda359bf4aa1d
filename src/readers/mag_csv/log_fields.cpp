/*
 * Cuts a log line into trimmed cells, decides whether it is the reading header, finds the known
 * columns in it and converts single cells to values. The calls build on each other: the cells of
 * split_log_fields go to is_reading_header, then through normalise_mag_header, whose output
 * map_log_columns requires because it compares names exactly. The positions in the resulting map
 * are then used with log_cell on each data row, and the text found goes to one of the parse
 * functions. Nothing is kept between calls, and cells without a usable value give an empty
 * optional or a lowered flag.
 */
#include "readers/mag_csv/log_fields.hpp"

#include "model/text.hpp"
#include "nav/nmea_values.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrune {
namespace {

// The order must match MagColumn: an index in this table is cast to and from the enum value. A new
// column needs an entry at the same place in both, and kMagColumnCount raised.
constexpr std::array<std::string_view, kMagColumnCount> kColumnNames = {
    "reading_date",
    "reading_time",
    "field",
    "signal_strength",
    "measurement_time",
    "gradient_condition",
    "weak_signal",
    "poor_reading",
    "instrument_mistuned",
    "leak",
    "depth",
    "reading_id",
    "system_date",
    "system_time",
    "mag_date",
    "mag_time",
    "gps_date",
    "gps_time",
    "line_name",
    "marker_label",
    "marker_date",
    "marker_time",
    "error",
    "target_name",
    "gps_latitude",
    "gps_longitude",
    "layback_latitude",
    "layback_longitude",
    "latitude",
    "longitude",
};

// The maker's own data logs name the field column "Magnetic_Field".
constexpr std::string_view kFieldAlias = "magnetic_field";
// Exports of the maker's survey software give the sensor's own position as
// "Mag_Latitude"/"Mag_Longitude": the fish position, after the layback.
constexpr std::string_view kMagLatitudeAlias = "mag_latitude";
constexpr std::string_view kMagLongitudeAlias = "mag_longitude";
// The SeaLINK data log: "Date,Time,Field_Mag1(nT),Alt,Depth,Lon,Lat,UTM", or as the logger
// writes it "Date,Time,Field_Mag1,Alt_Mag1,Depth_Mag1,Longitude,Latitude,UTM_Easting,...".
constexpr std::string_view kSeaLinkFieldPrefix = "field_mag";
constexpr std::string_view kSeaLinkAltitudePrefix = "alt_mag";
constexpr std::string_view kSeaLinkDepthPrefix = "depth_mag";

std::size_t column_index(MagColumn column) {
    return static_cast<std::size_t>(column);
}

// The SeaLINK names, which mean something else in other logs, only in a SeaLINK header.
std::optional<std::size_t> sealink_column_index(std::string_view normalised) {
    if (normalised == "date") {
        return column_index(MagColumn::reading_date);
    }
    if (normalised == "time") {
        return column_index(MagColumn::reading_time);
    }
    // Compared by prefix because a sensor number and perhaps a unit follow, as in
    // "field_mag1(nt)".
    if (normalised.starts_with(kSeaLinkFieldPrefix)) {
        return column_index(MagColumn::field);
    }
    // A plain "depth" has already been found by known_column_index, so only the numbered form
    // needs a test here.
    if (normalised.starts_with(kSeaLinkDepthPrefix)) {
        return column_index(MagColumn::depth);
    }
    if (normalised == "lat") {
        return column_index(MagColumn::latitude);
    }
    if (normalised == "lon") {
        return column_index(MagColumn::longitude);
    }
    return std::nullopt;
}

// Altitude is not a MagColumn, so it is recognised apart from the name table and gets its own
// position in the map.
bool is_altitude_column(std::string_view normalised, bool sealink) {
    return normalised == "altitude" ||
           (sealink && (normalised == "alt" || normalised.starts_with(kSeaLinkAltitudePrefix)));
}

// Zone columns in the order they are trusted: the file's own UTM zone, then the sensor's, then
// the vessel's (the maker's survey software writes the last two).
constexpr std::array<std::string_view, 3> kZoneColumns = {"utm_zone", "mag_zone", "gps_zone"};

// A lower rank is trusted more: 0 for "utm_zone", 2 for "gps_zone", nothing for a name that is no
// zone column.
std::optional<std::size_t> zone_rank(std::string_view normalised) {
    const auto* found = std::ranges::find(kZoneColumns, normalised);
    if (found == kZoneColumns.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - kZoneColumns.begin());
}

// Aliases yield the index of the column they stand for. If a header holds both spellings, they
// compete for one position and the first in the header takes it.
std::optional<std::size_t> known_column_index(std::string_view normalised) {
    if (normalised == kFieldAlias) {
        return column_index(MagColumn::field);
    }
    if (normalised == kMagLatitudeAlias) {
        return column_index(MagColumn::layback_latitude);
    }
    if (normalised == kMagLongitudeAlias) {
        return column_index(MagColumn::layback_longitude);
    }
    const auto* found = std::ranges::find(kColumnNames, normalised);
    if (found == kColumnNames.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - kColumnNames.begin());
}

} // namespace

// "Reading Time" and "reading-time" both become "reading_time". The count and order of the cells
// are kept, so a position found in the result also indexes the header as written.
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

// Each line is split on its own, so quoting can't run on into the next line. A quote left open
// takes the rest of the line, commas included, into one field.
std::vector<std::string> split_log_fields(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    std::vector<std::string> fields;
    std::string field;
    // Trimming happens when the field is complete, so white space just inside the quotes is lost
    // too.
    const auto end_field = [&] {
        fields.emplace_back(trim_white_space(field));
        field.clear();
    };
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                field.push_back(c);
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                // The second quote of the pair is skipped, or it would end the quoting. The cell
                // "a ""b"", c" becomes a "b", c as one field.
                field.push_back('"');
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            end_field();
        } else {
            field.push_back(c);
        }
    }
    // No comma follows the last field, so it is closed here. "a,b," therefore gives three fields,
    // the last one empty.
    end_field();
    return fields;
}

// Names are compared before normalising: case is ignored, but "Reading Time" with a space does not
// count. The minimum of five fields holds for SeaLINK headers as well.
bool is_reading_header(std::span<const std::string> fields) {
    const auto has = [&](std::string_view name) {
        return std::ranges::any_of(
            fields, [&](const std::string& f) { return equals_ascii_case(f, name); });
    };
    return fields.size() > 4 &&
           (((has("field") || has(kFieldAlias)) && (has("reading_time") || has("reading_date"))) ||
            is_sealink_header(fields));
}

// Works on names as written and on normalised ones, since it ignores case and the names it looks
// for hold no space or hyphen. is_reading_header passes the former, map_log_columns the latter.
bool is_sealink_header(std::span<const std::string> fields) {
    const auto has = [&](std::string_view name) {
        return std::ranges::any_of(
            fields, [&](const std::string& f) { return equals_ascii_case(f, name); });
    };
    const bool field = std::ranges::any_of(fields, [](const std::string& f) {
        return starts_with_ascii_case(f, kSeaLinkFieldPrefix);
    });
    return field && has("date") && has("time");
}

std::optional<std::vector<std::string>> comment_header_fields(std::string_view line) {
    if (!line.starts_with('/')) {
        return std::nullopt;
    }
    // A line of nothing but slashes has no other character to find; the min turns that into
    // removing the whole line and keeps remove_prefix within its limit.
    line.remove_prefix(std::min(line.find_first_not_of('/'), line.size()));
    std::vector<std::string> fields = split_log_fields(line);
    if (!is_reading_header(fields)) {
        return std::nullopt;
    }
    return fields;
}

std::string_view mag_column_name(MagColumn column) {
    return kColumnNames[static_cast<std::size_t>(column)];
}

MagColumnMap map_log_columns(std::span<const std::string> normalised_names) {
    MagColumnMap map;
    const bool sealink = is_sealink_header(normalised_names);
    // One past the worst rank, so the first zone column found is taken whatever its rank.
    std::size_t best_zone_rank = kZoneColumns.size();
    for (std::size_t i = 0; i < normalised_names.size(); ++i) {
        std::optional<std::size_t> known = known_column_index(normalised_names[i]);
        // The general names are tried first; the SeaLINK ones only fill what is left, and only
        // under a SeaLINK header.
        if (!known && sealink) {
            known = sealink_column_index(normalised_names[i]);
        }
        if (!known && is_altitude_column(normalised_names[i], sealink)) {
            if (!map.altitude_position) {
                map.altitude_position = i;
            }
        } else if (!known) {
            map.extra_positions.push_back(i);
            // Only a strictly better rank replaces the choice. With "gps_zone" at position 3 and
            // "utm_zone" at 9 the result is 9; a second "utm_zone" further on changes nothing.
            if (const std::optional<std::size_t> rank = zone_rank(normalised_names[i]);
                rank && *rank < best_zone_rank) {
                best_zone_rank = *rank;
                map.utm_zone_position = i;
            }
        } else if (!map.positions[*known]) {
            map.positions[*known] = i;
        }
    }
    return map;
}

// The view points into the caller's fields and is valid only as long as they are.
std::string_view log_cell(std::span<const std::string> fields,
                          std::optional<std::size_t> position) {
    if (!position || *position >= fields.size()) {
        return {};
    }
    return fields[*position];
}

bool is_missing_cell(std::string_view cell) {
    return cell.empty() || cell == "*";
}

std::optional<double> parse_log_number(std::string_view cell) {
    if (is_missing_cell(cell)) {
        return std::nullopt;
    }
    return parse_finite(cell);
}

std::optional<double> parse_log_metres(std::string_view cell) {
    // Only a lower-case "m" is taken as the unit. A cell of just "m" becomes empty and so counts
    // as missing.
    if (cell.ends_with('m')) {
        cell = trim_white_space(cell.substr(0, cell.size() - 1));
    }
    return parse_log_number(cell);
}

bool parse_log_flag(std::string_view cell) {
    return !is_missing_cell(cell);
}

bool parse_log_leak(std::string_view cell) {
    // The number is tried first because "0" means no leak here, while parse_log_flag would raise
    // the flag for it. "L" is no number and raises the flag; "*" leaves it clear.
    if (const std::optional<double> value = parse_log_number(cell)) {
        return *value != 0.0;
    }
    return parse_log_flag(cell);
}

// Unlike parse_log_whole_number, which clamps, this refuses a number that is too large: a clamped
// id would be a different id.
std::optional<std::uint64_t> parse_reading_id(std::string_view cell) {
    if (cell.starts_with('+')) {
        cell.remove_prefix(1);
    }
    if (cell.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const char c : cell) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, which could wrap. After 1844674407370955161 a digit 5
        // still fits and gives the largest value; a digit 6 is refused.
        if (value > (kMax - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return value;
}

std::optional<MagPosition> parse_lat_lon(std::string_view latitude, std::string_view longitude) {
    const std::optional<double> lat = parse_log_number(latitude);
    const std::optional<double> lon = parse_log_number(longitude);
    // The limits themselves are accepted, so 90 and 180 are valid.
    if (!lat || !lon || std::fabs(*lat) > 90.0 || std::fabs(*lon) > 180.0) {
        return std::nullopt;
    }
    // Zero in one cell alone is a real place on the equator or the zero meridian and is kept.
    if (*lat == 0.0 && *lon == 0.0) {
        return std::nullopt;
    }
    return MagPosition{*lat, *lon};
}

} // namespace kestrune
