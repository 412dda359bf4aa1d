/*
 * Judges how well a finished reading hangs together and, if asked, keeps a note of it for later.
 * check_sample_consistency compares each ping's sample count with its declared block size and
 * yields a mismatch rate; healing_discovery_due turns that rate and the generation into a yes or
 * no. build_healing_discovery then packs the result into a discovery, and record_healing_discovery
 * passes it to the cache store.
 */
#include "garmin/garmin_rsd_parser/sample_consistency.hpp"

#include "garmin/garmin_rsd_parser/sync_search.hpp"
#include "model/diagnostics.hpp"
#include "model/number_text.hpp"

#include <fmt/format.h>

namespace kestrune {

SampleConsistency check_sample_consistency(std::span<const SonarPing> pings,
                                           std::vector<std::string>& notes) {
    SampleConsistency check;
    for (const SonarPing& ping : pings) {
        const std::uint64_t bytes_per_sample =
            ping.encoding.find("i16") != std::string::npos ? 2 : 1;
        // Pings without samples or without a declared size have nothing to compare. They never
        // count as mismatches but still enlarge the denominator, which lowers the rate.
        if (ping.sample_count == 0 || ping.sample_bytes == 0) {
            continue;
        }
        // sample_count comes from a 32-bit field, so the product cannot overflow.
        const std::uint64_t expected = ping.sample_count * bytes_per_sample;
        const std::uint64_t delta = expected > ping.sample_bytes ? expected - ping.sample_bytes
                                                                 : ping.sample_bytes - expected;
        if (delta > 8) {
            ++check.mismatches;
        }
    }
    // An empty reading uses 1 so that the division gives a rate of 0 and not a NaN.
    check.denominator = pings.empty() ? 1 : pings.size();
    check.mismatch_rate =
        static_cast<double>(check.mismatches) / static_cast<double>(check.denominator);
    if (check.mismatches > 0) {
        notes.push_back(fmt::format(
            "Sample consistency: {}/{} records ({}%) have sonar_size/sample_count mismatch",
            check.mismatches, check.denominator, fixed_text(check.mismatch_rate * 100.0, 1)));
    }
    return check;
}

bool healing_discovery_due(GarminGeneration generation, const SampleConsistency& check) {
    // The limit itself is not enough: 5 mismatches in 100 pings do not trigger a discovery, 6 do.
    return generation == GarminGeneration::unknown || check.mismatch_rate > 0.05;
}

HealingDiscovery build_healing_discovery(const HealingInputs& in) {
    const std::string_view label = garmin_generation_label(in.generation);
    HealingDiscovery d;
    d.discovered_at = local_rfc3339_now();
    d.app_version = std::string(kGarminAppVersion);
    // The magic is read from the data at the position where the walk ended, and is 0 when no full
    // word can be read there.
    d.magic = read_le<std::uint32_t>(in.data, in.end_sync).value_or(0);
    d.firmware_version = in.firmware_version;
    d.generation = std::string(label);
    d.channel_ids = scan_preamble_channels(in.data, in.end_sync);
    // An unknown generation takes precedence as the reason, even when samples disagreed as well.
    d.correction_type = in.generation == GarminGeneration::unknown ? "generation_heuristic"
                                                                   : "sample_mismatch_detected";
    d.original_interpretation = fmt::format("gen={}, field7=sample_count", label);
    d.corrected_interpretation = fmt::format("gen={}, mismatch_rate={}, mismatches={}/{}", label,
                                             fixed_text(in.check.mismatch_rate, 3),
                                             in.check.mismatches, in.check.denominator);
    d.records_parsed = in.pings;
    // The share of pings that agreed or were not compared: a rate of 0.25 gives 0.75.
    d.confidence = 1.0F - static_cast<float>(in.check.mismatch_rate);
    d.file_fingerprint = compute_file_fingerprint(in.data);
    // This must come last, because the id is a hash over the magic, generation, correction type
    // and fingerprint set above.
    d.id = compute_discovery_id(d);
    return d;
}

void record_healing_discovery(const HealingInputs& inputs,
                              const std::optional<std::filesystem::path>& cache_folder) {
    // A cache that cannot be written never affects a reading.
    if (Status stored = store_healing_discovery(build_healing_discovery(inputs), cache_folder);
        !stored) {
        diagnostic_note("[parser] healing cache not written: " + stored.error().full_text());
    }
}

} // namespace kestrune
