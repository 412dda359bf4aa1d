/*
 * Turns a picture's row count and its pings into a list of newest rows, one a video frame, and
 * draws single frames from such a list. Both planners take clamped rates from schedule_rates and
 * send a visitor through walk_schedule, which alone decides the rows, so the full and the capped
 * plan follow one sequence. The planners differ only in what they do with a visited row: store it,
 * count it or keep an even spread. compose_scroll_frame looks up one entry, copies the rows ending
 * there to the bottom of a frame and draws the HUD on top.
 */
#include "video/video_enhanced/schedule.hpp"

#include "model/invariant.hpp"
#include "model/saturating_cast.hpp"

#include <algorithm>
#include <cstring>
#include <map>

namespace kestrune {

// n stamps span n - 1 intervals, so stamps at 1000, 1250 and 1500 ms give 2 / 0.5 s = 4 a second.
// They are grouped by channel because channels that ping together would otherwise count the same
// moment more than once.
double measured_ping_rate(std::span<const SonarPing* const> pings, double base) {
    if (pings.size() < 2) {
        return base;
    }
    std::map<std::uint32_t, std::vector<std::uint64_t>> stamps;
    for (const SonarPing* ping : pings) {
        // Zero counts as no stamp; letting it in would stretch the span back to zero and pull the
        // rate towards nothing.
        if (ping->time_ms != 0) {
            stamps[ping->channel_id].push_back(ping->time_ms);
        }
    }
    const std::vector<std::uint64_t>* chosen = nullptr;
    for (const auto& [channel, list] : stamps) {
        // Strictly greater, over a map in id order: among equals the lowest channel id stays.
        if (chosen == nullptr || list.size() > chosen->size()) {
            chosen = &list;
        }
    }
    if (chosen == nullptr || chosen->size() < 2) {
        return base;
    }
    // The extremes and not the ends, so the stamps need not be in time order. Equal extremes would
    // divide by zero below.
    const auto [first, last] = std::minmax_element(chosen->begin(), chosen->end());
    if (*first == *last) {
        return base;
    }
    return static_cast<double>(chosen->size() - 1) / (static_cast<double>(*last - *first) / 1000.0);
}

namespace {

// The pointers hold only as long as the caller's pings do; the planners use them within the call
// and return row numbers alone.
std::vector<const SonarPing*> ping_refs(std::span<const SonarPing> pings) {
    std::vector<const SonarPing*> refs;
    refs.reserve(pings.size());
    for (const SonarPing& ping : pings) {
        refs.push_back(&ping);
    }
    return refs;
}

struct ScheduleRates {
    double rows_per_second = 0.0;
    std::uint32_t fps = 1;
    double base = 0.25;
    bool follow_speed = false;
};

// Mode 0 scrolls at the readable rate, mode 1 at the measured ping rate and any other value by
// boat speed. Once follow_speed is set, rows_per_second is still reported but the step comes from
// base.
ScheduleRates schedule_rates(std::span<const SonarPing* const> pings, std::uint8_t speed_mode,
                             float readable_rate, std::uint32_t fps) {
    ScheduleRates rates;
    // At least 1, since the walk divides by it.
    rates.fps = std::clamp<std::uint32_t>(fps, 1, 60);
    // NaN rates fall to the lower bound
    const float base_f =
        std::isnan(readable_rate) ? 0.25F : std::clamp(readable_rate, 0.25F, 30.0F);
    rates.base = static_cast<double>(base_f);
    const double measured = measured_ping_rate(pings, rates.base);
    if (speed_mode == 0) {
        rates.rows_per_second = rates.base;
    } else if (speed_mode == 1) {
        rates.rows_per_second = std::clamp(measured, 0.25, 60.0);
    } else {
        rates.rows_per_second = std::clamp(measured, 0.5, 30.0);
        // A speed needs a pair of pings. Without one the walk keeps its fixed step, which also
        // keeps its pings.size() - 1 from wrapping.
        rates.follow_speed = pings.size() >= 2;
    }
    return rates;
}

// Calls visit(row) for every frame of the schedule in order; the last row comes last.
template <class Visit>
void walk_schedule(std::uint64_t row_count, std::span<const SonarPing* const> pings,
                   const ScheduleRates& rates, Visit&& visit) {
    if (row_count == 0) {
        return;
    }
    const std::uint64_t last = row_count - 1;
    const auto f = static_cast<double>(rates.fps);
    // The fixed step is a single-precision quotient, summed in double.
    const auto fixed_step = static_cast<double>(static_cast<float>(rates.rows_per_second) /
                                                static_cast<float>(rates.fps));
    // The position in rows, its fraction carried from frame to frame. At 15 rows a second and 30
    // fps the step is 0.5, so four rows give 0, 0, 1, 1, 2, 2 and then 3.
    double s = 0.0;
    while (true) {
        const auto r = saturating_cast<std::uint64_t>(std::max(s, 0.0));
        if (r >= last) {
            break;
        }
        visit(r);
        if (!rates.follow_speed) {
            s += fixed_step;
            continue;
        }
        // Row numbers index the pings directly; rows past the last ping reuse the final pair.
        const auto i = static_cast<std::size_t>(std::min<std::uint64_t>(r, pings.size() - 1));
        const double v = r == 0 || i == 0
                             ? 0.0
                             : static_cast<double>(boat_speed_between(*pings[i - 1], *pings[i]));
        // A speed of 3 gives the base rate: with base 6 at 30 fps, 0.2 row a frame. The lower
        // limit lets the walk end when the boat stands still, as a zero step would repeat the same
        // row for ever.
        s += std::clamp(v / 3.0, 0.35, 2.5) * rates.base / f;
    }
    // Every earlier entry lies below the last row, so the last row always ends the list.
    visit(last);
}

} // namespace

ScrollSchedule plan_scroll_schedule(std::uint64_t row_count, std::span<const SonarPing> pings,
                                    std::uint8_t speed_mode, float readable_rate,
                                    std::uint32_t fps) {
    return plan_scroll_schedule(row_count, ping_refs(pings), speed_mode, readable_rate, fps);
}

ScrollSchedule plan_scroll_schedule(std::uint64_t row_count,
                                    std::span<const SonarPing* const> pings,
                                    std::uint8_t speed_mode, float readable_rate,
                                    std::uint32_t fps) {
    const ScheduleRates rates = schedule_rates(pings, speed_mode, readable_rate, fps);
    ScrollSchedule schedule;
    schedule.rows_per_second = rates.rows_per_second;
    schedule.fps = rates.fps;
    walk_schedule(row_count, pings, rates,
                  [&](std::uint64_t row) { schedule.frame_rows.push_back(row); });
    return schedule;
}

CappedSchedule plan_capped_schedule(std::uint64_t row_count, std::span<const SonarPing> pings,
                                    std::uint8_t speed_mode, float readable_rate,
                                    std::uint32_t fps) {
    return plan_capped_schedule(row_count, ping_refs(pings), speed_mode, readable_rate, fps);
}

CappedSchedule plan_capped_schedule(std::uint64_t row_count,
                                    std::span<const SonarPing* const> pings,
                                    std::uint8_t speed_mode, float readable_rate,
                                    std::uint32_t fps) {
    const ScheduleRates rates = schedule_rates(pings, speed_mode, readable_rate, fps);
    CappedSchedule capped;
    capped.schedule.rows_per_second = rates.rows_per_second;
    capped.schedule.fps = rates.fps;
    // The spread below needs the final count before it can pick. Both walks get the same
    // arguments, and the picks rely on them visiting the same rows.
    walk_schedule(row_count, pings, rates, [&](std::uint64_t) { ++capped.planned_frames; });
    std::vector<std::uint64_t>& rows = capped.schedule.frame_rows;
    const std::uint64_t n = capped.planned_frames;
    if (n <= kMaxVideoFrames) {
        rows.reserve(static_cast<std::size_t>(n));
        walk_schedule(row_count, pings, rates, [&](std::uint64_t row) { rows.push_back(row); });
        return capped;
    }
    // The same entries subsample_frames keeps, picked on a second walk.
    rows.reserve(kMaxVideoFrames);
    std::uint64_t index = 0;
    walk_schedule(row_count, pings, rates, [&](std::uint64_t row) {
        // Entry k is kept from position k * (n - 1) / 1079, rounded down: for n = 2159 that is 0,
        // 2, 4 and so on to 2158, the last one. As n exceeds 1080 here, these positions rise by at
        // least one each time, so index cannot run past the next target.
        while (rows.size() < kMaxVideoFrames &&
               rows.size() * (n - 1) / (kMaxVideoFrames - 1) == index) {
            rows.push_back(row);
        }
        ++index;
    });
    return capped;
}

// A list shorter than 1080 is stretched by repeats: of three entries the first comes 540 times,
// the second 539 times and the last once.
std::vector<std::uint64_t> subsample_frames(std::span<const std::uint64_t> frame_rows) {
    std::vector<std::uint64_t> out;
    if (frame_rows.empty()) {
        return out;
    }
    const std::uint64_t n = frame_rows.size();
    out.reserve(kMaxVideoFrames);
    for (std::uint64_t k = 0; k < kMaxVideoFrames; ++k) {
        out.push_back(frame_rows[static_cast<std::size_t>(k * (n - 1) / (kMaxVideoFrames - 1))]);
    }
    return out;
}

ProcessedFrame compose_scroll_frame(const ScrollFrameSource& source, std::size_t frame_index) {
    const std::uint64_t e = checked_at(source.frame_rows, frame_index);
    const std::size_t row_bytes = std::size_t{source.frame_width} * 3;
    const std::uint64_t source_row_count =
        row_bytes == 0 ? 0 : source.source_rows.size() / row_bytes;
    // Only whole rows count towards the picture. A zero width leaves nothing to copy, so the row
    // is not checked then.
    check_invariant(row_bytes == 0 || e < source_row_count, "scroll frame row beyond the picture");
    const std::uint64_t h = std::max<std::uint64_t>(source.frame_height, 1);
    ProcessedFrame frame;
    frame.width = source.frame_width;
    frame.height = static_cast<std::uint32_t>(h);
    frame.pixels.resize(row_bytes * h);
    for (std::size_t at = 0; at < frame.pixels.size(); at += 3) {
        std::memcpy(frame.pixels.data() + at, source.background.data(), 3);
    }
    // The window ends at row e. With h = 4, e = 9 shows rows 6 to 9, while e = 1 shows rows 0 and
    // 1 below two background rows. The comparison guards the unsigned subtraction from wrapping.
    const std::uint64_t first = e + 1 > h ? e + 1 - h : 0;
    const std::uint64_t shown = e + 1 - first;
    if (row_bytes > 0) {
        std::memcpy(frame.pixels.data() + (h - shown) * row_bytes,
                    source.source_rows.data() + first * row_bytes, shown * row_bytes);
    }
    // Drawn last, as the row copy would overwrite it.
    if (source.hud) {
        build_hud_overlay(frame.pixels, frame.width, frame.height, source.pings, e,
                          source.hud_source_rows, source.flags);
    }
    return frame;
}

} // namespace kestrune
