#pragma once

#include "model/bytes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrune {

// Start information of the file header block; present only when all four source fields are.
struct GarminStartInfo {
    std::uint64_t start_time_s = 0; // Unix seconds: start_raw + 631,065,600
    std::uint32_t unit_id = 0;
    std::uint32_t start_raw = 0; // seconds since 1989-12-31 00:00:00 UTC
    std::uint16_t firmware = 0;  // hundredths: 1234 is 12.34
    std::uint16_t product_id = 0;

    friend bool operator==(const GarminStartInfo&, const GarminStartInfo&) = default;
};

// One per-channel descriptor of the file header block.
struct GarminHeaderChannel {
    std::vector<std::uint32_t> value_table{}; // at most 1,024 words, read as signed thousandths
    std::uint64_t word = 0;
    std::uint32_t channel_id = 0;
    std::uint32_t param0 = 0;
    std::uint32_t param1 = 0;
    std::uint32_t param2 = 0;

    friend bool operator==(const GarminHeaderChannel&, const GarminHeaderChannel&) = default;
};

struct GarminFileHeader {
    std::optional<GarminStartInfo> start{};
    std::vector<GarminHeaderChannel> channels{}; // file order, at most 64
    bool truncated = false; // set by the reader when its walk ended on a cut-off record

    friend bool operator==(const GarminFileHeader&, const GarminFileHeader&) = default;
};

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
