/*
 * Checks how combine_wing_rows joins a port and a starboard wing into image rows when they hold
 * different numbers of pings. The expected halves come from render_ping_row on a known ping, so an
 * equal half tells which ping was drawn. The port half is mirrored, which puts the track in the
 * middle of the row.
 */
#include "fixtures/sidescan_builder.hpp"
#include "imaging/intensity.hpp"
#include "pipeline/outputs/mbtiles_painter.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Pings whose rows differ by their bottom position, so each row tells which ping drew it.
std::vector<SonarPing> distinct_pings(std::size_t n, std::uint32_t channel) {
    std::vector<SonarPing> pings;
    for (std::size_t i = 0; i < n; ++i) {
        fixtures::SidescanPingSpec spec;
        spec.channel_id = channel;
        spec.sample_count = 600;
        // The bottom moves 5 cm per ping, from 1.00 to 9.95 m, and repeats after 180 pings. Pings
        // 998 and 999 therefore have 5.90 and 5.95 m.
        spec.bottom_m = 1.0 + 0.05 * static_cast<double>(i % 180);
        pings.push_back(fixtures::sidescan_ping(spec));
    }
    return pings;
}

// Points into the given vector, which must outlive the result and must not grow meanwhile.
std::vector<const SonarPing*> refs(const std::vector<SonarPing>& pings) {
    std::vector<const SonarPing*> out;
    for (const SonarPing& ping : pings) {
        out.push_back(&ping);
    }
    return out;
}

TEST(CombineWingRows, EachWingSamplesItsOwnPings) {
    const auto port = distinct_pings(1000, 0);
    const auto starboard = distinct_pings(500, 1);
    const auto port_refs = refs(port);
    const auto star_refs = refs(starboard);
    const std::vector<float> gains(600, 1.0F);
    const ImageTuning tuning;
    const WingRows port_wing{port_refs, {}, gains, 0.0F, 500.0F, 1.0F, true};
    const WingRows star_wing{star_refs, {}, gains, 0.0F, 500.0F, 1.0F, false};

    // Rows 998 and 999 of 1000. The port wing has a ping for each row, while the starboard wing
    // has half as many: row 999 maps to 999 * 500 / 1000 = 499.5, rounded down to ping 499.
    const auto rows = combine_wing_rows(998, 2, 1000, port_wing, star_wing, 128, 256, tuning);
    ASSERT_EQ(rows.size(), 2U);
    auto expected_port = render_ping_row(port[999], 0, 128, 0.65F, 0.0F, 500.0F, gains, tuning);
    // Sample 0 is nearest the track, so the port half runs backwards to end at the middle column.
    std::reverse(expected_port.begin(), expected_port.end());
    const auto expected_star =
        render_ping_row(starboard[499], 0, 128, 0.65F, 0.0F, 500.0F, gains, tuning);
    // Neighbouring pings draw different rows, so a row names its ping.
    EXPECT_NE(render_ping_row(port[998], 0, 128, 0.65F, 0.0F, 500.0F, gains, tuning),
              render_ping_row(port[999], 0, 128, 0.65F, 0.0F, 500.0F, gains, tuning));
    EXPECT_TRUE(std::equal(expected_port.begin(), expected_port.end(), rows[1].begin()));
    EXPECT_TRUE(std::equal(expected_star.begin(), expected_star.end(), rows[1].begin() + 128));

    // The rounding goes down at the start too: row 1 maps to 0.5 and draws starboard ping 0.
    const auto first = combine_wing_rows(1, 1, 1000, port_wing, star_wing, 128, 256, tuning);
    const auto star0 = render_ping_row(starboard[0], 0, 128, 0.65F, 0.0F, 500.0F, gains, tuning);
    EXPECT_TRUE(std::equal(star0.begin(), star0.end(), first[0].begin() + 128));

    const WingRows no_wing{};
    // A wing without pings leaves its half at zero instead of narrowing the row.
    const auto black = combine_wing_rows(0, 1, 1000, port_wing, no_wing, 128, 256, tuning);
    EXPECT_TRUE(std::all_of(black[0].begin() + 128, black[0].end(), [](auto v) { return v == 0; }));
}

} // namespace
} // namespace kestrune
