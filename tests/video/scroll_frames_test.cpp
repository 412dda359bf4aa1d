/*
 * Checks the steps that turn a sonar picture into a scrolling video: the text and band drawn over
 * a frame, the source row each frame shows, the cut to a limited number of frames, and the
 * composing of one frame. A schedule is a list of row numbers that starts at row 0, never steps
 * back and ends at the last row. compose_scroll_frame takes such a list and draws the chosen row
 * at the bottom with earlier rows above it. Pings and pictures are built in memory, so the
 * expected values follow from short sums.
 */
#include "model/invariant.hpp"
#include "video/video_enhanced/hud.hpp"
#include "video/video_enhanced/schedule.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kestrune {
namespace {

// Channel and recorded speed keep their defaults; tests that need them set them afterwards.
SonarPing fix_ping(double lat, double lon, std::uint64_t time_ms, float depth_ft = 0.0F) {
    SonarPing ping;
    ping.latitude = lat;
    ping.longitude = lon;
    ping.time_ms = time_ms;
    ping.depth_ft = depth_ft;
    return ping;
}

TEST(HudText, ItemsInOrderWithTheirForms) {
    // 0.001 degrees north in 0.5 s: 111.32 m / 0.5 s x 1.94384 = 432.8 kt
    const std::vector<SonarPing> pings = {fix_ping(-33.12445, 151.12345, 1000, 12.4F),
                                          fix_ping(-33.12345, 151.12345, 1500, 12.4F)};
    EXPECT_EQ(hud_text(pings, 1, true, true, true), "12ft  432.8kt  -33.12345,151.12345");
    // The first ping has no earlier fix to measure from, so its speed reads 0.0.
    EXPECT_EQ(hud_text(pings, 0, false, true, false), "0.0kt");
    const std::vector<SonarPing> same_time = {fix_ping(1, 1, 1000), fix_ping(1.1, 1, 1000)};
    // Two fixes with the same time would divide by zero; the speed reads 0.0 however far apart
    // they are.
    EXPECT_EQ(hud_text(same_time, 1, false, true, false), "0.0kt");
    const std::vector<SonarPing> no_fix = {SonarPing{}};
    EXPECT_EQ(hud_text(no_fix, 0, false, false, true), "0.00000,0.00000");
}

// Where the pings carry the speed over ground, the display shows it, as the survey report
// does; fix to fix, GPS wander reads as knots of speed.
TEST(HudText, RecordedSpeedWhereThePingsCarryIt) {
    std::vector<SonarPing> pings = {fix_ping(-33.12445, 151.12345, 1000),
                                    fix_ping(-33.12345, 151.12345, 1500),
                                    fix_ping(-33.12245, 151.12345, 2000)};
    pings[0].speed_ms = pings[1].speed_ms = 2.0F; // 3.9 kt
    // The last argument asks for the recorded speed: 2.0 m/s x 1.94384 = 3.89, shown as 3.9. With
    // it false, the same ping falls back to the distance between fixes.
    EXPECT_EQ(hud_text(pings, 1, false, true, false, true), "3.9kt");
    EXPECT_EQ(hud_text(pings, 1, false, true, false, false), "432.8kt");
    EXPECT_EQ(hud_text(pings, 2, false, true, false, true), "432.8kt"); // this one has none

    struct Case {
        const char* what;
        std::optional<float> speed; // of every ping
        bool recorded;
    };
    for (const Case& c : {Case{"every ping", 2.0F, true}, Case{"none", std::nullopt, false},
                          Case{"zeros, as a recorder without a speed leaves", 0.0F, false}}) {
        for (SonarPing& ping : pings) {
            // Overwrites the speed of all three pings, so nothing set above or by the previous
            // case remains.
            ping.speed_ms = c.speed;
        }
        EXPECT_EQ(hud_reads_recorded_speed(pings), c.recorded) << c.what;
    }
}

// The third argument is the picture height. At 0 the row number serves as the ping index, held to
// the last ping; otherwise the index is row x pings / height, so row 99 of 100 over 1000 pings
// gives 990.
TEST(HudPingIndex, MapsRowsBackOntoThePings) {
    EXPECT_EQ(hud_ping_index(10, 3, 0), 3U);
    EXPECT_EQ(hud_ping_index(10, 50, 0), 9U);       // beyond the last ping: the last one
    EXPECT_EQ(hud_ping_index(1000, 50, 100), 500U); // a picture of 100 rows over 1000 pings
    EXPECT_EQ(hud_ping_index(1000, 99, 100), 990U);
}

std::vector<std::uint8_t> grey_frame(std::uint32_t w, std::uint32_t h) {
    return std::vector<std::uint8_t>(std::size_t{w} * h * 3, 100);
}

TEST(BuildHudOverlay, DarkensTheBandAndDrawsCutText) {
    const std::vector<SonarPing> pings = {fix_ping(-33.5, 151.25, 1000)};
    // 25 rows: no band even with every flag
    auto low = grey_frame(100, 25);
    build_hud_overlay(low, 100, 25, pings, 0, 0, {true, true, true});
    EXPECT_EQ(low, grey_frame(100, 25));

    const std::uint32_t w = 100;
    const std::uint32_t h = 40;
    auto frame = grey_frame(w, h);
    // Only the position is switched on, so the text starts with the minus sign of the latitude.
    build_hud_overlay(frame, w, h, pings, 0, 0, {false, false, true});
    auto px = [&](std::size_t x, std::size_t y) {
        const std::size_t at = (y * w + x) * 3;
        return std::array<int, 3>{frame[at], frame[at + 1], frame[at + 2]};
    };
    EXPECT_EQ(px(0, h - 23), (std::array<int, 3>{100, 100, 100})); // above the band
    // The band covers the bottom 22 rows, so in a frame of 40 it starts at row 18.
    EXPECT_EQ(px(0, h - 22), (std::array<int, 3>{35, 35, 55}));
    // "-" is row 4 of the first cell: pixels (8..17, top + 6)
    const std::size_t top = h - 18;
    // Each dot of a glyph is drawn as 2 x 2 pixels: five dots fill x = 8 to 17, and the fourth dot
    // row fills top + 6 and top + 7. The minus sign leaves the top dot row empty, so the band
    // shows there.
    EXPECT_EQ(px(8, top + 6), (std::array<int, 3>{240, 248, 255}));
    EXPECT_EQ(px(17, top + 7), (std::array<int, 3>{240, 248, 255}));
    EXPECT_EQ(px(8, top), (std::array<int, 3>{35, 35, 55}));
    // 7 cells fit in 100 pixels (x = 8 .. 80); the eighth cell (x = 92) stays dark
    bool painted_after = false;
    // Cells are 12 pixels apart and a glyph is 10 wide, so an eighth would run from 92 to 101,
    // past the last column at 99. The 14 rows are seven dot rows of two pixels.
    for (std::size_t x = 92; x < w; ++x) {
        for (std::size_t y = top; y < top + 14; ++y) {
            painted_after |= px(x, y)[0] == 240;
        }
    }
    EXPECT_FALSE(painted_after);
    bool painted_seventh = false;
    for (std::size_t x = 80; x < 92; ++x) {
        for (std::size_t y = top; y < top + 14; ++y) {
            painted_seventh |= px(x, y)[0] == 240;
        }
    }
    EXPECT_TRUE(painted_seventh); // "-33.500": the seventh character is "0"
}

TEST(PlanScrollSchedule, FixedRateSteps) {
    const ScrollSchedule schedule =
        plan_scroll_schedule(101, std::span<const SonarPing>(), 0, 2.0F, 24);
    // At 2 rows a second and 24 frames a second each frame moves 1/12 row; 100 steps between 101
    // rows take 1200 frames, plus the first one.
    ASSERT_EQ(schedule.frame_rows.size(), 1201U);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(schedule.frame_rows[i], 0U);
    }
    EXPECT_EQ(schedule.frame_rows[12], 1U);
    EXPECT_EQ(schedule.frame_rows.back(), 100U);
    EXPECT_NE(schedule.frame_rows[1199], 100U); // the last row shows once
    std::map<std::uint64_t, int> shown;
    for (std::uint64_t row : schedule.frame_rows) {
        ++shown[row];
    }
    // Each row in between should show for 12 frames; one either way allows for rounding of the
    // fractional steps. Row 100 is left out because it shows once.
    for (std::uint64_t row = 1; row < 100; ++row) {
        EXPECT_GE(shown[row], 11);
        EXPECT_LE(shown[row], 13);
    }
    EXPECT_TRUE(std::is_sorted(schedule.frame_rows.begin(), schedule.frame_rows.end()));
}

TEST(PlanScrollSchedule, RatesAndFrameRatesAreClamped) {
    struct Case {
        std::uint8_t mode;
        float rate;
        std::uint32_t fps;
        double rows_per_second;
        std::uint32_t used_fps;
    };
    // The fixed rate is held to 0.25 to 30 rows a second and the frame rate to 1 to 60. In mode 1
    // a single ping gives no interval to measure, so the base rate is used and then limited. Mode
    // 2 turns 0.1 into 0.5, and the unknown mode 7 keeps the rate it was given.
    const Case cases[] = {{0, 100.0F, 24, 30.0, 24}, {0, 0.0F, 0, 0.25, 1},
                          {0, -3.0F, 120, 0.25, 60}, {1, 100.0F, 24, 30.0, 24},
                          {2, 0.1F, 24, 0.5, 24},    {7, 10.0F, 24, 10.0, 24}};
    const std::vector<SonarPing> one = {fix_ping(1, 1, 0)};
    for (const Case& c : cases) {
        const ScrollSchedule s = plan_scroll_schedule(10, one, c.mode, c.rate, c.fps);
        EXPECT_DOUBLE_EQ(s.rows_per_second, c.rows_per_second) << int(c.mode) << " " << c.rate;
        EXPECT_EQ(s.fps, c.used_fps);
    }
    EXPECT_TRUE(
        plan_scroll_schedule(0, std::span<const SonarPing>(), 0, 2.0F, 24).frame_rows.empty());
    // One row needs no scrolling, so it gives a single frame, while zero rows give none.
    EXPECT_EQ(plan_scroll_schedule(1, std::span<const SonarPing>(), 0, 2.0F, 24).frame_rows,
              std::vector<std::uint64_t>{0});
}

TEST(PlanScrollSchedule, RecordedAndBoatSpeedRates) {
    // 10 stamps a second on channel 1; channel 2 has fewer stamps
    std::vector<SonarPing> pings;
    for (std::uint64_t i = 0; i < 11; ++i) {
        SonarPing p = fix_ping(0, 0, 1000 + 100 * i);
        p.channel_id = 1;
        pings.push_back(p);
    }
    // Eleven stamps from 1000 to 2000 ms make ten intervals in one second, and the base rate of
    // 2.0 is ignored.
    EXPECT_DOUBLE_EQ(plan_scroll_schedule(5, pings, 1, 2.0F, 24).rows_per_second, 10.0);
    // all stamps 0: the base rate
    std::vector<SonarPing> unstamped(5);
    EXPECT_DOUBLE_EQ(plan_scroll_schedule(5, unstamped, 1, 2.0F, 24).rows_per_second, 2.0);
    // boat speed without fixes: speed 0, steps of 0.35 x base / fps
    const ScrollSchedule slow = plan_scroll_schedule(3, pings, 2, 2.4F, 24);
    // Starts from the float 2.4F so that its rounding matches the argument passed above. The step
    // is about 0.035 row, so two rows take 2 / 0.035 = 57.1, rounded up to 58 steps, or 59 frames.
    const double step = 0.35 * static_cast<double>(2.4F) / 24.0;
    const auto expected_frames = static_cast<std::size_t>(std::ceil(2.0 / step)) + 1;
    // One frame of slack covers rounding in the summed steps, but the last frame must still land
    // on row 2.
    EXPECT_NEAR(static_cast<double>(slow.frame_rows.size()), static_cast<double>(expected_frames),
                1.0);
    EXPECT_EQ(slow.frame_rows.back(), 2U);
}

TEST(SubsampleFrames, KeepsExactly1080WithBothEnds) {
    std::vector<std::uint64_t> rows(5000);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = i / 3;
    }
    const auto kept = subsample_frames(rows);
    ASSERT_EQ(kept.size(), 1080U);
    EXPECT_EQ(kept.front(), rows.front());
    EXPECT_EQ(kept.back(), rows.back());
    // Picks are spread evenly over indexes 0 to 4999 in 1079 steps: 4999 / 1079 is 4 in whole
    // numbers, and rows[4] is 1.
    EXPECT_EQ(kept[1], rows[4999 / 1079]);
}

// The capped plan must choose the same rows as building the full list and thinning it afterwards,
// so a change to the stepping or the picking in one has to be matched in the other.
TEST(PlanCappedSchedule, SameFramesAsTheFullListCut) {
    std::vector<SonarPing> pings;
    for (std::uint64_t i = 0; i < 400; ++i) {
        // speeds varying between about 1 and 7 knots
        pings.push_back(
            fix_ping(45.0 + 1e-5 * static_cast<double>(i * i % 37), -63.0, 1000 + 250 * i));
    }
    struct Case {
        std::uint64_t rows;
        std::uint8_t mode;
        float rate;
    };
    // The cases cover both sides of the limit: 400 rows at 0.25 a second and 60 frames a second
    // need about 399 x 240 + 1 = 95761 frames, while one row needs one frame and zero rows need
    // none.
    const Case cases[] = {
        {400, 0, 0.25F}, {400, 2, 1.0F}, {40, 0, 2.0F}, {1, 0, 2.0F}, {0, 1, 2.0F}};
    for (const Case& c : cases) {
        const ScrollSchedule full = plan_scroll_schedule(c.rows, pings, c.mode, c.rate, 60);
        const CappedSchedule capped = plan_capped_schedule(c.rows, pings, c.mode, c.rate, 60);
        // planned_frames reports the length before the cut, not the number of frames kept.
        EXPECT_EQ(capped.planned_frames, full.frame_rows.size());
        const std::vector<std::uint64_t> expected = full.frame_rows.size() > kMaxVideoFrames
                                                        ? subsample_frames(full.frame_rows)
                                                        : full.frame_rows;
        EXPECT_EQ(capped.schedule.frame_rows, expected) << c.rows << " rows, mode " << int(c.mode);
        EXPECT_EQ(capped.schedule.rows_per_second, full.rows_per_second);
    }
}

TEST(ComposeScrollFrame, NewestRowAtTheBottomOverBackground) {
    // 4 source rows of 2 pixels; row r has every byte = 10 * (r + 1)
    std::vector<std::uint8_t> picture;
    for (int r = 0; r < 4; ++r) {
        picture.insert(picture.end(), 6, static_cast<std::uint8_t>(10 * (r + 1)));
    }
    ScrollFrameSource source;
    // Each entry is the newest source row of that frame, drawn on its bottom line.
    source.frame_rows = {0, 2, 3};
    source.frame_height = 3;
    source.frame_width = 2;
    source.source_rows = picture;
    const ProcessedFrame first = compose_scroll_frame(source, 0);
    EXPECT_EQ(first.height, 3U);
    std::vector<std::uint8_t> expected;
    // Frame 0 has only row 0 to show, so the two lines above it, four pixels in all, take the
    // background colour.
    for (int i = 0; i < 4; ++i) {
        expected.insert(expected.end(), {5, 10, 20});
    }
    expected.insert(expected.end(), 6, 10);
    EXPECT_EQ(first.pixels, expected);
    const ProcessedFrame last = compose_scroll_frame(source, 2);
    // The last frame ends at row 3 and is three lines high, so it runs from row 1 (20) at the top
    // to row 3 (40) at the bottom.
    EXPECT_EQ(last.pixels[0], 20); // rows 1..3
    EXPECT_EQ(last.pixels.back(), 40);
    // Index 3 is past the three scheduled frames. Below, the index is valid but row 4 is past the
    // four source rows; both throw instead of reading out of bounds.
    EXPECT_THROW(compose_scroll_frame(source, 3), InvariantViolation);
    source.frame_rows = {4};
    EXPECT_THROW(compose_scroll_frame(source, 0), InvariantViolation);
}

} // namespace
} // namespace kestrune
