/*
 * Checks the text made for single pings and for the points of the track line against exact
 * strings. Each test builds its pings with fixed_ping and changes the fields it is about. Where
 * pings are selected from a long list, their time is their index, so the times read back from the
 * blocks tell which pings were taken.
 */
#include "export/kml_placemarks.hpp"
#include "fixtures/ping_helpers.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

// Sets the metres but not depth_ft, so a test that looks at the feet has to set them itself.
SonarPing fixed_ping(double latitude, double longitude, float depth_m) {
    SonarPing ping = test::constant_ping(8, 100);
    ping.latitude = latitude;
    ping.longitude = longitude;
    ping.depth_m = depth_m;
    return ping;
}

TEST(KmlPlacemarks, OnePingGivesTheExactBlock) {
    // The numbers are chosen to show a loss: 45.123456789 must round to seven decimals, channel
    // and sample count do not fit 16 bits, and the time does not fit 32 bits.
    SonarPing ping = fixed_ping(45.123456789, -63.5, 12.345F);
    ping.depth_ft = 40.25F;
    ping.channel_id = 70000;
    ping.sample_count = 65536;
    ping.time_ms = 1700000000123;
    const std::vector<SonarPing> pings{ping};
    const std::vector<std::string> blocks = kml_ping_placemarks(pings, 1, 600);
    ASSERT_EQ(blocks.size(), 1U);
    // 12.345f is stored just above 12.345, so it rounds up; 40.25 is a tie that goes to even.
    EXPECT_EQ(blocks[0], "    <Placemark>\n"
                         "      <styleUrl>#pingStyle</styleUrl>\n"
                         "      <ExtendedData>\n"
                         "        <Data name=\"depth_ft\"><value>40.2</value></Data>\n"
                         "        <Data name=\"depth_m\"><value>12.35</value></Data>\n"
                         "        <Data name=\"channel\"><value>70000</value></Data>\n"
                         "        <Data name=\"sample_count\"><value>65536</value></Data>\n"
                         "        <Data name=\"timestamp_ms\"><value>1700000000123</value></Data>\n"
                         "      </ExtendedData>\n"
                         "      <Point>\n"
                         "        <altitudeMode>clampToGround</altitudeMode>\n"
                         "        <coordinates>-63.5000000,45.1234568,-12.3</coordinates>\n"
                         "      </Point>\n"
                         "    </Placemark>");
}

// One table serves both functions. A case expects one tuple or none, and the number of placemarks
// must agree with it, so both have to use the same test for a fix. Tuples are longitude, latitude,
// then the depth with its sign turned.
TEST(KmlPlacemarks, FixTestAndAltitudeOfTheCoordinateTuples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        double latitude;
        double longitude;
        float depth;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {0.0, 0.0, 5.0F, {}},                                // no fix
        {0.0, 5.0, 5.0F, {"5.0000000,0.0000000,-5.0"}},      // on the equator: a fix
        {-33.25, 0.0, 0.0F, {"0.0000000,-33.2500000,-0.0"}}, // no depth
        {10.0, 20.0, -4.0F, {"20.0000000,10.0000000,-0.0"}}, // negative depth floored
        {10.0, 20.0, nan, {"20.0000000,10.0000000,-0.0"}},   // not a number counts as 0
        {std::nan(""), 20.0, 3.0F, {}},                      // damaged position
        {10.0, std::numeric_limits<double>::infinity(), 3.0F, {}},
    };
    for (const Case& c : cases) {
        const SonarPing ping = fixed_ping(c.latitude, c.longitude, c.depth);
        // The track holds pointers, so the ping has to outlive it.
        const std::vector<const SonarPing*> track{&ping};
        EXPECT_EQ(kml_track_coordinates(track), c.expected) << c.latitude << " " << c.longitude;
        EXPECT_EQ(kml_ping_placemarks(std::vector<SonarPing>{ping}, 1, 600).size(),
                  c.expected.size());
    }
}

// Every stride-th ping is a candidate until the cap is reached, and the fix is tested after that.
// With 1250 pings and a stride of 2 there are 625 candidates; the cap keeps 600, the last at 599 *
// 2 = 1198. With fixes missing at 0, 3 and 700, two of the first 600 drop out and 598 stay, from 1
// to 599.
TEST(KmlPlacemarks, StridedSelectionStopsAtTheCap) {
    struct Case {
        std::size_t pings;
        std::size_t stride;
        std::size_t cap;
        std::vector<std::size_t> without_fix;
        std::size_t expected_count;
        std::uint64_t first_time;
        std::uint64_t last_time;
    };
    // With this stride ping 0 is the one candidate. A count rounded up as (3 + huge - 1) / huge
    // would wrap round and give 0 instead.
    const std::size_t huge = std::numeric_limits<std::size_t>::max();
    const std::vector<Case> cases = {
        {1250, 2, 600, {}, 600, 0, 1198},
        {400, 1, 600, {}, 400, 0, 399},
        {1000, 1, 600, {}, 600, 0, 599},
        // Pings without a fix still use up the cap: they are not replaced.
        {1000, 1, 600, {0, 3, 700}, 598, 1, 599},
        {5, 2, 600, {}, 3, 0, 4},
        {3, huge, 600, {}, 1, 0, 0},
        {3, 0, 600, {}, 3, 0, 2}, // a stride of 0 counts as 1
    };
    for (const Case& c : cases) {
        std::vector<SonarPing> pings;
        for (std::size_t i = 0; i < c.pings; ++i) {
            SonarPing ping = fixed_ping(45.0, -63.0, 2.0F);
            // The index as time is what first_time and last_time are compared with.
            ping.time_ms = i;
            pings.push_back(std::move(ping));
        }
        for (const std::size_t i : c.without_fix) {
            pings[i].latitude = 0.0;
            pings[i].longitude = 0.0;
        }
        const std::vector<std::string> blocks = kml_ping_placemarks(pings, c.stride, c.cap);
        // The size has to be asserted, as front() and back() below must not be called on an empty
        // vector.
        ASSERT_EQ(blocks.size(), c.expected_count) << c.pings << " / " << c.stride;
        // Takes the digits between the opening value tag and the next '<'.
        const auto time_of = [](const std::string& block) {
            const std::string key = "timestamp_ms\"><value>";
            const std::size_t at = block.find(key) + key.size();
            return std::stoull(block.substr(at, block.find('<', at) - at));
        };
        EXPECT_EQ(time_of(blocks.front()), c.first_time);
        EXPECT_EQ(time_of(blocks.back()), c.last_time);
    }
    // No pings at all give an empty list from both functions, not an error.
    EXPECT_TRUE(kml_ping_placemarks({}, 1, 600).empty());
    EXPECT_TRUE(kml_track_coordinates({}).empty());
}

} // namespace
} // namespace kestrune
