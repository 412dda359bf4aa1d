/*
 * Turns the options of a run into the VideoConfig of a mosaic or waterfall export, and holds small
 * checks on frames and pings. Both configurations start from the same shared settings and then add
 * their own; fields they leave alone keep the struct's defaults.
 */
#include "video/video_enhanced/config.hpp"

#include "model/invariant.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune {

void check_frame_invariant(const ProcessedFrame& frame) {
    // The sizes are widened first, since a 65536 by 65536 frame would wrap to zero in 32 bits.
    check_invariant(frame.pixels.size() >=
                        std::uint64_t{frame.width} * std::uint64_t{frame.height} * 3,
                    "ProcessedFrame pixels are width*height*3");
}

std::uint8_t parse_video_speed_mode(std::string_view text) {
    if (text == "boat" || text == "survey" || text == "realtime" || text == "real_time") {
        return 1;
    }
    if (text == "gps" || text == "speed" || text == "velocity") {
        return 2;
    }
    // Other words, an empty one included, select the readable mode instead of failing.
    return 0;
}

bool is_deep_water(std::span<const SonarPing> pings) {
    double sum = 0.0;
    std::size_t count = 0;
    for (const SonarPing& ping : pings) {
        // Unusable depths stay out of both sum and count, so 30, 0 and 12 average 21 and count as
        // deep. A mean of exactly 20 does not.
        if (std::isfinite(ping.depth_m) && ping.depth_m > 0.0F) {
            sum += ping.depth_m;
            ++count;
        }
    }
    return count > 0 && sum / static_cast<double>(count) > 20.0;
}

namespace {

VideoConfig common_config(const VideoOptions& options) {
    VideoConfig config;
    config.fps = std::max<std::uint32_t>(options.fps, 1);
    config.frame_height = std::max<std::uint32_t>(options.height, 1);
    config.scientific = options.scientific;
    config.palette = video_palette_kind(options.colormap);
    config.encoder_memory_budget = options.encoder_memory_budget;
    return config;
}

} // namespace

VideoConfig mosaic_video_config(const VideoOptions& options, std::uint32_t picture_height) {
    VideoConfig config = common_config(options);
    // Aims at 45 seconds for the whole picture: 4500 rows scroll at 100 per second. Below 1080
    // rows the rate stays at 24, above 18000 at 400.
    config.readable_rows_per_second =
        std::clamp(static_cast<float>(picture_height) / 45.0F, 24.0F, 400.0F);
    config.overlay_depth = options.overlay_depth;
    config.overlay_speed = options.overlay_speed;
    config.overlay_gps = options.overlay_gps;
    return config;
}

VideoConfig waterfall_video_config(const VideoOptions& options, bool deep_water) {
    VideoConfig config = common_config(options);
    config.speed_mode = options.speed_mode;
    config.median_window = options.curvelet_denoise ? 5 : 3;
    config.tvg_spreading = deep_water ? 30.0F : 15.0F;
    config.tvg_absorption = deep_water ? 0.2F : 0.1F;
    config.default_low_db = deep_water ? -70.0F : -50.0F;
    config.readable_rows_per_second = options.readable_pings_per_sec;
    // Either setting is enough: a water column choice other than `keep` removes it even with the
    // switch off.
    config.remove_water_column =
        options.remove_water_column || options.water_column != WaterColumn::keep;
    return config;
}

} // namespace kestrune
