/*
 * Writes a received line as one tab-separated record and splits such a record back into time,
 * label and payload. Both directions rely on the first two tabs being the separators and on the
 * binary prefix marking base64, so a change to one function must be matched in the other.
 */
#include "nav/session_record.hpp"

#include "model/base64.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"
#include "nav/nmea_values.hpp"

#include <array>
#include <cmath>

namespace kestrune {
namespace {

// Requires 12 to 14 digits, so that ordinary text with two tabs is seldom taken for a record;
// 1709294400000, a time in 2024, has 13.
bool is_record_time(std::string_view text) {
    if (text.size() < 12 || text.size() > 14) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

std::string format_session_record(double receive_time, std::string_view label,
                                  const LinePayload& payload) {
    const auto millis = saturating_cast<std::uint64_t>(std::round(receive_time * 1000.0));
    std::string out = uint_text(millis);
    out.push_back('\t');
    // A tab left in the label would be taken for the second separator on reading.
    for (const char c : label) {
        out.push_back((c == '\t' || c == '\n' || c == '\r') ? ' ' : c);
    }
    out.push_back('\t');
    const std::string_view bytes = payload.bytes;
    if (payload.kind == LinePayload::Kind::Binary || bytes.starts_with(kBinaryPayloadPrefix)) {
        out.append(kBinaryPayloadPrefix);
        out.append(base64_encode_bytes(bytes));
    } else {
        out.append(bytes);
    }
    return out;
}

SessionLine split_session_line(std::string_view line, std::string_view default_label) {
    const std::size_t tab1 = line.find('\t');
    const std::size_t tab2 =
        tab1 == std::string_view::npos ? std::string_view::npos : line.find('\t', tab1 + 1);
    // A second tab implies a first, so tab1 is a valid position once this test has passed.
    if (tab2 == std::string_view::npos || !is_record_time(line.substr(0, tab1))) {
        return SessionLine{std::nullopt, false, std::string(line), std::string(default_label)};
    }
    std::uint64_t millis = 0;
    for (const char c : line.substr(0, tab1)) {
        // Cannot overflow: is_record_time allows at most 14 digits.
        millis = millis * 10 + static_cast<std::uint64_t>(c - '0');
    }
    SessionLine out;
    out.receive_time = static_cast<double>(millis) / 1000.0;
    out.label = std::string(line.substr(tab1 + 1, tab2 - tab1 - 1));
    const std::string_view payload = line.substr(tab2 + 1);
    if (payload.starts_with(kBinaryPayloadPrefix)) {
        if (auto decoded = base64_decode_canonical(
                trim_white_space(payload.substr(kBinaryPayloadPrefix.size())))) {
            // An escaped text line decodes back to text that begins with the prefix.
            const bool escaped_text =
                decoded->starts_with(kBinaryPayloadPrefix) && is_valid_utf8(*decoded);
            out.binary = !escaped_text;
            out.payload = std::move(*decoded);
            return out;
        }
    }
    // Later tabs stay in the payload, since only the first two separate fields.
    out.payload = std::string(payload);
    return out;
}

} // namespace kestrune
