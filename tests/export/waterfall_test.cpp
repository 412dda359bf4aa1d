#include "export/waterfall.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/ping_helpers.hpp"
#include "imaging/range_norm.hpp"
#include "readers/lowrance_parser.hpp"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace kestrune {
namespace {

const ImageTuning kNeutral{};

TEST(RenderWaterfallImage, NoPingsGiveOneBlackPixel) {
    EXPECT_EQ(render_waterfall_image({}, 4096, 8192, kNeutral), (GrayPicture{1, 1, {0}}));
}

TEST(RenderWaterfallImage, OneRowPerPingUpToTheRowLimit) {
    // Ping i is bright only in ping `bright`; every other ping is dark. Levels are then
    // (dark, dark) with span 1, so a row is all 255 exactly when it shows the bright ping.
    struct Case {
        std::size_t pings;
        std::uint32_t row_limit;
        std::size_t bright;
        std::uint32_t rows;
        std::uint32_t bright_row;
    };
    const Case cases[] = {
        {10, 8192, 7, 10, 7},
        {20000, 8192, 19997, 8192, 8191}, // row 8191 shows ping floor(8191 * 20000 / 8192)
        {20000, 8192, 19996, 8192, 8190}, // and row 8190 ping 19995... not 19996
    };
    for (const Case& c : cases) {
        std::vector<SonarPing> pings(c.pings, test::constant_ping(16, 10));
        pings[c.bright] = test::constant_ping(16, 60000);
        const GrayPicture picture =
            render_waterfall_image(test::refs(pings), 4096, c.row_limit, kNeutral);
        ASSERT_EQ(picture.width, 16U);
        ASSERT_EQ(picture.height, c.rows);
        std::vector<std::uint32_t> bright_rows;
        for (std::uint32_t r = 0; r < picture.height; ++r) {
            const auto* row = picture.pixels.data() + std::size_t{r} * picture.width;
            if (std::all_of(row, row + picture.width, [](std::uint8_t v) { return v == 255; })) {
                bright_rows.push_back(r);
            } else {
                ASSERT_TRUE(
                    std::all_of(row, row + picture.width, [](std::uint8_t v) { return v == 0; }));
            }
        }
        if (c.bright == 19996) {
            EXPECT_TRUE(bright_rows.empty()) << "ping 19996 is skipped by the row sampling";
        } else {
            EXPECT_EQ(bright_rows, std::vector<std::uint32_t>{c.bright_row});
        }
    }
}

// A down-looking recording whose range changes mid-way: once the pings carry their ranges
// and the run has normalised them, the bottom lies in one column of the waterfall before and
// after the change, where the range is a scale and not a sample count.
TEST(RenderWaterfallImage, ARangeChangeKeepsOneRangeScale) {
    const fixtures::LowranceRangeChange change;
    const SonarLog log = read_lowrance(fixtures::lowrance_range_change_file(change));
    const std::optional<RangeNormalised> normalised = normalise_ranges(log);
    ASSERT_TRUE(normalised) << "the down-looking pings carry no range";
    std::vector<const SonarPing*> downscan;
    for (const SonarPing& ping : normalised->log.pings) {
        if (ping.channel_id == 2) {
            downscan.push_back(&ping);
        }
    }
    ASSERT_EQ(downscan.size(), change.before + change.after);
    const GrayPicture picture = render_waterfall_image(downscan, 4096, 8192, kNeutral);
    ASSERT_EQ(picture.height, downscan.size());
    const double longest_m = change.first_range_ft * 0.3048;
    const double expected = change.bottom_ft * 0.3048 / longest_m * picture.width;
    for (std::uint32_t row = 0; row < picture.height; ++row) {
        const auto begin = picture.pixels.begin() + std::ptrdiff_t{row} * picture.width;
        // The near-range columns carry the gain profile's lift: the bottom lies past them.
        constexpr std::ptrdiff_t kNearColumns = 16;
        const auto brightest =
            std::max_element(begin + kNearColumns, begin + picture.width) - begin;
        EXPECT_NEAR(static_cast<double>(brightest), expected, 3.0) << "row " << row;
    }
}

} // namespace
} // namespace kestrune
