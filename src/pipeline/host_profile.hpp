#pragma once

#include "platform/meminfo.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The host this process runs on, measured once, and the sizing of the process-wide worker pool
// from it.
namespace kestrune {

enum class HostTier : std::uint8_t { low = 0, mid = 1, high = 2 };

// "low", "mid", "high".
std::string_view host_tier_text(HostTier tier);

// The output tier of a request; auto asks the tier policy to choose.
enum class OutputTier : std::uint8_t { fast = 0, balanced = 1, full = 2, automatic = 3 };

// "fast", "balanced", "full", "auto".
std::string_view output_tier_text(OutputTier tier);

// The page's tier word, lower-cased and matched whole (no trimming): "fast", "smoke", "quick";
// "default", "balanced"; "max", "full", "quality"; anything else is auto.
OutputTier parse_output_tier(std::string_view word);

struct HostProfile {
    std::uint64_t logical_cores = 0;
    double total_ram_gb = 0.0; // GiB, at least 1
    HostTier tier = HostTier::low;
    std::uint64_t suggested_worker_threads = 1;
    std::string platform;
    bool allocator_active = false;

    friend bool operator==(const HostProfile&, const HostProfile&) = default;
};

// The profile of a host with these measurements: cores 0 count as unknown (4); memory from the
// meminfo text, 16 GiB when there is none or it holds no total, at least 1 GiB.
HostProfile host_profile_from(std::uint64_t logical_cores,
                              const std::optional<std::string>& meminfo_text);

// Measures this host: the cores this process may run on and the memory from the meminfo
// source (the kernel's by default).
HostProfile
probe_host_profile(const platform::MeminfoSource& meminfo = platform::system_meminfo_source());

// Measures the process-wide profile unless that was done already; concurrent first callers
// wait for the one measurement. A benchmark or test stands in a host of another size by
// passing its own `meminfo` before anything else reads the profile.
void init_host_profile(const platform::MeminfoSource& meminfo = platform::system_meminfo_source());

// A copy of the process-wide profile, measured on first use and never changed afterwards.
HostProfile host_profile_snapshot();

// The pool size a profile asks for: its suggested threads, at least 1.
std::size_t worker_threads_for(const HostProfile& profile);

// Bytes the video's AV1 encoders may hold at once on a host: a share of its memory that leaves
// the rest of the run, and the user's other programs, room on a laptop.
std::uint64_t video_encoder_budget(const HostProfile& profile);

// Sizes the process-wide worker pool from the profile's suggested threads (at least 1). Only
// the first sizing counts; a later call, or one after the pool already ran at its default
// size, changes nothing.
void ensure_worker_pool();

} // namespace kestrune
