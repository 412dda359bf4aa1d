#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Base64 text of bytes, for data URLs, embedded tables and session records.
namespace kestrune {

// RFC 4648 standard alphabet with "=" padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// `prefix` followed by base64_encode(bytes), written in place (a data URL's header and text).
std::string prefixed_base64(std::string_view prefix, std::span<const std::uint8_t> bytes);
// The same of bytes held in a string.
std::string base64_encode_bytes(std::string_view bytes);
// The bytes of canonical standard Base64 text (padding as the encoder writes it, no stray
// bits, no white space); nothing for any other text.
std::optional<std::string> base64_decode_canonical(std::string_view text);

} // namespace kestrune
