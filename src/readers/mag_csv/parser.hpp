#pragma once

#include "readers/mag_csv/records.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

// The magnetometer log parser: the maker's data log, a spreadsheet's CSV re-save of it, or the
// data-log text converted from a backup, read into a MagLog. It never fails: a text it cannot
// use still gives a MagLog, with the reason in its quality record.
namespace kestrune {

// The whole decoded text of one export; a leading byte-order mark is ignored.
MagLog parse_mag_log(std::string_view text);

struct MarkerSettings {
    std::optional<double> layback;
    std::optional<double> offset;

    friend bool operator==(const MarkerSettings&, const MarkerSettings&) = default;
};

// The layback and offset a marker label states ("Layback 25.5 m", "layback=30 offset:-2").
MarkerSettings parse_marker_label(std::string_view label);

// {"bad_row_length", "bad_time", "examples": [[text, line]...], "header_missing",
// "out_of_order_rows"}.
nlohmann::json mag_log_qc_to_json(const MagLogQc& qc);

} // namespace kestrune
