#pragma once

#include "model/sonar_log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// The user's tuning of a run or preview, and the immutable image context that the picture
// code of one run or preview reads.
namespace kestrune {

enum class WaterColumn : std::uint8_t { keep = 0, remove = 1, downscanFill = 2 };

// "keep", "remove", "downscanFill".
std::string_view water_column_text(WaterColumn mode);
std::optional<WaterColumn> parse_water_column(std::string_view text);

struct OutputTuning {
    float range_flatten = 0.0F; // 0..1
    float brightness = 0.0F;    // -1..1
    float contrast = 0.0F;      // -1..1
    float gamma = 1.0F;         // 0.3..3
    float equalize = 1.0F;      // 0..1
    float centre_trim = 0.0F;   // 0..1.5
    float detail = 0.0F;        // 0..1
    WaterColumn water_column = WaterColumn::keep;
    bool recorded_gain = false;

    friend bool operator==(const OutputTuning&, const OutputTuning&) = default;
};

// The pixel-level values a run or preview captures once at its start. Picture code receives
// it down the call chain; a build that needs other values (wide levels, a ground-range
// percentage) gets a modified copy, so a preview can never change a running run.
struct ImageTuning {
    float brightness = 0.0F;
    float contrast = 0.0F;
    float gamma = 1.0F;
    float equalize = 1.0F;
    float centre_trim = 0.0F;
    bool recorded_gain = false;
    float recorded_black = 0.0F;
    float recorded_white = 0.0F;
    bool recorded_levels_set = false;
    bool consumer_fishfinder = false;
    bool wide_levels = false;
    // Ground-range percentage of a slant variant build; none = the flat-seabed rule.
    std::optional<std::uint32_t> ground_range_percent;

    friend bool operator==(const ImageTuning&, const ImageTuning&) = default;
};

// The common tone rule: brightness, contrast about mid-grey and gamma, in 32-bit floats.
float apply_tone(float t, const ImageTuning& tuning);

// A copy whose brightness, contrast and gamma are at rest: what decides a picture before its
// tone.
ImageTuning without_tone(ImageTuning tuning);

// A copy in which every value that is not a finite number takes its default (0; gamma and
// equalize 1) and is then limited to its range; waterColumn and recordedGain are copied.
OutputTuning clamp_output_tuning(const OutputTuning& tuning);

// The image context of a run or preview from its request's tuning, with the same limits as
// clamp_output_tuning; the recorded levels, the consumer-fishfinder flag and the build
// switches are left at rest for the caller to fill.
ImageTuning capture_image_tuning(const OutputTuning& tuning);

// Whether a channel is a side-scan wing, decided on its first ping that holds samples: by the
// ping's beam side when known (2 or 3), else by the channel's key ("sidescan"), else by a row
// longer than 255 samples.
bool is_sidescan_channel(const SonarLog& log, const SonarPing& first_ping);

// Fixes the recorded black and white display levels from the side-scan samples of the
// recording when the request asks for the recorded gain; clears them otherwise.
void set_recorded_gain_levels(const SonarLog& log, const OutputTuning& request,
                              ImageTuning& tuning);

// The last image context a run or preview published, for diagnostics only: picture code never
// reads it, it always receives its own context.
void publish_image_tuning(const ImageTuning& tuning);
ImageTuning last_published_image_tuning();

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
