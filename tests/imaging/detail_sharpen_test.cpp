/*
 * Checks a sharpening filter that pushes each sample away from the mean of the window around it.
 * Spikes on flat rows reveal the window radius, hand-computed numbers fix single results and the
 * limits, and a directly summed window then serves as reference for whole rows. The last test
 * builds on the row filter and asks that the ping version gives the same result for a list of ping
 * pointers.
 */
#include "fixtures/ping_helpers.hpp"
#include "imaging/detail_sharpen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace kestrune {
namespace {

TEST(DetailSharpenRow, WindowRadiusGrowsWithTheRow) {
    // A spike on a flat row: the radius shows in how far the spike darkens its neighbours.
    struct Case {
        std::size_t length;
        std::size_t radius;
    };
    for (const Case c : {Case{639, 4}, Case{800, 5}, Case{16, 4}}) {
        std::vector<std::uint16_t> row(c.length, 100);
        const std::size_t spike = c.length / 2;
        // At length 639 the neighbour 4 samples away has a window mean of (8 * 100 + 1000) / 9 =
        // 200 and drops to 0, while the one 5 away has a flat window and keeps 100.
        row[spike] = 1000;
        detail_sharpen_row(row, 1.0F);
        EXPECT_LT(row[spike + c.radius], 100) << c.length;
        EXPECT_EQ(row[spike + c.radius + 1], 100) << c.length;
        EXPECT_GT(row[spike], 1000) << c.length;
    }
}

TEST(DetailSharpenRow, ExactValuesAndLimits) {
    // Strength 1: 2x - mean of the 9-sample window, the means from the unchanged row.
    std::vector<std::uint16_t> row(639, 100);
    row[300] = 1000;
    detail_sharpen_row(row, 1.0F);
    EXPECT_EQ(row[300], 1800); // mean 200
    EXPECT_EQ(row[296], 0);    // 100 - 100, exactly at the limit
    // Reading means from already sharpened samples would fail here: with 296 to 298 at 0 the mean
    // would be 166.7 and the result 33.
    EXPECT_EQ(row[299], 0);

    std::vector<std::uint16_t> bright(639, 60000);
    bright[10] = 65535;
    detail_sharpen_row(bright, 2.0F);
    // Without the limit this would be 65535 + 2 * (65535 - 60615) = 75375, which does not fit 16
    // bits.
    EXPECT_EQ(bright[10], 65535) << "limited to 65535";
    EXPECT_EQ(bright[9], 58770) << "60000 + 2 * (60000 - 60615)";

    std::vector<std::uint16_t> short_row(15, 7);
    short_row[3] = 900;
    const auto before = short_row;
    detail_sharpen_row(short_row, 2.0F);
    EXPECT_EQ(short_row, before) << "fewer than 16 samples stay unchanged";

    std::vector<std::uint16_t> flat(2000, 4321);
    detail_sharpen_row(flat, 2.0F);
    EXPECT_EQ(flat, std::vector<std::uint16_t>(2000, 4321));
}

// Every sample, the row's ends included, against the window summed directly: the window is
// cut to the row within the radius of either end, and halves round up.
TEST(DetailSharpenRow, EverySampleAgainstItsWindow) {
    for (const std::size_t length : {16UL, 17UL, 640UL, 1999UL}) {
        std::vector<std::uint16_t> row(length);
        for (std::size_t k = 0; k < length; ++k) {
            // A straight ramp would not do, because its inner samples equal their window mean
            // whatever the radius is.
            row[k] = static_cast<std::uint16_t>((k * 7919 + k * k * 13) % 4001);
        }
        const std::size_t r = std::max<std::size_t>(4, length / 160);
        for (const float strength : {0.5F, 2.0F}) {
            std::vector<std::uint16_t> sharpened = row;
            detail_sharpen_row(sharpened, strength);
            for (std::size_t j = 0; j < length; ++j) {
                const std::size_t lo = j < r ? 0 : j - r;
                const std::size_t hi = std::min(length, j + r + 1);
                std::uint64_t sum = 0;
                for (std::size_t k = lo; k < hi; ++k) {
                    sum += row[k];
                }
                // The divisor is the clipped sample count: at j = 0 with r = 4 it is 5, not 9. The
                // sums stay below 2^24, so they convert to float exactly.
                const float mean = static_cast<float>(sum) / static_cast<float>(hi - lo);
                const float x = row[j];
                const float value = std::round(x + strength * (x - mean));
                const auto expected = static_cast<std::uint16_t>(std::clamp(value, 0.0F, 65535.0F));
                ASSERT_EQ(sharpened[j], expected) << length << " " << strength << " at " << j;
            }
        }
    }
}

TEST(SharpenPingDetail, SharpensEveryGivenPingAlike) {
    std::vector<SonarPing> pings;
    for (int i = 0; i < 50; ++i) {
        std::vector<std::uint16_t> samples(700);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            samples[k] = static_cast<std::uint16_t>((k * 37 + i * 11) % 900);
        }
        pings.push_back(test::ping_with(std::move(samples)));
    }
    std::vector<SonarPing> expected = pings;
    for (SonarPing& ping : expected) {
        detail_sharpen_row(ping.samples, 1.5F);
    }
    // The pointers are taken once the vector is full, since a later push_back could move the
    // pings.
    std::vector<SonarPing*> targets;
    for (SonarPing& ping : pings) {
        targets.push_back(&ping);
    }
    sharpen_ping_detail(targets, 1.5F);
    EXPECT_EQ(pings, expected);
}

} // namespace
} // namespace kestrune
