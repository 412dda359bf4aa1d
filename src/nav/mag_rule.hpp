#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The column rule of a magnetometer's plain text lines: reading one line with a rule, and
// learning a rule from a sample of lines.
namespace kestrune {

// Each member bears the name of its JSON key. Column indexes count from 0 after the prefix.
struct MagRule {
    // Separator of the columns; absent or empty: white space, commas and semicolons.
    std::optional<std::string> delimiter;
    std::uint64_t field = 0;           // column of the total field
    std::optional<std::string> prefix; // every line must begin with it (case-sensitive)
    std::optional<std::uint64_t> timeField;
    std::optional<std::uint64_t> signalField;
    std::optional<std::uint64_t> depthField;
    std::optional<std::uint64_t> altitudeField;
    // Only lines from the source (or record label) of exactly this name are read.
    std::optional<std::string> sourceLabel;
    double scale = 1.0;
    double minNt = 1000.0;
    double maxNt = 100000.0;
    bool autoDetected = false;

    friend bool operator==(const MagRule&, const MagRule&) = default;
};

// What a rule reads from one line; the extra columns exactly as written.
struct MagLineValues {
    std::optional<double> time_of_day;
    std::optional<double> signal;
    std::optional<double> depth;
    std::optional<double> altitude;
    double field_nt = 0.0; // the field column times the rule's scale
};

// Nothing when the line holds no usable field value under the rule.
std::optional<MagLineValues> apply_mag_rule(const MagRule& rule, std::string_view line);

// A rule for the column that looks like a magnetometer's total field (five-digit values in
// 20000..70000 nT that vary and do not count up), with a time column when one advances;
// nothing when no column qualifies. The lines are taken as a sequence in time order.
std::optional<MagRule> detect_mag_rule(std::span<const std::string_view> lines);

// The rule as a JSON object with all twelve keys; absent values and non-finite numbers null.
nlohmann::json serialize_feed_format(const MagRule& rule);

} // namespace kestrune
