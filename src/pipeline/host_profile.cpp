#include "pipeline/host_profile.hpp"

#include "model/parallel.hpp"
#include "model/text.hpp"

#include <mutex>
#include <sched.h>

namespace kestrune {
namespace {

constexpr std::uint64_t kUnknownCores = 4;
constexpr double kUnknownRamGb = 16.0;
constexpr double kBytesPerGib = 1073741824.0;
// An encoder of the default 1280 x 1080 video holds about half a GiB: a fifth of memory lets
// an 8 GiB host run three at once, with the video's whole share under a quarter of it, and
// lets 24 GiB run one on each of eight cores.
constexpr double kVideoEncoderShare = 1.0 / 5.0;

// The logical processors this process may run on; 0 when the system does not say.
std::uint64_t available_logical_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return 0;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

double total_ram_gb(const std::optional<std::string>& meminfo_text) {
    if (!meminfo_text) {
        return kUnknownRamGb;
    }
    const auto bytes = platform::parse_meminfo_total_bytes(*meminfo_text);
    if (!bytes) {
        return kUnknownRamGb;
    }
    const double gib = static_cast<double>(*bytes) / kBytesPerGib;
    return gib < 1.0 ? 1.0 : gib;
}

std::once_flag profile_once;
HostProfile process_profile;

} // namespace

std::string_view host_tier_text(HostTier tier) {
    switch (tier) {
    case HostTier::low:
        return "low";
    case HostTier::mid:
        return "mid";
    case HostTier::high:
        return "high";
    }
    return "low";
}

std::string_view output_tier_text(OutputTier tier) {
    switch (tier) {
    case OutputTier::fast:
        return "fast";
    case OutputTier::balanced:
        return "balanced";
    case OutputTier::full:
        return "full";
    case OutputTier::automatic:
        return "auto";
    }
    return "auto";
}

OutputTier parse_output_tier(std::string_view word) {
    // Every accepted word is ASCII, so ASCII lower-casing decides as Unicode lower-casing does.
    const std::string lower = ascii_lowered(word);
    if (lower == "fast" || lower == "smoke" || lower == "quick") {
        return OutputTier::fast;
    }
    if (lower == "default" || lower == "balanced") {
        return OutputTier::balanced;
    }
    if (lower == "max" || lower == "full" || lower == "quality") {
        return OutputTier::full;
    }
    return OutputTier::automatic;
}

HostProfile host_profile_from(std::uint64_t logical_cores,
                              const std::optional<std::string>& meminfo_text) {
    HostProfile profile;
    profile.logical_cores = logical_cores == 0 ? kUnknownCores : logical_cores;
    profile.total_ram_gb = total_ram_gb(meminfo_text);
    const std::uint64_t cores = profile.logical_cores;
    if (cores >= 8 && profile.total_ram_gb >= 24.0) {
        profile.tier = HostTier::high;
        profile.suggested_worker_threads = cores;
    } else if (cores >= 4 && profile.total_ram_gb >= 12.0) {
        profile.tier = HostTier::mid;
        profile.suggested_worker_threads = cores - 1;
    } else {
        profile.tier = HostTier::low;
        profile.suggested_worker_threads = cores > 1 ? cores - 1 : 1;
    }
    profile.platform = "linux";
    profile.allocator_active = false;
    return profile;
}

HostProfile probe_host_profile(const platform::MeminfoSource& meminfo) {
    return host_profile_from(available_logical_cores(), meminfo ? meminfo() : std::nullopt);
}

void init_host_profile(const platform::MeminfoSource& meminfo) {
    std::call_once(profile_once, [&meminfo] { process_profile = probe_host_profile(meminfo); });
}

HostProfile host_profile_snapshot() {
    init_host_profile();
    return process_profile;
}

std::size_t worker_threads_for(const HostProfile& profile) {
    return profile.suggested_worker_threads == 0
               ? 1
               : static_cast<std::size_t>(profile.suggested_worker_threads);
}

std::uint64_t video_encoder_budget(const HostProfile& profile) {
    return static_cast<std::uint64_t>(profile.total_ram_gb * kBytesPerGib * kVideoEncoderShare);
}

void ensure_worker_pool() {
    // Refused when the pool was sized before or already ran at its default size: dropped.
    (void)configure_worker_pool_once(worker_threads_for(host_profile_snapshot()));
}

} // namespace kestrune
