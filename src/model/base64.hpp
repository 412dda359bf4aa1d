#pragma once

#include <cstdint>
#include <span>
#include <string>

// Base64 text of bytes, for data URLs, embedded tables and session records.
namespace kestrune {

// RFC 4648 standard alphabet with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

} // namespace kestrune
