#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// The records of a Garmin recording's file header block, kept on the recording; the reader of
// the block lives with the Garmin reader.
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

} // namespace kestrune
