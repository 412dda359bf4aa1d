#pragma once

#include "model/bytes.hpp"
#include "model/garmin_header.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

inline constexpr std::size_t kGarminHeaderMaxChannels = 64;
inline constexpr std::size_t kGarminValueTableMaxWords = 1024;
// Seconds from 1970-01-01 to 1989-12-31, the epoch of the recorded start time.
inline constexpr std::uint64_t kGarminEpochOffsetS = 631065600;

// The file header block marked by 0xD9264B7C within the first 128 bytes, or none when the
// recording has none or it cannot be read.
std::optional<GarminFileHeader> read_garmin_file_header(ByteSpan data);

// "File header: fw 12.34, unit 5678, product 2417, start 2021-09-08 01:46:40 UTC", or none
// when the header has no start information.
std::optional<std::string> garmin_file_header_note(const GarminFileHeader& header);

// n little-endian words from `offset` on; the caller has checked that they lie inside the
// payload (a word outside it is a broken invariant).
std::vector<std::uint32_t> garmin_word_list(ByteSpan payload, std::size_t offset, std::size_t n);

} // namespace kestrune
