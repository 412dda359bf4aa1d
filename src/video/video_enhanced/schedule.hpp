#pragma once

#include "model/sonar_log.hpp"
#include "video/video_enhanced/config.hpp"
#include "video/video_enhanced/hud.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// Which source row is the newest (bottom) row of each video frame, and the frames of the
// mosaic video cut from an RGB picture.
namespace kestrune {

inline constexpr std::size_t kMaxVideoFrames = 1080;

struct ScrollSchedule {
    std::vector<std::uint64_t> frame_rows; // never decreasing; ends with the last source row
    double rows_per_second = 0.0;
    std::uint32_t fps = 1;
};

// Stamps per second of the channel with the most time stamps; `base` when it cannot be told.
double measured_ping_rate(std::span<const SonarPing* const> pings, double base);

ScrollSchedule plan_scroll_schedule(std::uint64_t row_count, std::span<const SonarPing> pings,
                                    std::uint8_t speed_mode, float readable_rate,
                                    std::uint32_t fps);
ScrollSchedule plan_scroll_schedule(std::uint64_t row_count,
                                    std::span<const SonarPing* const> pings,
                                    std::uint8_t speed_mode, float readable_rate,
                                    std::uint32_t fps);

// The schedule already cut to at most 1080 frames (the entries subsample_frames keeps),
// without holding the whole list; `planned_frames` counts the frames before the cut.
struct CappedSchedule {
    ScrollSchedule schedule;
    std::uint64_t planned_frames = 0;
};

CappedSchedule plan_capped_schedule(std::uint64_t row_count, std::span<const SonarPing> pings,
                                    std::uint8_t speed_mode, float readable_rate,
                                    std::uint32_t fps);
CappedSchedule plan_capped_schedule(std::uint64_t row_count,
                                    std::span<const SonarPing* const> pings,
                                    std::uint8_t speed_mode, float readable_rate,
                                    std::uint32_t fps);

// Exactly 1080 entries spread evenly over the input, first and last kept.
std::vector<std::uint64_t> subsample_frames(std::span<const std::uint64_t> frame_rows);

struct ScrollFrameSource {
    std::vector<std::uint64_t> frame_rows;
    std::uint64_t frame_height = 1;
    std::uint32_t frame_width = 0;
    std::array<std::uint8_t, 3> background = {5, 10, 20};
    std::span<const std::uint8_t> source_rows; // frame_width * 3 bytes a row
    bool hud = false;
    std::span<const SonarPing> pings;
    // Rows of the picture the HUD maps back onto the pings (0: one row per ping).
    std::uint64_t hud_source_rows = 0;
    HudFlags flags;
};

// Throws InvariantViolation for an index beyond the schedule or a row beyond the picture.
ProcessedFrame compose_scroll_frame(const ScrollFrameSource& source, std::size_t frame_index);

} // namespace kestrune
