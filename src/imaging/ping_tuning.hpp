#pragma once

#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The tuning that changes the side-scan samples themselves before any picture is drawn (the
// range flatten and the detail sharpening), and the tuning proposed for a recording.
namespace kestrune {

// A ping of a channel with the sample index of its seabed.
struct BottomPick {
    const SonarPing* ping = nullptr;
    std::uint64_t bottom = 0;
};

// The thinned-out pings the range flatten builds its echo profile from: positions 0, step,
// 2 step, ... of the common length of the two lists, a ping kept when its bottom is known
// (not 0) and at least 33 usable samples start there. Reads the pings lazily, copies nothing.
class RangeFlattenSelection {
  public:
    RangeFlattenSelection(std::span<const SonarPing* const> pings,
                          std::span<const std::uint64_t> bottoms, std::size_t step);

    // The next selected pair, none at the end.
    std::optional<BottomPick> next();

  private:
    std::span<const SonarPing* const> pings_;
    std::span<const std::uint64_t> bottoms_;
    std::size_t step_;
    std::size_t length_;
    std::size_t position_ = 0;
};

RangeFlattenSelection select_range_flatten_pings(std::span<const SonarPing* const> pings,
                                                 std::span<const std::uint64_t> bottoms,
                                                 std::size_t step);

// One seabed sample index a ping of one channel (0 = unknown), in the pings' order: the
// smoothed sounder depth over the spacing, held within 0.8 to 1.2 times the median of the
// pings within 8 s, or that median where the ping's own depth is unknown.
std::vector<std::uint64_t> bottom_index_track(std::span<const SonarPing* const> pings);

// The typical intensity j samples below the seabed, for j from 0 (0 = no data), from at most
// about 300 of the channel's pings; none for fewer than 20 pings or 10 usable ones.
std::optional<std::vector<float>> along_range_profile(std::span<const SonarPing* const> pings,
                                                      std::span<const std::uint64_t> bottoms);

// Evens out the brightness along range of every side-scan channel that is not stored reversed:
// each sample below the seabed times the gain that brings its profile level to the channel's
// mid-range level, raised to the strength (0..1; nothing happens at 0).
void apply_range_flatten(SonarLog& log, float strength);

// What the range flatten works from, which depends on the log alone: each channel's pings,
// seabed track and echo profile. Copies of one log flattened at other strengths share it.
struct RangeFlattenPlan {
    struct Channel {
        std::vector<std::size_t> indexes; // into the log's pings, file order
        std::vector<std::uint64_t> bottoms;
        std::vector<float> profile;
    };
    std::vector<Channel> channels;
};

RangeFlattenPlan plan_range_flatten(const SonarLog& log);

// The range flatten of a log from the plan of that log or of an equal copy of it.
void apply_range_flatten(SonarLog& log, float strength, const RangeFlattenPlan& plan);

// Sharpens every side-scan ping row (reversed channels included) against its local mean with
// strength 2 x detail (detail 0..1; nothing happens at 0).
void apply_detail(SonarLog& log, float detail);

// The preview's ping tuning: rangeFlatten then detail, each not finite read as 0 and limited
// to 0..1.
void apply_preview_tuning(SonarLog& log, const OutputTuning& tuning);

// A complete tuning proposed for the recording: range flattening from how uneven its side-scan
// profiles are, a centre trim for deep water, the water column removed when it can be tracked;
// the other values neutral.
OutputTuning suggest_output_tuning(const SonarLog& log);

} // namespace kestrune
