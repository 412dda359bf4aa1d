/*
 * Reads candidate field values out of split rows, flattens text, walks the lines of a text buffer
 * and finds the time span of a series. Nothing is kept between calls: the walker's position lives
 * in the caller's object, and the lines it returns are views into the caller's text, which must
 * outlive them.
 */
#include "nav/feed_routines.hpp"

#include "nav/nmea_values.hpp"

#include <cmath>

namespace kestrune {
namespace {

// The first entry sets both ends even when it is NaN, hence the NaN tests below: comparisons with
// NaN are false, so it would otherwise stay for good. Times NaN, 7, 3 end as min 3, max 7.
void fold_time(SeriesTimeSpan& span, double t) {
    if (!span.seen) {
        span = {true, t, t};
        return;
    }
    if (std::isnan(t)) {
        return;
    }
    if (std::isnan(span.min) || t < span.min) {
        span.min = t;
    }
    if (std::isnan(span.max) || t > span.max) {
        span.max = t;
    }
}

template <class Point> void fold_times(SeriesTimeSpan& span, const std::vector<Point>& points) {
    for (const Point& p : points) {
        fold_time(span, p.time);
    }
}

} // namespace

std::vector<std::optional<double>>
mag_column_candidates(std::span<const std::vector<std::string_view>> rows, std::size_t column) {
    std::vector<std::optional<double>> values;
    values.reserve(rows.size());
    for (const std::vector<std::string_view>& row : rows) {
        std::optional<double> value;
        if (column < row.size()) {
            const std::string_view field = row[column];
            // Without the clamp, an empty or all-'-' field would give npos here and substr would
            // throw.
            const std::size_t digits = std::min(field.find_first_not_of('-'), field.size());
            const std::string_view unsigned_part = field.substr(digits);
            const std::string_view integer_part = unsigned_part.substr(0, unsigned_part.find('.'));
            if (integer_part.size() == 5 && !trim_white_space(field).empty()) {
                value = parse_finite(field);
            }
        }
        // Pushed even when empty, so that result i belongs to row i.
        values.push_back(value);
    }
    return values;
}

std::string flatten_line_breaks(std::string_view text) {
    std::string flat(text);
    for (char& c : flat) {
        if (c == '\t' || c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return flat;
}

std::optional<std::string_view> next_probe_line(ProbeLineWalker& walker) {
    while (!walker.rest.empty()) {
        const std::size_t end = walker.rest.find('\n');
        std::string_view line = walker.rest.substr(0, end);
        // npos + 1 wraps to 0, so without this case the last line would come back forever.
        walker.rest =
            end == std::string_view::npos ? std::string_view() : walker.rest.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = trim_white_space(line);
        if (!line.empty() && !line.starts_with('#')) {
            return line;
        }
    }
    return std::nullopt;
}

SeriesTimeSpan series_min_max(const NmeaSeries& series) {
    SeriesTimeSpan span;
    fold_times(span, series.fixes);
    fold_times(span, series.heading_true);
    fold_times(span, series.heading_magnetic);
    fold_times(span, series.motion);
    fold_times(span, series.depth);
    fold_times(span, series.water_temp);
    fold_times(span, series.mag);
    return span;
}

} // namespace kestrune
