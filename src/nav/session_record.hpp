#pragma once

#include "model/base64.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One record line of a live session file: receive time in milliseconds, TAB, source label,
// TAB, payload (the text line as received, or "!BIN " and the base64 of raw bytes).
namespace kestrune {

// What was received as one line.
struct LinePayload {
    enum class Kind : std::uint8_t { Text, Binary };
    Kind kind = Kind::Text;
    std::string bytes; // the text line without its terminator, or the raw bytes
};

// One line as received, or as read back from a record line.
struct SessionLine {
    std::optional<double> receive_time; // Unix seconds; absent when the line is no record
    bool binary = false;
    std::string payload; // the line's bytes; valid UTF-8 text unless `binary`
    std::string label;
};

inline constexpr std::string_view kBinaryPayloadPrefix = "!BIN ";

// The record line, without a line terminator. TAB, CR and LF in the label become spaces; a
// text line that itself begins with "!BIN " is written in the binary form so that it reads
// back as text.
std::string format_session_record(double receive_time, std::string_view label,
                                  const LinePayload& payload);

// Never fails: a line that is not a record gives the whole line as text with the default
// label and no receive time; an undecodable "!BIN " payload stays text.
SessionLine split_session_line(std::string_view line, std::string_view default_label);

} // namespace kestrune
