#pragma once

#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// Floor 5, the per-ping chain: normalisation, gain, intensity, sharpening, bottom and depth
// tracking, water column, detection.
// The intensity chain every ping picture goes through (start offsets past the water column,
// column gains, display levels) and the rows drawn with it.
namespace kestrune {

// Display levels in gain-corrected sample units.
struct DisplayLevels {
    float low = 0.0F;
    float high = 1.0F;

    friend bool operator==(const DisplayLevels&, const DisplayLevels&) = default;
};

// clamp(round(v), 0, 65535) with halves rounded away from zero, NaN to 0, without a call:
// below 2^23 the fraction v - trunc(v) is exact.
inline std::uint16_t rounded_sample(float v) {
    if (!(v > 0.0F)) {
        return 0;
    }
    if (v >= 65535.0F) {
        return 65535;
    }
    const auto whole = static_cast<std::uint32_t>(v);
    return static_cast<std::uint16_t>(whole + (v - static_cast<float>(whole) >= 0.5F ? 1U : 0U));
}

// Index of the ping's first bottom return (the start of the first run of 5 samples above
// floor + 0.2 * spread), 0 when none or when the ping has fewer than 32 samples.
std::uint64_t first_return_index(std::span<const std::uint16_t> samples);
// The same for every ping, in order.
std::vector<std::uint64_t> echo_onset_indices(std::span<const SonarPing* const> pings);

// Upper median over a centred window of 3 to 31 values (a fiftieth of the list).
std::vector<std::uint64_t> running_median(std::span<const std::uint64_t> values);

// One start offset per ping: adaptive from each ping's first return (with the channel's
// nadir gap when discovery measured one, and the sounder snap for consumer fishfinders), or a
// fixed offset of at most 30 samples.
std::vector<std::uint64_t> ping_start_offsets(std::span<const SonarPing* const> pings,
                                              bool adaptive, std::optional<std::uint64_t> nadir_gap,
                                              const ImageTuning& tuning);

// One multiplier per sample column after the start offset that evens the across-track
// brightness; never empty, all ones with recorded gain or 9 columns or fewer.
std::vector<float> column_gain_profile(std::span<const SonarPing* const> pings,
                                       std::span<const std::uint64_t> starts,
                                       const ImageTuning& tuning);

// The channel's display levels: wide quantiles while wide levels are on, the recorded levels
// with recorded gain, else the 2nd and 98th percentile of the positive corrected samples.
DisplayLevels intensity_levels(std::span<const SonarPing* const> pings,
                               std::span<const std::uint64_t> starts, std::span<const float> gains,
                               const ImageTuning& tuning);

// One 8-bit row of `columns` pixels: resampled, scaled to 0..255 (truncated) and smoothed.
std::vector<std::uint8_t> render_ping_row(const SonarPing& ping, std::uint64_t start,
                                          std::uint32_t columns, float power, float low, float high,
                                          std::span<const float> gains, const ImageTuning& tuning);

// Copies of the pings with every sample j multiplied by gains[j] (1 beyond the curve), rounded
// half away from zero and limited to 0..65535; everything else copied unchanged.
std::vector<SonarPing> apply_gain_curve(std::span<const SonarPing* const> pings,
                                        std::span<const float> gains);

// Gain-corrected copies of one channel's pings (`side` is the channel's side code): levelled
// along the track when the run uses the recorded gain, else through the channel's empirical
// gain curve. Everything but the samples is copied unchanged; no pings give no copies.
std::vector<SonarPing> gain_corrected_pings(std::span<const SonarPing* const> pings,
                                            std::uint8_t side, const ImageTuning& tuning);

// What one channel's rows are scaled by before the tone: their start offsets, column gains
// and display levels.
struct ChannelScale {
    std::vector<std::uint64_t> offsets;
    std::vector<float> gains;
    DisplayLevels level;
};

// Gain-corrected copies kept while pictures of the same pings are drawn again (the previews of
// one log): a copy depends only on the pings, their side and the recorded-gain switch. With a
// kept copy, the scales of its rows are kept too: they depend on the copy, the start-offset
// switches and the tuning apart from brightness, contrast and gamma. The pings must outlive
// the cache. Safe to use from several threads, and copies asked for while they are being made
// are made once; beyond kSampleLimit samples in all, further copies are made but not kept.
class CorrectedPingCache {
  public:
    using Copies = std::shared_ptr<const std::vector<SonarPing>>;
    static constexpr std::uint64_t kSampleLimit = std::uint64_t{64} << 20; // 128 MiB

    Copies corrected(std::span<const SonarPing* const> pings, std::uint8_t side,
                     const ImageTuning& tuning);

    // Whether these copies are kept (so no other copy takes their address while the cache
    // lives).
    bool keeps(const Copies& copies) const;

    // The kept scale of these rows, else make()'s (kept when `copies` is a kept copy).
    std::shared_ptr<const ChannelScale> scale(std::span<const SonarPing> copies, bool adaptive,
                                              std::optional<std::uint64_t> nadir_gap,
                                              const ImageTuning& tuning,
                                              const std::function<ChannelScale()>& make);

  private:
    struct Entry {
        std::vector<const SonarPing*> pings;
        std::uint8_t side = 0;
        bool recorded_gain = false;
        Copies copies;
    };
    // Copies being made: a request for the same ones (the map and the waterfall of one change
    // drawn side by side) waits for them instead of making them again.
    struct Making {
        std::vector<const SonarPing*> pings;
        std::uint8_t side = 0;
        bool recorded_gain = false;
        std::shared_future<Copies> copies;
    };
    struct ScaleEntry {
        const SonarPing* first = nullptr;
        std::size_t count = 0;
        bool adaptive = false;
        std::optional<std::uint64_t> nadir_gap;
        ImageTuning tuning;
        std::shared_ptr<const ChannelScale> scale;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<Making> making_;
    std::vector<ScaleEntry> scales_;
    std::uint64_t samples_ = 0;
};

// gain_corrected_pings, through the cache when one is given.
CorrectedPingCache::Copies gain_corrected_copies(CorrectedPingCache* cache,
                                                 std::span<const SonarPing* const> pings,
                                                 std::uint8_t side, const ImageTuning& tuning);

// One entry of the display-level log of a run or preview.
struct RoleLevels {
    std::string role; // identifier form of the channel's role: "Port", "Starboard", ...
    float low = 0.0F;
    bool mosaic = false; // levels computed for a wide-levels (combined mosaic) build
    float high = 0.0F;

    friend bool operator==(const RoleLevels&, const RoleLevels&) = default;
};

// The display-level log of one run or one preview: each request owns its own, so one request
// never sees or clears another's entries. Safe to append from several threads.
class ChannelLevelLog {
  public:
    void append(RoleLevels entry);
    std::vector<RoleLevels> snapshot() const;

  private:
    mutable std::mutex mutex_;
    std::vector<RoleLevels> entries_;
};

// A ping's samples from its start offset on, as brightness values in 0..1.
struct ChannelRow {
    std::uint64_t start = 0;
    std::vector<float> values;

    friend bool operator==(const ChannelRow&, const ChannelRow&) = default;
};

// Keyed by the ping record inside the recording (its identity, not a copy).
using ChannelRows = std::unordered_map<const SonarPing*, ChannelRow>;

struct ChannelProfile;

// What the mosaic engine's rows of one channel are made from: the channel's pings in file
// order, its side code (from its key, "unknown" without one, and its id) and the nadir gap of
// its first discovery profile.
struct ChannelRowSource {
    std::vector<const SonarPing*> pings;
    std::uint8_t side = 5;
    std::optional<std::uint64_t> nadir_gap;
};

ChannelRowSource channel_row_source(const SonarLog& log, std::uint32_t channel_id,
                                    std::span<const ChannelProfile> profiles);

// The mosaic engine's rows of one channel, at full sample resolution: `pings` are the
// channel's own pings in file order, `corrected` their gain-corrected copies, `side` the
// channel's side code. Appends the channel's display levels to `levels` (role, low, high and
// the wide-levels flag) and keys the rows by the channel's own pings.
ChannelRows render_corrected_channel_rows(std::span<const SonarPing* const> pings,
                                          std::span<const SonarPing> corrected,
                                          std::uint32_t channel_id, std::uint8_t side,
                                          std::optional<std::uint64_t> nadir_gap, bool adaptive,
                                          const ImageTuning& tuning, ChannelLevelLog& levels,
                                          CorrectedPingCache* cache = nullptr);

// The mosaic engine's rows of one channel of the recording: its pings gain-corrected, then
// rendered as above, with the adaptive start offsets when either switch is on and the nadir
// gap of the channel's first profile.
ChannelRows render_channel_rows(const SonarLog& log, std::uint32_t channel_id, bool skip_nadir_gap,
                                bool nadir_not_raw, std::span<const ChannelProfile> profiles,
                                const ImageTuning& tuning, ChannelLevelLog& levels,
                                CorrectedPingCache* corrected = nullptr);

} // namespace kestrune
