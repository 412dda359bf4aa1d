#pragma once

#include "garmin/garmin_rsd_parser/file_header.hpp"
#include "garmin/garmin_rsd_parser/generation.hpp"
#include "model/bytes.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kestrune {

// Raw field key -> first up to 4 bytes as u32 LE, ascending by key: body fields under their
// own number, header fields other than 0, 2, 4 and 5 under number + 100.
using GarminRawFields = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct ParsedRecord {
    SonarPing ping;
    GarminRawFields raw_fields;
    std::uint64_t end_offset = 0;          // just after the record
    std::uint64_t checksum_mismatches = 0; // header + body + trailer, 0..3
};

// Everything a record needs from its recording besides its own bytes.
struct GarminRecordContext {
    std::span<const std::uint32_t> magics;
    GarminGeneration generation = GarminGeneration::unknown;
    std::span<const std::uint32_t> preamble_ids;
    const GarminFileHeader* file_header = nullptr; // none when null
};

// Decodes the record whose magic was found at `magic_pos`; none when no record header lies
// within 64 bytes before the magic or the body cannot be decoded.
std::optional<ParsedRecord> parse_garmin_record(ByteSpan data, std::uint64_t magic_pos,
                                                const GarminRecordContext& context);

// The k-th smallest value (0-based); k must be below the number of values.
std::uint16_t kth_smallest_sample(std::span<const std::uint16_t> samples, std::size_t k);
std::uint8_t kth_smallest_byte(ByteSpan bytes, std::size_t k);
// Two or more maximal runs of at least 8 consecutive samples at or below the threshold.
bool two_long_quiet_runs(std::span<const std::uint16_t> samples, std::uint16_t threshold);
// True when the samples look like two multiplexed pings: two or more quiet runs of at least
// 8 samples at or below the 10th-percentile value.
bool looks_multiplexed(std::span<const std::uint16_t> samples);

} // namespace kestrune
