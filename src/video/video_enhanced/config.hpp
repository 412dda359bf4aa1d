#pragma once

#include "channels/channel_alignment.hpp"
#include "imaging/tuning.hpp"
#include "model/sonar_log.hpp"
#include "video/video_enhanced/palette.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the video export reads of a run's options, the settings record every stage of one
// export reads, and the RGB frame the frame builders hand to the encoders.
namespace kestrune {

struct VideoOptions {
    std::uint32_t fps = 24;
    std::uint32_t height = 1080;
    bool overlay_depth = false;
    bool overlay_speed = false;
    bool overlay_gps = false;
    bool scientific = false;
    std::string colormap = "amber";
    std::string speed_mode = "readable";
    float readable_pings_per_sec = 2.0F;
    bool curvelet_denoise = false;
    bool remove_water_column = false;
    WaterColumn water_column = WaterColumn::keep; // the tuning's choice, ahead of the switch
    std::string nadir_mode = "stitch";
    std::vector<ChannelAlignment> channel_alignments;
    // Bytes the AV1 encoders may hold at once; 0: no bound. The file does not depend on it.
    std::uint64_t encoder_memory_budget = 0;

    friend bool operator==(const VideoOptions&, const VideoOptions&) = default;
};

struct VideoConfig {
    std::string speed_mode = "readable";
    std::uint64_t tvg_start_sample = 5;
    std::uint64_t median_window = 5;
    std::uint64_t tile_size = 16;
    std::uint64_t gap_length = 10;
    float tvg_spreading = 20.0F;
    float tvg_absorption = 0.15F;
    float sound_speed = 1500.0F;
    float sample_rate = 0.0F; // 0: the gain works in sample indices
    float default_low_db = -60.0F;
    float default_high_db = 0.0F;
    float low_percentile = 0.1F;
    float high_percentile = 99.9F;
    float bilateral_spatial_sigma = 3.0F;
    float bilateral_range_sigma = 0.2F;
    float clip_limit = 2.0F;
    std::uint32_t fps = 24;
    std::uint32_t frame_height = 1080;
    float readable_rows_per_second = 24.0F;
    bool tvg = true;
    bool log_levels = true;
    bool auto_levels = true;
    bool median = true;
    bool bilateral = true;
    bool global_equalize = true;
    bool tile_equalize = true;
    bool gap_interpolation = true;
    bool spare = false;
    bool scientific = false;
    bool remove_water_column = false;
    bool overlay_depth = false;
    bool overlay_speed = false;
    bool overlay_gps = false;
    VideoPalette palette = VideoPalette::amber;
    std::uint64_t encoder_memory_budget = 0; // see VideoOptions

    friend bool operator==(const VideoConfig&, const VideoConfig&) = default;
};

// One RGB frame, rows top to bottom.
struct ProcessedFrame {
    std::vector<std::uint8_t> pixels; // width * height * 3
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const ProcessedFrame&, const ProcessedFrame&) = default;
};

// Throws InvariantViolation when the pixels are fewer than width * height * 3.
void check_frame_invariant(const ProcessedFrame& frame);

// 0 readable, 1 recorded rate, 2 boat-speed rate; exact, case-sensitive words.
std::uint8_t parse_video_speed_mode(std::string_view text);

// Mean of the finite positive depths above 20 m; false without such a ping.
bool is_deep_water(std::span<const SonarPing> pings);

VideoConfig mosaic_video_config(const VideoOptions& options, std::uint32_t picture_height);
VideoConfig waterfall_video_config(const VideoOptions& options, bool deep_water);

} // namespace kestrune
