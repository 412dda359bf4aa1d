/*
 * Reads magnetometer lines by a rule and learns such a rule from sample lines. Both ways strip and
 * split a line with the same helpers and number the columns from the first one after the prefix,
 * which is why a learnt rule fits the lines it came from. Learning splits the sample once per
 * delimiter, groups the lines by prefix and column count, scores the columns of each group and
 * keeps the best one. The rule can also be written out as JSON.
 */
#include "nav/mag_rule.hpp"

#include "nav/nmea_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

namespace kestrune {
namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Trims the line and drops an NMEA-style "*hh" at its end (not verified).
std::string_view strip_line(std::string_view line) {
    std::string_view t = trim_white_space(line);
    const std::size_t n = t.size();
    if (n >= 3 && t[n - 3] == '*' && is_hex_digit(t[n - 2]) && is_hex_digit(t[n - 1])) {
        t.remove_suffix(3);
    }
    return t;
}

// Length of a separator of the delimiter-less split (white space, ',' or ';') at the start.
std::size_t separator_length(std::string_view s) {
    if (!s.empty() && (s[0] == ',' || s[0] == ';')) {
        return 1;
    }
    return leading_white_space_length(s);
}

// An empty delimiter counts as none. Searching for one would match at every start without moving
// forward, and split_columns would never end.
bool has_delimiter(const std::optional<std::string>& delimiter) {
    return delimiter && !delimiter->empty();
}

// The two ways differ on empty columns: split by ",", the text "1,,3" gives three columns with an
// empty middle one, while without a delimiter a run of separators counts as one and the result is
// "1" and "3". The columns are views into `text` and last no longer than it does.
void split_columns(std::string_view text, const std::optional<std::string>& delimiter,
                   std::vector<std::string_view>& columns) {
    columns.clear();
    if (has_delimiter(delimiter)) {
        const std::string_view d = *delimiter;
        std::size_t start = 0;
        while (true) {
            const std::size_t at = text.find(d, start);
            columns.push_back(trim_white_space(
                text.substr(start, at == std::string_view::npos ? at : at - start)));
            if (at == std::string_view::npos) {
                return;
            }
            start = at + d.size();
        }
    }
    std::size_t i = 0;
    std::size_t piece_start = 0;
    while (i < text.size()) {
        const std::size_t sep = separator_length(text.substr(i));
        if (sep == 0) {
            ++i;
            continue;
        }
        // False at a leading separator and between adjacent ones, which is what keeps empty pieces
        // out.
        if (i > piece_start) {
            columns.push_back(text.substr(piece_start, i - piece_start));
        }
        i += sep;
        piece_start = i;
    }
    if (text.size() > piece_start) {
        columns.push_back(text.substr(piece_start));
    }
}

// A column that the rule does not name, or that this line is too short to have, gives no value
// instead of failing the line.
std::optional<double> column_number(const std::vector<std::string_view>& columns,
                                    std::optional<std::uint64_t> index) {
    if (!index || *index >= columns.size()) {
        return std::nullopt;
    }
    return parse_finite(columns[*index]);
}

constexpr double kLearntMinNt = 20000.0;
constexpr double kLearntMaxNt = 70000.0;

// A five-digit value (before any decimal point) in the learnt rule's range.
std::optional<double> field_candidate(std::string_view text) {
    // Leading '-' do not count towards the width, so "48250.25" has the five characters "48250"
    // and passes, while "048250" has six and fails. A negative number can pass the width test but
    // then falls below the range.
    const std::size_t signs = text.find_first_not_of('-');
    const std::string_view unsigned_part =
        signs == std::string_view::npos ? std::string_view() : text.substr(signs);
    if (unsigned_part.substr(0, unsigned_part.find('.')).size() != 5) {
        return std::nullopt;
    }
    const auto value = parse_finite(text);
    if (!value || *value < kLearntMinNt || *value > kLearntMaxNt) {
        return std::nullopt;
    }
    return value;
}

// Holds views into the lines given to detect_mag_rule; an empty prefix means none was found. A
// Group points at elements of the sample vector, which therefore must not grow once grouping has
// begun.
struct SampleLine {
    std::string_view prefix;
    std::vector<std::string_view> columns;
};

using Group = std::vector<const SampleLine*>;

// Every line reads a time there, the time only stands still or advances (a fall below one
// hour is a wrap past midnight), and the texts are long enough not to be small counters.
bool is_time_column(const Group& group, std::size_t t) {
    std::optional<double> previous;
    for (const SampleLine* line : group) {
        // Unchecked access is sound because the lines of a group all have the same column count.
        const std::string_view text = line->columns[t];
        const auto time = parse_clock_time(text);
        if (!time || text.size() < 6) {
            return false;
        }
        // A step back of up to one second is tolerated as well: after 50000, 49999 passes and
        // 49998 does not. After 86399, a time of 5 passes as the wrap.
        if (previous && !(*time < 3600.0 || *time >= *previous - 1.0)) {
            return false;
        }
        previous = time;
    }
    return true;
}

// The leftmost fitting column wins; the field's own column is left out.
std::optional<std::size_t> find_time_column(const Group& group, std::size_t field_column,
                                            std::size_t column_count) {
    for (std::size_t t = 0; t < column_count; ++t) {
        if (t != field_column && is_time_column(group, t)) {
            return t;
        }
    }
    return std::nullopt;
}

// The score of column c as the total field, or nothing when it is not a candidate.
std::optional<double> field_column_score(const Group& group, std::size_t c) {
    std::vector<double> kept;
    bool has_point = false;
    for (const SampleLine* line : group) {
        const std::string_view text = line->columns[c];
        has_point = has_point || text.find('.') != std::string_view::npos;
        if (const auto value = field_candidate(text)) {
            kept.push_back(*value);
        }
    }
    const double n = static_cast<double>(kept.size());
    // At least nine tenths of the lines must hold a candidate, so a few damaged lines do not rule
    // a column out. In a group of five that means all five, since 4 is less than 4.5.
    if (n < 0.9 * static_cast<double>(group.size())) {
        return std::nullopt;
    }
    if (std::all_of(kept.begin(), kept.end(), [&](double v) { return v == kept.front(); })) {
        return std::nullopt; // a constant
    }
    // A column that moves by the same whole step each time is a running number, not a field:
    // 48250, 48251, 48252 is refused, and so is the same run downwards. Steps of 0.5 are kept, as
    // are uneven ones.
    if (kept.size() >= 2) {
        const double first = kept[1] - kept[0];
        bool counter = first != 0.0 && std::floor(first) == first;
        for (std::size_t i = 2; counter && i < kept.size(); ++i) {
            counter = kept[i] - kept[i - 1] == first;
        }
        if (counter) {
            return std::nullopt;
        }
    }
    // A decimal point anywhere in the column doubles the score, and the small deduction lets the
    // left column win a tie. Ten values with points in column 3 score 20 - 0.003 = 19.997; ten
    // whole numbers in column 0 score 10.
    return (has_point ? 2.0 * n : n) - 0.001 * static_cast<double>(c);
}

struct HeldCandidate {
    double score = 0.0;
    MagRule rule;
};

} // namespace

// Takes off the prefix, splits the rest and tests the field; a failure in any of these means the
// line is not a reading. Time, signal, depth and altitude are extras whose absence does not reject
// the line.
std::optional<MagLineValues> apply_mag_rule(const MagRule& rule, std::string_view line) {
    std::string_view text = strip_line(line);
    const bool delimited = has_delimiter(rule.delimiter);
    if (rule.prefix && !rule.prefix->empty()) {
        if (!text.starts_with(*rule.prefix)) {
            return std::nullopt;
        }
        text.remove_prefix(rule.prefix->size());
        if (!delimited) {
            while (const std::size_t n = separator_length(text)) {
                text.remove_prefix(n);
            }
        } else if (text.starts_with(*rule.delimiter)) {
            // Just one delimiter goes, so that column 0 is the one after the prefix: "MAG,48250.5"
            // becomes ",48250.5", then "48250.5". Left in place, it would make an empty column 0
            // and shift the others.
            text.remove_prefix(rule.delimiter->size());
        }
    }
    // Keeps its storage from call to call, one per thread. Its views point into the caller's line,
    // so they mean nothing after the return; split_columns clears them before the next use.
    thread_local std::vector<std::string_view> columns;
    split_columns(text, rule.delimiter, columns);
    if (rule.field >= columns.size() || columns[rule.field].empty()) {
        return std::nullopt;
    }
    const auto raw = parse_finite(columns[rule.field]);
    if (!raw) {
        return std::nullopt;
    }
    const double field_nt = *raw * rule.scale;
    // The limits apply to the scaled value: with scale 0.1, a raw 482500 is tested as 48250.
    // Written as a negation so that a NaN, which fails both comparisons, is rejected too.
    if (!(field_nt >= rule.minNt && field_nt <= rule.maxNt)) {
        return std::nullopt;
    }
    MagLineValues values;
    values.field_nt = field_nt;
    if (rule.timeField && *rule.timeField < columns.size()) {
        values.time_of_day = parse_clock_time(columns[*rule.timeField]);
    }
    values.signal = column_number(columns, rule.signalField);
    values.depth = column_number(columns, rule.depthField);
    values.altitude = column_number(columns, rule.altitudeField);
    return values;
}

// Returns nothing unless some column of a group of at least five lines qualifies. The
// delimiter-less pass also splits at ',' and ';', so it often ties with an earlier pass; as only a
// strictly higher score replaces the held rule, the explicit delimiter then stays.
std::optional<MagRule> detect_mag_rule(std::span<const std::string_view> lines) {
    const std::array<std::optional<std::string>, 4> passes = {std::string(","), std::string(";"),
                                                              std::string("\t"), std::nullopt};
    std::optional<HeldCandidate> held;
    for (const auto& delimiter : passes) {
        std::vector<SampleLine> sample;
        sample.reserve(lines.size());
        for (const std::string_view line : lines) {
            const std::string_view text = strip_line(line);
            if (text.empty()) {
                continue;
            }
            SampleLine parsed;
            split_columns(text, delimiter, parsed.columns);
            const std::string_view first = parsed.columns.empty() ? "" : parsed.columns.front();
            // A leading '$' or a short word of letters alone marks a prefix: "MAG" is taken off,
            // while "MAG1" stays as column 0.
            const bool is_prefix =
                !first.empty() &&
                (first.front() == '$' ||
                 (first.size() <= 12 && std::all_of(first.begin(), first.end(), is_ascii_letter)));
            if (is_prefix) {
                parsed.prefix = first;
                parsed.columns.erase(parsed.columns.begin());
            }
            sample.push_back(std::move(parsed));
        }
        // Byte order of the prefix, then the column count.
        std::map<std::pair<std::string_view, std::size_t>, Group> groups;
        for (const SampleLine& line : sample) {
            // Lines of different layouts must not mix, as a column number means the same thing
            // only within one prefix and column count.
            groups[{line.prefix, line.columns.size()}].push_back(&line);
        }
        for (const auto& [key, group] : groups) {
            const std::size_t column_count = key.second;
            if (column_count == 0 || group.size() < 5) {
                continue;
            }
            for (std::size_t c = 0; c < column_count; ++c) {
                const auto score = field_column_score(group, c);
                if (!score || (held && !(*score > held->score))) {
                    continue;
                }
                MagRule rule;
                rule.delimiter = delimiter;
                rule.field = c;
                if (!key.first.empty()) {
                    // Copied, because the rule outlives the lines that the key views.
                    rule.prefix = std::string(key.first);
                }
                if (const auto t = find_time_column(group, c, column_count)) {
                    rule.timeField = *t;
                }
                rule.scale = 1.0;
                rule.minNt = kLearntMinNt;
                rule.maxNt = kLearntMaxNt;
                rule.autoDetected = true;
                held = HeldCandidate{*score, std::move(rule)};
            }
        }
    }
    if (!held) {
        return std::nullopt;
    }
    return std::move(held->rule);
}

// Each key is written whether or not its value is set, with null for an absent one.
nlohmann::json serialize_feed_format(const MagRule& rule) {
    const auto text = [](const std::optional<std::string>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    const auto index = [](std::optional<std::uint64_t> value) {
        return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
    };
    // JSON has no NaN or infinity, so these become null as well.
    const auto number = [](double value) {
        return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
    };
    nlohmann::json out = nlohmann::json::object();
    out["delimiter"] = text(rule.delimiter);
    out["field"] = rule.field;
    out["prefix"] = text(rule.prefix);
    out["timeField"] = index(rule.timeField);
    out["signalField"] = index(rule.signalField);
    out["depthField"] = index(rule.depthField);
    out["altitudeField"] = index(rule.altitudeField);
    out["sourceLabel"] = text(rule.sourceLabel);
    out["scale"] = number(rule.scale);
    out["minNt"] = number(rule.minNt);
    out["maxNt"] = number(rule.maxNt);
    out["autoDetected"] = rule.autoDetected;
    return out;
}

} // namespace kestrune
