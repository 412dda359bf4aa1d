/*
 * Turns the whole text of a magnetometer log into a MagLog, in steps that depend on their order.
 * The leading comment lines give the survey facts and the banner, and the header that ends them
 * gives the column map. The data rows are collected before their values are read, because the date
 * order and a time column without hours are first settled from samples of them. Those two switches
 * and the map form the RowContext that the row helpers share. Each row then becomes a reading or
 * is counted as bad and left out, while markers update the layback and offset carried from row to
 * row. Hour repair and sorting come last.
 */
#include "readers/mag_csv/parser.hpp"

#include "model/text.hpp"
#include "nav/nmea_values.hpp"
#include "readers/mag_csv/hour_repair.hpp"
#include "readers/mag_csv/log_dates.hpp"
#include "readers/mag_csv/log_fields.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kestrune {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBannerWords = "Magnetometer Data Log";
// Limits how many rows are split just to find the date order. A day above 12 that first appears
// after these rows no longer influences it.
constexpr std::size_t kDateOrderRows = 200;
constexpr std::uint64_t kLastMonthNumber = 12;

// The text is a view into the parsed text, not a copy, so that text must outlive the line. The
// number ends up in the readings and in the examples of bad rows.
struct TextLine {
    std::string_view text;
    std::uint32_t number = 0;
};

// Lines cut at LF, a CR right before the LF removed, numbered from 1.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : rest_(text) {}

    // Text that ends in LF yields one more, empty line, and empty text yields a single empty line.
    // parse_mag_log skips blank lines, so neither does harm there.
    std::optional<TextLine> next() {
        if (done_) {
            return std::nullopt;
        }
        const std::size_t end = rest_.find('\n');
        std::string_view line = rest_.substr(0, end);
        if (end == std::string_view::npos) {
            done_ = true;
            rest_ = {};
        } else {
            rest_.remove_prefix(end + 1);
            // Only a line closed by LF loses its CR here. On an unterminated last line the CR
            // stays and is removed later, by split_log_fields or read_comment_line.
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
        }
        // The count stops at the largest value instead of wrapping back to 0.
        if (number_ < std::numeric_limits<std::uint32_t>::max()) {
            ++number_;
        }
        return TextLine{line, number_};
    }

  private:
    std::string_view rest_;
    std::uint32_t number_ = 0;
    bool done_ = false;
};

bool is_comment_line(std::string_view line) {
    return line.starts_with('/');
}

// One comment line of the leading block: the banner, a key line or a plain comment.
void read_comment_line(std::string_view line, MagLog& log, std::optional<std::string>& banner) {
    // Spreadsheets append commas to these lines.
    while (!line.empty() && (line.back() == ',' || line.back() == ' ' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    const bool has_banner_words = line.find(kBannerWords) != std::string_view::npos;
    // The bracketed text is handed to repair_hourless_times later. The last banner line decides:
    // one without a bracket clears what an earlier one gave.
    if (has_banner_words) {
        const std::size_t bracket = line.find('[');
        if (bracket == std::string_view::npos) {
            banner.reset();
        } else {
            // Without a closing bracket the text up to the end of the line is taken.
            std::string_view inside = line.substr(bracket + 1);
            while (inside.ends_with(']')) {
                inside.remove_suffix(1);
            }
            banner = std::string(inside);
        }
    }
    // For a line of slashes only, the min turns "not found" into the line's length, so substr gets
    // a valid start and the body is empty.
    const std::string_view body =
        trim_white_space(line.substr(std::min(line.find_first_not_of('/'), line.size())));
    // A key line reads as key, two dashes, value: "/Survey -- [North Bay]" gives the key "survey"
    // and the value "North Bay". Only the first pair of dashes splits, so the value may hold more
    // of them.
    if (const std::size_t dashes = body.find("--"); dashes != std::string_view::npos) {
        const std::string key = ascii_lowered(trim_white_space(body.substr(0, dashes)));
        std::string_view value = trim_white_space(body.substr(dashes + 2));
        // Brackets are removed only as a pair. The size test keeps size() - 2 from wrapping below
        // zero.
        if (value.size() > 1 && value.starts_with('[') && value.ends_with(']')) {
            value = trim_white_space(value.substr(1, value.size() - 2));
        }
        // Returning here also keeps the file name out of the comments, where the other key lines
        // are still stored.
        if (key == "filename") {
            return;
        }
        // A repeated key overwrites the earlier value. A zone given here takes precedence over the
        // zone column, which is consulted only while utm_zone is unset.
        if (key == "utm zone") {
            log.utm_zone = std::string(value);
        } else if (key == "datum") {
            log.datum = std::string(value);
        } else if (key == "survey") {
            log.survey = std::string(value);
        }
    } else if (has_banner_words) {
        log.title = std::string(trim_white_space(body.substr(0, body.find('['))));
    }
    // An empty body passes this test too, so blank comments are dropped along with the dashed
    // rules.
    const bool rule_line = std::ranges::all_of(body, [](char c) { return c == '-'; });
    if (!rule_line) {
        log.comments.emplace_back(body);
    }
}

// The number after the first occurrence of the keyword, past spaces, ':' and '='.
std::optional<double> number_after_keyword(std::string_view text, std::string_view keyword) {
    const std::size_t found = text.find(keyword);
    if (found == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t i = found + keyword.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == ':' || text[i] == '=')) {
        ++i;
    }
    // For "layback: 25.5m" the scan skips ": ", collects "25.5" and stops at the "m". Other text
    // between keyword and number gives nothing, and a later occurrence of the keyword is not
    // tried.
    const std::size_t start = i;
    while (i < text.size() &&
           ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == '-')) {
        ++i;
    }
    if (i == start) {
        return std::nullopt;
    }
    return parse_finite(text.substr(start, i - start));
}

// What the whole parse shares: the column map and the switches decided before the rows.
struct RowContext {
    MagColumnMap columns;
    // Both switches are settled from samples before the first row is read as values and don't
    // change after that, so one rule holds for the whole log.
    bool day_first = false;
    bool hourless = false;
};

std::string_view cell(const RowContext& context, std::span<const std::string> fields,
                      MagColumn column) {
    return log_cell(fields, context.columns.position(column));
}

// An absent column reads as an empty cell, which gives no time, so callers need not check for the
// columns first. The same two switches are applied to the reading, system, mag and GPS cells
// alike.
std::optional<double> date_time_cell(const RowContext& context, std::span<const std::string> fields,
                                     MagColumn date, MagColumn time) {
    return parse_log_date_time(cell(context, fields, date), cell(context, fields, time),
                               context.day_first, context.hourless);
}

// Keeps a "*" cell from being stored as if it were text.
std::optional<std::string> text_cell(const RowContext& context, std::span<const std::string> fields,
                                     MagColumn column) {
    const std::string_view value = cell(context, fields, column);
    if (is_missing_cell(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

// Every known column of the row, and its extra values.
MagReading read_row_values(const RowContext& context, std::span<const std::string> fields) {
    using C = MagColumn;
    const auto at = [&](MagColumn column) { return cell(context, fields, column); };
    // The time, the line number and the layback and offset in force are not set here. They depend
    // on state that parse_mag_log carries, and it fills them in afterwards.
    MagReading r;
    r.field = parse_log_number(at(C::field));
    r.signal_strength = parse_log_number(at(C::signal_strength));
    r.measurement_time = parse_log_number(at(C::measurement_time));
    r.depth = parse_log_metres(at(C::depth));
    r.altitude = parse_log_metres(log_cell(fields, context.columns.altitude_position));
    r.reading_id = parse_reading_id(at(C::reading_id));
    r.system_time = date_time_cell(context, fields, C::system_date, C::system_time);
    r.mag_time = date_time_cell(context, fields, C::mag_date, C::mag_time);
    r.gps_time = date_time_cell(context, fields, C::gps_date, C::gps_time);
    r.gps_position = parse_lat_lon(at(C::gps_latitude), at(C::gps_longitude));
    r.layback_position = parse_lat_lon(at(C::layback_latitude), at(C::layback_longitude));
    r.position = parse_lat_lon(at(C::latitude), at(C::longitude));
    // One value per extra column, in the order of log.extra_columns, with an empty text where the
    // row is too short. The index in one list therefore fits the other.
    r.extra_values.reserve(context.columns.extra_positions.size());
    for (const std::size_t position : context.columns.extra_positions) {
        r.extra_values.emplace_back(log_cell(fields, position));
    }
    r.error = text_cell(context, fields, C::error);
    r.line_name = text_cell(context, fields, C::line_name);
    r.target_name = text_cell(context, fields, C::target_name);
    r.gradient_condition = parse_log_flag(at(C::gradient_condition));
    r.weak_signal = parse_log_flag(at(C::weak_signal));
    r.poor_reading = parse_log_flag(at(C::poor_reading));
    r.instrument_mistuned = parse_log_flag(at(C::instrument_mistuned));
    r.leak = parse_log_leak(at(C::leak));
    return r;
}

// A numeric date whose first part is above 12 shows that the log writes the day first.
bool dates_are_day_first(std::span<const TextLine> rows, std::size_t date_position) {
    const std::size_t examined = std::min(rows.size(), kDateOrderRows);
    for (std::size_t i = 0; i < examined; ++i) {
        const std::vector<std::string> fields = split_log_fields(rows[i].text);
        const std::string_view date = log_cell(fields, date_position);
        // Only dates with two slashes count as evidence. "16/04/2016" settles it as day first,
        // while "05/04/2016" fits both orders and the search moves on to the next row.
        if (std::ranges::count(date, '/') != 2) {
            continue;
        }
        const std::string_view first_part = date.substr(0, date.find('/'));
        const std::optional<std::uint64_t> first = parse_log_whole_number(first_part);
        // Four digits first are a year: 2016/03/22 says nothing about the order of the rest.
        if (first && *first > kLastMonthNumber && first_part.size() != 4) {
            return true;
        }
    }
    // Without proof the dates are read month first.
    return false;
}

// The order the log's dates are written in: day first when a numeric date shows it, else the
// form of its first readable date ("2016/03/22" is year first, "16-Apr-2016" day first).
std::string_view written_date_order(std::span<const TextLine> rows,
                                    std::optional<std::size_t> date_position, bool day_first) {
    if (day_first) {
        return kDateOrderDayFirst;
    }
    if (!date_position) {
        return kDateOrderMonthFirst;
    }
    const std::size_t examined = std::min(rows.size(), kDateOrderRows);
    for (std::size_t i = 0; i < examined; ++i) {
        const std::vector<std::string> fields = split_log_fields(rows[i].text);
        // The switch is false here because a day-first log has already returned above, so this
        // reads the dates as the rows will be read.
        const std::optional<LogDateForm> form =
            log_date_form(log_cell(fields, date_position), false);
        if (!form) {
            continue;
        }
        switch (*form) {
        case LogDateForm::month_name:
            return kDateOrderDayFirst;
        case LogDateForm::year_first:
            return kDateOrderYearFirst;
        // Slashed dates that showed a day first were caught earlier, so a numeric date is reported
        // in the order it is read in: month, then day.
        case LogDateForm::numeric:
            return kDateOrderMonthFirst;
        }
    }
    return kDateOrderMonthFirst;
}

// Serves as the starting value for header_column_names and as the full answer when the log has no
// header.
MagColumnNames no_column_names() {
    return MagColumnNames{.depth = std::nullopt,
                          .altitude = std::nullopt,
                          .gps_position = std::nullopt,
                          .layback_position = std::nullopt,
                          .position = std::nullopt};
}

// The header names of the columns the survey's texts speak of.
MagColumnNames header_column_names(std::span<const std::string> header,
                                   const MagColumnMap& columns) {
    const auto name_at = [&](std::optional<std::size_t> position) -> std::optional<std::string> {
        if (!position || *position >= header.size()) {
            return std::nullopt;
        }
        return header[*position];
    };
    // A position needs both columns, as in parse_lat_lon, so a latitude column without its
    // longitude is not named.
    const auto pair_at = [&](MagColumn latitude,
                             MagColumn longitude) -> std::optional<MagPositionColumns> {
        std::optional<std::string> lat = name_at(columns.position(latitude));
        std::optional<std::string> lon = name_at(columns.position(longitude));
        if (!lat || !lon) {
            return std::nullopt;
        }
        return MagPositionColumns{std::move(*lat), std::move(*lon)};
    };
    MagColumnNames names = no_column_names();
    names.depth = name_at(columns.position(MagColumn::depth));
    names.altitude = name_at(columns.altitude_position);
    names.gps_position = pair_at(MagColumn::gps_latitude, MagColumn::gps_longitude);
    names.layback_position = pair_at(MagColumn::layback_latitude, MagColumn::layback_longitude);
    names.position = pair_at(MagColumn::latitude, MagColumn::longitude);
    return names;
}

// The sample counts filled cells, not rows, so blank time cells don't use it up and the search may
// run through all rows. is_hourless_time_sample makes the decision.
bool time_column_is_hourless(std::span<const TextLine> rows, std::size_t time_position) {
    std::vector<std::string> cells;
    for (const TextLine& row : rows) {
        if (cells.size() == kHourlessSampleCells) {
            break;
        }
        const std::vector<std::string> fields = split_log_fields(row.text);
        if (const std::string_view time = log_cell(fields, time_position); !time.empty()) {
            cells.emplace_back(time);
        }
    }
    return is_hourless_time_sample(cells);
}

// Puts the layback and offset the label states in force; the marker's kind.
MagMarkerKind apply_marker_label(std::string_view label, MarkerSettings& in_force) {
    // Only a value the label states replaces the one in force: "Layback 30" leaves an earlier
    // offset as it was. A label with either number is a layback marker even if it starts with
    // "sampling"; one that has the word but no number is not.
    const MarkerSettings stated = parse_marker_label(label);
    if (stated.layback) {
        in_force.layback = stated.layback;
    }
    if (stated.offset) {
        in_force.offset = stated.offset;
    }
    if (stated.layback || stated.offset) {
        return MagMarkerKind::layback;
    }
    return ascii_lowered(label).starts_with("sampling") ? MagMarkerKind::setting
                                                        : MagMarkerKind::user;
}

// Counts whether a value was read, not its size, so a field of 0 counts. Rows that were rejected
// never get here.
void count_positions(MagLog& log, const MagReading& reading) {
    log.readings_with_field += reading.field ? 1 : 0;
    log.readings_with_gps_position += reading.gps_position ? 1 : 0;
    log.readings_with_layback_position += reading.layback_position ? 1 : 0;
    log.readings_with_position += reading.position ? 1 : 0;
}

} // namespace

std::string_view mag_marker_kind_text(MagMarkerKind kind) {
    switch (kind) {
    case MagMarkerKind::layback:
        return "layback";
    case MagMarkerKind::setting:
        return "setting";
    case MagMarkerKind::user:
        return "user";
    }
    // Reached only by a value outside the enumerators, which is reported like a user marker.
    return "user";
}

// The label is lowered first because the keywords are compared exactly. One label can state both:
// "Layback: 25 Offset: 3" gives 25 and 3.
MarkerSettings parse_marker_label(std::string_view label) {
    const std::string lowered = ascii_lowered(label);
    return {number_after_keyword(lowered, "layback"), number_after_keyword(lowered, "offset")};
}

// Problems in the log are reported through log.qc. Without a reading header the result has
// header_missing set and no readings, but it keeps what the leading comments said.
MagLog parse_mag_log(std::string_view text) {
    // A spreadsheet re-save begins with a byte-order mark; it is not part of the first line.
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    MagLog log;
    LineCursor lines(text);
    std::optional<std::string> banner;
    std::optional<TextLine> header_line;
    std::vector<std::string> header;
    while (const std::optional<TextLine> line = lines.next()) {
        if (is_blank_text(line->text)) {
            continue;
        }
        if (is_comment_line(line->text)) {
            // Tested before the line is treated as a comment, since a SeaLINK log has its column
            // names in one. Finding them ends the leading block.
            if (auto fields = comment_header_fields(line->text)) {
                header_line = line;
                header = std::move(*fields);
                break;
            }
            read_comment_line(line->text, log, banner);
            continue;
        }
        // The first line that is neither blank nor a comment is taken as the header, whatever it
        // holds. The test after the loop judges it, and no later line is tried.
        header_line = line;
        header = split_log_fields(line->text);
        break;
    }
    if (!header_line || !is_reading_header(header)) {
        log.qc.header_missing = true;
        log.column_names = no_column_names();
        return log;
    }

    // Blank names at the end would turn into extra columns and raise the length that rows are
    // measured against. Blank names further left stay, because removing them would shift the
    // positions of the columns after them.
    while (!header.empty() && header.back().empty()) {
        header.pop_back();
    }
    RowContext context;
    context.columns = map_log_columns(normalise_mag_header(header));
    for (const std::size_t position : context.columns.extra_positions) {
        log.extra_columns.push_back(header[position]);
    }
    // The names have to be copied out before the next line moves the header into the log.
    log.column_names = header_column_names(header, context.columns);
    log.columns = std::move(header);
    const std::size_t header_length = log.columns.size();
    // The rightmost of the three reading columns; a row must reach it to be usable. An absent
    // column counts as 0 and so asks for nothing. With date, time and field at 0, 1 and 2, a row
    // needs at least three cells.
    std::size_t required_position = 0;
    for (const MagColumn column :
         {MagColumn::reading_date, MagColumn::reading_time, MagColumn::field}) {
        required_position =
            std::max(required_position, context.columns.position(column).value_or(0));
    }

    // Held as views and split again later: the samples below need the rows before the first value
    // can be read.
    std::vector<TextLine> rows;
    while (const std::optional<TextLine> line = lines.next()) {
        if (!is_blank_text(line->text) && !is_comment_line(line->text)) {
            rows.push_back(*line);
        }
    }

    if (const auto date = context.columns.position(MagColumn::reading_date)) {
        context.day_first = dates_are_day_first(rows, *date);
    }
    if (const auto time = context.columns.position(MagColumn::reading_time)) {
        context.hourless = time_column_is_hourless(rows, *time);
    }
    // Date and time are taken from the same pair. If either reading column is absent, both come
    // from the GPS columns instead of mixing the two sources.
    const bool reading_date_time = context.columns.has(MagColumn::reading_date) &&
                                   context.columns.has(MagColumn::reading_time);
    const MagColumn date_column = reading_date_time ? MagColumn::reading_date : MagColumn::gps_date;
    const MagColumn time_column = reading_date_time ? MagColumn::reading_time : MagColumn::gps_time;
    log.date_order =
        written_date_order(rows, context.columns.position(date_column), context.day_first);

    // Minus infinity keeps the first row from counting as out of order.
    double latest = -std::numeric_limits<double>::infinity();
    MarkerSettings in_force;
    std::optional<std::pair<std::string, std::string>> last_marker_key;
    for (const TextLine& row : rows) {
        const std::vector<std::string> fields = split_log_fields(row.text);
        // Rows may lack cells at the end, but not too many: under a header of 20 columns a row
        // needs at least 10 cells, and it must always reach the rightmost reading column. The rest
        // are counted and left out.
        if (fields.size() <= required_position || fields.size() < header_length / 2) {
            ++log.qc.bad_row_length;
            push_qc_example(log.qc.examples, kQcBadRowLength, row.number);
            continue;
        }
        const std::optional<double> time =
            date_time_cell(context, fields, date_column, time_column);
        // A reading can't be placed without a time, so the row is dropped even if its field value
        // is good.
        if (!time) {
            ++log.qc.bad_time;
            push_qc_example(log.qc.examples, kQcBadTime, row.number);
            continue;
        }
        // Compared with the latest time so far, not with the row before: times of 10, 30, 20 and
        // 25 count two rows. An hourless column is exempt because its times fall back at each full
        // hour.
        if (!context.hourless && *time < latest) {
            ++log.qc.out_of_order_rows;
        }
        if (!std::isnan(*time)) {
            latest = std::max(latest, *time);
        }

        MagReading reading = read_row_values(context, fields);
        reading.time = *time;
        // The first row with a filled zone cell settles it, unless a comment line already did.
        if (!log.utm_zone) {
            if (const std::string_view zone = log_cell(fields, context.columns.utm_zone_position);
                !is_missing_cell(zone)) {
                log.utm_zone = std::string(zone);
            }
        }
        reading.line_number = row.number;

        const std::string_view label = cell(context, fields, MagColumn::marker_label);
        if (!is_missing_cell(label)) {
            std::pair<std::string, std::string> key{
                std::string(label), std::string(cell(context, fields, MagColumn::marker_time))};
            // The same label with the same marker time is one marker repeated over several rows.
            // Rows without a label leave the key alone, so a repeat after such a gap is not a new
            // marker either.
            if (!last_marker_key || *last_marker_key != key) {
                MagMarker marker;
                marker.label = key.first;
                // Updates in_force, so it has to run before the two values are copied into the
                // marker.
                marker.kind = apply_marker_label(marker.label, in_force);
                marker.layback_in_force = in_force.layback;
                marker.offset_in_force = in_force.offset;
                marker.reading_index = log.readings.size();
                marker.time = *time;
                log.markers.push_back(std::move(marker));
                last_marker_key = std::move(key);
            }
        }
        // Copied after the marker step, so the row that carries a marker already has the values it
        // states.
        reading.layback_in_force = in_force.layback;
        reading.offset_in_force = in_force.offset;
        // Has to come before the reading is moved into the list.
        count_positions(log, reading);
        log.readings.push_back(std::move(reading));
    }

    // Repair goes before the sort, which orders by the time that the repair completes.
    if (context.hourless) {
        repair_hourless_times(log, banner, context.day_first);
    }
    if (log.qc.out_of_order_rows > 0) {
        // A stable sort leaves readings with equal times in file order.
        std::ranges::stable_sort(log.readings, std::less<>{}, &MagReading::time);
    }
    return log;
}

nlohmann::json mag_log_qc_to_json(const MagLogQc& qc) {
    // Created as an array explicitly, so that a log without examples gives [] and not null. Each
    // entry is a pair of text and line number.
    nlohmann::json examples = nlohmann::json::array();
    for (const auto& [text, line] : qc.examples) {
        examples.push_back(nlohmann::json::array({text, line}));
    }
    nlohmann::json object = nlohmann::json::object();
    object["bad_row_length"] = qc.bad_row_length;
    object["bad_time"] = qc.bad_time;
    object["examples"] = std::move(examples);
    object["header_missing"] = qc.header_missing;
    object["out_of_order_rows"] = qc.out_of_order_rows;
    return object;
}

} // namespace kestrune
