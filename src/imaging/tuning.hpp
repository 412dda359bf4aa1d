#pragma once

#include "model/sonar_log.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

// The user's tuning of a run or preview, and the immutable image context that the picture
// code of one run or preview reads. The tuning that changes the pings themselves is
// imaging/ping_tuning.hpp.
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

// is_sidescan_channel for the channel of each ping asked about, each channel decided once, on
// the first of its pings with samples that is asked about.
class SidescanChannels {
  public:
    explicit SidescanChannels(const SonarLog& log) : log_(log) {}

    bool holds(const SonarPing& ping);

  private:
    const SonarLog& log_;
    std::map<std::uint32_t, bool> decided_;
};

// Fixes the recorded black and white display levels from the side-scan samples of the
// recording when the request asks for the recorded gain; clears them otherwise.
void set_recorded_gain_levels(const SonarLog& log, const OutputTuning& request,
                              ImageTuning& tuning);

} // namespace kestrune
