/*
 * Tests the helpers behind the text and figures of an export: position bounds, XML escaping, fixed
 * labels, a typical sample count per channel, and lookup of JSON objects by index. The functions
 * are tested independently of one another, with inputs built in memory. Absent data has an agreed
 * answer in these tests: no bounds, a count of 0 or a null pointer.
 */
#include "export/text_utils.hpp"
#include "fixtures/ping_helpers.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

SonarPing ping_at(double latitude, double longitude) {
    SonarPing ping;
    ping.latitude = latitude;
    ping.longitude = longitude;
    return ping;
}

TEST(PositionBounds, UsesOnlyPingsWithAFix) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(position_bounds({}).has_value());
    // Three ways to have no fix: both coordinates zero, a NaN and an infinity. With nothing left
    // there are no bounds, rather than a box at 0, 0.
    const std::vector<SonarPing> unfixed{ping_at(0, 0), ping_at(nan, 3), ping_at(4, inf)};
    EXPECT_FALSE(position_bounds(unfixed).has_value());

    const std::vector<SonarPing> pings{ping_at(0, 0), ping_at(0, 12.5), ping_at(45.5, -3),
                                       ping_at(nan, 100), ping_at(-1, 2)};
    // The order is lowest and highest latitude, then lowest and highest longitude. The ping with a
    // NaN latitude is dropped whole; if its longitude counted, the last value would be 100 and not
    // 12.5.
    EXPECT_EQ(position_bounds(pings), (PositionBounds{-1, 45.5, -3, 12.5}));
}

// Existing entities are not recognised, so the ampersand of &amp; is escaped again. Quotes change
// only in attribute values, where they could end the value early.
TEST(XmlEscape, ElementTextAndAttributeValues) {
    struct Case {
        const char* text;
        const char* element;
        const char* attribute;
    };
    const Case cases[] = {
        {"a<b & c>d", "a&lt;b &amp; c&gt;d", "a&lt;b &amp; c&gt;d"},
        {"&amp;", "&amp;amp;", "&amp;amp;"},
        {"say \"hi\" it's", "say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(xml_escape(c.text), c.element) << c.text;
        EXPECT_EQ(xml_escape_attribute(c.text), c.attribute) << c.text;
    }
}

TEST(SmallLabels, LayoutLabelAndVideoPath) {
    EXPECT_EQ(mosaic_layout_label(true), "butterfly");
    EXPECT_EQ(mosaic_layout_label(false), "single_wing");
    EXPECT_EQ(enhanced_video_path("/out/run"), "/out/run/sonar_waterfall_enhanced.mp4");
    EXPECT_EQ(enhanced_video_path("/out/r\xFFn"),
              "/out/r\xEF\xBF\xBDn/sonar_waterfall_enhanced.mp4");
}

// For an even number of pings the upper of the two middle values is taken: 3, 1, 2, 4 sorts to 1,
// 2, 3, 4 and gives 3.
TEST(MedianChannelSampleCount, UpperMedianOfTheFirst500Pings) {
    const auto pings_with_counts = [](std::vector<std::uint64_t> counts) {
        std::vector<SonarPing> pings(counts.size());
        for (std::size_t i = 0; i < counts.size(); ++i) {
            pings[i].sample_count = counts[i];
        }
        return pings;
    };
    const std::vector<SonarPing> four = pings_with_counts({3, 1, 2, 4});
    // 250 of 1 then 250 of 9 in the first 500; 100 more of 1 would move the median to 1.
    std::vector<std::uint64_t> long_counts(250, 1);
    long_counts.insert(long_counts.end(), 250, 9);
    long_counts.insert(long_counts.end(), 100, 1);
    const std::vector<SonarPing> six_hundred = pings_with_counts(long_counts);

    // The map holds pointers into four and six_hundred, so both vectors must outlive it.
    PingsByChannel by_channel;
    by_channel[4] = test::refs(four);
    by_channel[5] = test::refs(six_hundred);
    by_channel[6] = {};
    EXPECT_EQ(median_channel_sample_count(by_channel, 4), 3U);
    EXPECT_EQ(median_channel_sample_count(by_channel, 5), 9U);
    // A channel with an empty list and one missing from the map both give 0.
    EXPECT_EQ(median_channel_sample_count(by_channel, 6), 0U);
    EXPECT_EQ(median_channel_sample_count(by_channel, 7), 0U);
}

TEST(FindByIndex, FirstObjectWithAMatchingNonNegativeInteger) {
    // The first five values must be passed over: a bare number, a negative index, a string, a
    // floating-point 2.0 and an object without the key. Of the two real matches for 2, the earlier
    // one wins.
    const std::vector<nlohmann::json> values{
        nlohmann::json(2),
        nlohmann::json{{"index", -2}},
        nlohmann::json{{"index", "2"}},
        nlohmann::json{{"index", 2.0}},
        nlohmann::json{{"name", "no index"}},
        nlohmann::json{{"index", 2}, {"name", "a"}},
        nlohmann::json{{"index", 2}, {"name", "b"}},
        nlohmann::json{{"index", 0}, {"name", "zero"}},
    };
    const nlohmann::json* two = find_by_index(values, 2);
    // Stops the test before a null pointer is dereferenced.
    ASSERT_NE(two, nullptr);
    EXPECT_EQ((*two)["name"], "a");
    // Index 0 is an ordinary value and must not be taken for a missing one.
    const nlohmann::json* zero = find_by_index(values, 0);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ((*zero)["name"], "zero");
    EXPECT_EQ(find_by_index(values, 7), nullptr);
    EXPECT_EQ(find_by_index({}, 0), nullptr);
}

} // namespace
} // namespace kestrune
