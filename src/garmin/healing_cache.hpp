#pragma once

#include "model/bytes.hpp"
#include "model/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The append-only log of corrections the Garmin reader had to make, kept in
// "healing_cache.json" for later study. Nothing reads it back to change a reading.
namespace kestrune {

struct HealingDiscovery {
    std::string id; // "hd-" and 16 lower-case hex digits
    std::string discovered_at;
    std::string app_version;
    std::uint32_t magic = 0;
    std::optional<std::uint32_t> firmware_version;
    std::string generation;
    std::vector<std::uint32_t> channel_ids;
    std::string correction_type;
    std::string original_interpretation;
    std::string corrected_interpretation;
    std::uint64_t records_parsed = 0;
    float confidence = 0.0F;
    std::string file_fingerprint; // 16 lower-case hex digits

    friend bool operator==(const HealingDiscovery&, const HealingDiscovery&) = default;
};

struct HealingCache {
    std::vector<HealingDiscovery> discoveries; // oldest first

    friend bool operator==(const HealingCache&, const HealingCache&) = default;
};

inline constexpr std::string_view kHealingCacheFile = "healing_cache.json";

// The stored discoveries of `folder` (none: the working folder); empty on any failure.
std::vector<HealingDiscovery>
load_healing_cache(const std::optional<std::filesystem::path>& folder);

// Appends the discovery unless one with its id is stored already, then rewrites the whole
// file (under a process-wide lock, through a temporary file renamed into place). A file that
// exists but cannot be read or parsed is first renamed aside
// ("healing_cache.json.unreadable-<UTC time>"), never overwritten.
Status store_healing_discovery(HealingDiscovery discovery,
                               const std::optional<std::filesystem::path>& folder);

// The file's text: two-space indentation, keys in declaration order, no final line feed.
Result<std::string> write_healing_cache_json(const HealingCache& cache);
// Reads the file's text: keys in any order, unknown keys ignored, records also as arrays of
// their values in field order.
Result<HealingCache> parse_healing_cache_json(std::string_view text);

// SipHash-1-3 with the all-zero key.
std::uint64_t siphash13(ByteSpan message);
// 16 hex digits identifying the recording's first 4 KiB.
std::string compute_file_fingerprint(ByteSpan recording);
// "hd-" and 16 hex digits from the magic, generation, correction type and fingerprint.
std::string compute_discovery_id(const HealingDiscovery& discovery);

// The current local time as RFC 3339 text with its UTC offset ("2024-05-01T14:03:09+02:00").
std::string local_rfc3339_now();

} // namespace kestrune
