#pragma once

#include "channels/channel_alignment.hpp"
#include "model/sonar_log.hpp"
#include "readers/channel_catalogs.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Floor 4, the inputs: channel discovery for every format (which channel is which side, the
// layouts, the wing pairs). It reads the readers' channel catalogues; no reader includes it.
// Channel discovery: what kind of picture each channel of a recording holds, which channels
// are the port and starboard wings, which way each wing must be drawn, and the stitch layouts
// offered to the user. Works on any format; the channel-id priors are Garmin's.
namespace kestrune {

enum class ChannelClass : std::uint8_t { SideVu = 0, DownVuClearVu = 1, DepthTemp = 2, Noise = 3 };
enum class FrequencyTier : std::uint8_t { Detail = 0, Context = 1, Unknown = 2 };
// Where the water-column gap lies in the sample array: Left = at index 0, Right = at the end,
// Center = in the middle (a two-sided ping).
enum class NadirSide : std::uint8_t { Left = 0, Center = 1, Right = 2, Unknown = 3 };
enum class ChannelRole : std::uint8_t {
    Port = 0,
    Starboard = 1,
    Center = 2,
    SingleSidePort = 3,
    SingleSideStarboard = 4,
    Unassigned = 5,
};
enum class FirmwareLayout : std::uint8_t {
    Series8 = 0,
    Series10 = 1,
    Series14 = 2,
    UhdClassic = 3,
    Unknown = 4,
};

// Display texts ("SideVü", "Detail (UHD/CHIRP)", "SingleSide-Port (GT51)", "UHD classic").
std::string_view channel_class_label(ChannelClass value);
std::string_view frequency_tier_label(FrequencyTier value);
std::string_view channel_role_label(ChannelRole value);
std::string_view firmware_layout_label(FirmwareLayout value);
// Identifier forms ("DownVuClearVu", "Left", "SingleSidePort").
std::string_view channel_class_name(ChannelClass value);
std::string_view nadir_side_name(NadirSide value);
std::string_view channel_role_name(ChannelRole value);

// Garmin channel-id priors, applied to recordings of every format.
bool is_known_downscan_id(std::uint32_t channel_id);
bool is_legacy_downscan_id(std::uint32_t channel_id);
bool is_depth_temp_id(std::uint32_t channel_id);

struct ChannelProfile {
    std::string reason; // the evidence that decided the class, joined by "; "
    std::uint64_t pings = 0;
    std::uint64_t gps_pings = 0;
    std::uint64_t nadir_gap = 0; // median capped first-return index, samples
    std::uint64_t samples = 0;   // median declared sample count
    std::uint64_t first_time_ms = 0;
    std::uint64_t last_time_ms = 0;
    std::uint32_t channel_id = 0;
    float noise_floor = 0.0F;
    float entropy = 0.0F; // bits, 0..8
    float bytes_per_sample = 0.0F;
    float confidence = 0.0F; // 0..1
    FrequencyTier tier = FrequencyTier::Unknown;
    ChannelClass channel_class = ChannelClass::Noise;
    NadirSide nadir_side = NadirSide::Unknown;
    ChannelRole role = ChannelRole::Unassigned;

    friend bool operator==(const ChannelProfile&, const ChannelProfile&) = default;
};

// channel id -> indices of its pings in the log, file order.
using ChannelPingIndex = std::map<std::uint32_t, std::vector<std::size_t>>;

ChannelPingIndex build_channel_ping_index(const SonarLog& log);

// Measures one channel (at most 100 sampled pings) and classifies it; appends its report
// lines. Never fails: a missing or sparse channel gets a Noise profile.
ChannelProfile profile_channel(std::uint32_t channel_id, const ChannelPingIndex& index,
                               const SonarLog& log, std::vector<std::string>& report);

// Index where the first echo of a ping starts; 0 when none or with fewer than 32 samples.
std::size_t nadir_gap_index(std::span<const std::uint16_t> samples);

struct NadirSideEstimate {
    NadirSide side = NadirSide::Unknown;
    float noise_floor = 0.0F;

    friend bool operator==(const NadirSideEstimate&, const NadirSideEstimate&) = default;
};

NadirSideEstimate nadir_side_from_profile(std::span<const SonarPing* const> pings);
NadirSide nadir_side_from_first_return(std::span<const SonarPing* const> pings);

struct ChannelPair {
    std::uint32_t port = 0;
    std::uint32_t starboard = 0;

    friend bool operator==(const ChannelPair&, const ChannelPair&) = default;
};

// Pings of the active channels that lie within 100 ms of each other.
struct ScanlineGroup {
    std::uint64_t time_ms = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    std::map<std::uint32_t, std::vector<std::size_t>> pings_by_channel;
    float heading_deg = 0.0F;
    float depth_m = 0.0F;

    friend bool operator==(const ScanlineGroup&, const ScanlineGroup&) = default;
};

struct ChannelDiscovery {
    std::vector<ChannelProfile> profiles; // ascending channel id
    std::vector<ChannelPair> pairs;       // best first
    std::vector<std::uint32_t> centre_fill_channels;
    std::vector<ScanlineGroup> scanlines; // ascending time
    std::vector<std::string> report;
    std::optional<ChannelPair> beam_pair; // when the pings' beam field decided the pairing
    FirmwareLayout firmware_layout = FirmwareLayout::Unknown;
    BeamPingCounts beam_ping_counts;
    // Both beam values found busiest on one channel: both wings live under that channel id.
    bool single_arm = false;
    std::uint32_t port_arm_channel = 0;
    std::uint32_t starboard_arm_channel = 0;

    friend bool operator==(const ChannelDiscovery&, const ChannelDiscovery&) = default;
};

struct GarminChannelKey {
    std::string_view key;
    std::string_view generation;

    friend bool operator==(const GarminChannelKey&, const GarminChannelKey&) = default;
};

std::optional<GarminChannelKey> garmin_channel_key(std::uint32_t channel_id);
FirmwareLayout detect_firmware_layout(std::span<const ChannelProfile> profiles);

// Profiles, pairs, roles, centre fill and scanlines of a recording; prints its report to
// standard error. Never fails.
ChannelDiscovery discover_channels(const SonarLog& log);

// The first profile of a channel, if any.
const ChannelProfile* find_profile(std::span<const ChannelProfile> profiles,
                                   std::uint32_t channel_id);

enum class NearSide : std::uint8_t { Near, Far, Undecided };

// True when the channel's samples must be mirrored to serve as the given wing. Prints one
// "[stitch-flip]" line unless an override decides. `discovery` may be null.
bool decide_stitch_flip(const SonarLog& log, std::uint32_t channel_id, bool is_port,
                        const ChannelDiscovery* discovery,
                        std::span<const ChannelAlignment> overrides, std::uint64_t nadir_skip);
NadirSide nadir_side_of_channel(const SonarLog& log, std::uint32_t channel_id);
NearSide near_side_probe(const SonarLog& log, std::uint32_t channel_id, std::uint64_t skip);

struct StitchLayoutCandidate {
    std::string id;
    std::string label;
    float confidence = 0.0F;
    std::string mode; // "single_wing" or "butterfly"
    std::optional<std::uint32_t> port_channel;
    std::optional<std::uint32_t> star_channel;
    std::vector<std::string> warnings;
    bool port_flip = false;
    bool star_flip = false;

    friend bool operator==(const StitchLayoutCandidate&, const StitchLayoutCandidate&) = default;
};

struct StitchLayoutProposal {
    float auto_confidence = 0.0F;
    bool needs_confirmation = true;
    std::string recommended_id = "none";
    std::vector<StitchLayoutCandidate> candidates; // best first

    friend bool operator==(const StitchLayoutProposal&, const StitchLayoutProposal&) = default;
};

struct LayoutScore {
    float confidence = 0.0F;
    std::vector<std::string> warnings;

    friend bool operator==(const LayoutScore&, const LayoutScore&) = default;
};

// The wings of a chosen layout and the overrides that carry its flips.
struct StitchLayoutChoice {
    std::optional<std::uint32_t> port_channel;
    std::optional<std::uint32_t> star_channel;
    std::vector<ChannelAlignment> alignments;

    friend bool operator==(const StitchLayoutChoice&, const StitchLayoutChoice&) = default;
};

// Side-scan profile with enough pings and an id that is not a downscan id.
bool is_valid_wing(const ChannelProfile& profile);

StitchLayoutProposal propose_stitch_layouts(const SonarLog& log, const ChannelDiscovery& discovery);
std::optional<std::uint32_t> detect_gt51_layout(const SonarLog& log,
                                                const ChannelDiscovery& discovery);
LayoutScore score_layout_pair(const SonarLog& log, std::span<const ChannelProfile> profiles,
                              std::optional<std::uint32_t> port,
                              std::optional<std::uint32_t> starboard, std::string_view mode,
                              float prior);
std::optional<ChannelPair> pick_discovery_pair(const SonarLog& log,
                                               const ChannelDiscovery& discovery);
// The requested candidate, else the recommended one; nothing when neither exists.
StitchLayoutChoice find_stitch_layout(const StitchLayoutProposal& proposal,
                                      std::optional<std::string_view> id);

} // namespace kestrune
