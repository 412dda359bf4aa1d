#pragma once

#include "nav/nmea_file/nmea_series.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small routines of the navigation feeds that the file probe, the session file and the input
// inspection share.
namespace kestrune {

// For each row, the number in the column when its integer part (leading '-' skipped, up to
// the first '.') is exactly five characters long; the length counts the field as written, so
// a blank before the digits disqualifies it. The caller keeps the plausible values.
std::vector<std::optional<double>>
mag_column_candidates(std::span<const std::vector<std::string_view>> rows, std::size_t column);

// TAB, LF and CR become spaces, so the text fits in one TAB-separated record.
std::string flatten_line_breaks(std::string_view text);

// The lines of the head of a file, as the probe reads them.
struct ProbeLineWalker {
    std::string_view rest;
};

// The next line worth classifying: lines end at LF (a CR before it is dropped, the last line
// needs none), are trimmed, and empty lines and '#' comments are skipped.
std::optional<std::string_view> next_probe_line(ProbeLineWalker& walker);

struct SeriesTimeSpan {
    bool seen = false; // any entry at all
    double min = 0.0;
    double max = 0.0;

    // max - min when anything was seen, else 0.
    double duration() const { return seen ? max - min : 0.0; }
};

// The earliest and latest time over every list of the series, in the series' own order
// (fixes, true and magnetic headings, motion, depth, water temperature, magnetometer). A time
// that is not a number is skipped after the first; a held NaN gives way to the next number.
SeriesTimeSpan series_min_max(const NmeaSeries& series);

} // namespace kestrune
