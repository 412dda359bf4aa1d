#pragma once

#include "garmin/garmin_rsd_parser/generation.hpp"
#include "garmin/healing_cache.hpp"
#include "model/bytes.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Whether each ping's declared sample block matches the sample count the parser settled on,
// and the healing discovery recorded when a reading was not confident.
namespace kestrune {

struct SampleConsistency {
    std::uint64_t mismatches = 0;
    std::uint64_t denominator = 1; // the number of pings, at least 1
    double mismatch_rate = 0.0;
};

inline constexpr std::string_view kGarminAppVersion = "0.9.3";

// Adds "Sample consistency: ..." to the notes when any ping disagrees.
SampleConsistency check_sample_consistency(std::span<const SonarPing> pings,
                                           std::vector<std::string>& notes);

// An unknown generation, or more than 5 % of the pings disagreeing.
bool healing_discovery_due(GarminGeneration generation, const SampleConsistency& check);

struct HealingInputs {
    ByteSpan data;
    GarminGeneration generation = GarminGeneration::unknown;
    std::optional<std::uint32_t> firmware_version;
    std::uint64_t end_sync = 0; // the sync position at which the walk ended
    std::uint64_t pings = 0;
    SampleConsistency check;
};

// The discovery with its id set; `discovered_at` is the current local time.
HealingDiscovery build_healing_discovery(const HealingInputs& inputs);

// Builds and stores the discovery in `cache_folder` (none: the working folder). A failed
// store leaves the reading unchanged and is not reported.
void record_healing_discovery(const HealingInputs& inputs,
                              const std::optional<std::filesystem::path>& cache_folder);

} // namespace kestrune
