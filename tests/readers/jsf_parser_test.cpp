/*
 * Tests the JSF reader on files put together in memory: messages made by the fixtures are joined
 * end to end and given to read_jsf_bytes. The reader walks them in order, turns sonar messages
 * into pings, keeps the last navigation values for pings that lack their own, and searches for the
 * next start marker when the bytes make no sense. Message order in a test therefore matters, both
 * for positions and for offsets. read_jsf, which takes a path, is used just for a missing file and
 * for an optional real recording.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/jsf_builder.hpp"
#include "readers/jsf_parser.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;
using fixtures::JsfSonarSpec;

// Compared as a whole, so the two spaces after the full stop are part of the expected text.
constexpr char kNoData[] =
    "No JSF sonar data messages decoded.  File may use an unsupported version.";

// Adds nothing between the parts, so the offset of a message is the sum of the sizes before it.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// A zero latitude, longitude or aux means the ping has no value of its own, and the reader fills
// in the one carried from navigation. The defaults thus give a ping that depends wholly on earlier
// messages.
JsfSonarSpec sonar(float latitude = 0.0F, float longitude = 0.0F, float aux = 0.0F) {
    JsfSonarSpec spec;
    spec.latitude = latitude;
    spec.longitude = longitude;
    spec.aux = aux;
    spec.samples = {0, 1, 128, 255};
    return spec;
}

TEST(ReadJsf, SonarMessagesBecomePings) {
    JsfSonarSpec first = sonar(48.5F, -4.25F, 3.5F);
    first.depth_m = -12.5F;
    const Bytes a = fixtures::jsf_sonar_message(0, first);
    const Bytes other = fixtures::jsf_message(2, 0, Bytes(30, 7)); // a comment: stepped over
    const Bytes b = fixtures::jsf_sonar_message(3, sonar());
    const SonarLog log = read_jsf_bytes(join({a, other, b}));

    ASSERT_FALSE(log.error) << *log.error;
    // Counts sonar messages only: the file holds three messages. The comment message is not
    // counted as skipped either, because it is well formed and its length tells the reader where
    // the next one starts.
    EXPECT_EQ(log.records_parsed, 2U);
    EXPECT_EQ(log.skipped_bytes, 0U);
    EXPECT_TRUE(log.notes.empty());
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{0, 1}, {3, 1}}));
    ASSERT_EQ(log.channels.size(), 2U);
    EXPECT_EQ(log.channels[0].name, "JSF Port Low-Freq");
    EXPECT_EQ(log.channels[1].name, "JSF Star High-Freq");
    EXPECT_EQ(log.channels[1].generation, "jsf");
    ASSERT_EQ(log.pings.size(), 2U);

    const SonarPing& p = log.pings[0];
    EXPECT_EQ(p.encoding, "jsf/u8/75m_range");
    // 8-bit samples are widened by multiplying by 257, which maps 0 to 0 and 255 to exactly 65535,
    // so the full 16-bit range is used.
    EXPECT_EQ(p.samples, (std::vector<std::uint16_t>{0, 257, 128 * 257, 65535}));
    EXPECT_EQ(p.record_offset, 0U);
    // The 16-byte message header and the 240-byte sonar header come before the samples. The record
    // starts at 0, so the samples start at 256.
    EXPECT_EQ(p.sample_offset, 16U + 240U);
    EXPECT_EQ(p.sample_count, 4U);
    EXPECT_EQ(p.sample_bytes, 4U);
    EXPECT_EQ(p.time_ms, 1'600'000'000'250U);
    EXPECT_EQ(p.latitude, 48.5);
    EXPECT_EQ(p.longitude, -4.25);
    EXPECT_EQ(p.aux_value, 3.5F);
    // Stored as -12.5 in the message; the reader gives the depth as a positive number.
    EXPECT_EQ(p.depth_m, 12.5F);
    EXPECT_EQ(p.depth_ft, 12.5F * kFeetPerMetre);
    EXPECT_EQ(p.altitude_m, 0.0F);
    EXPECT_EQ(p.sequence, 0U);
    EXPECT_FALSE(p.beam_side || p.range_m || p.heading_deg || p.sample_spacing_m);

    const SonarPing& q = log.pings[1];
    EXPECT_EQ(q.record_offset, a.size() + other.size());
    // Pings are numbered across channels: this is the first one on channel 3 but the second in the
    // file.
    EXPECT_EQ(q.sequence, 1U);
    EXPECT_EQ(q.channel_id, 3U);
    EXPECT_EQ(q.latitude, 0.0); // no navigation message yet: no fix
}

TEST(ReadJsf, Failures) {
    const Bytes nav_only = fixtures::jsf_navigation_message(48.5F, -4.2F);
    JsfSonarSpec small = sonar();
    // One byte under the 48 that a sonar body needs to become a ping.
    small.body_size = 47;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    // 15 bytes is one short of a message header. The marker is stored low byte first, so 01 16
    // reads as 0x1601 and the swapped pair as 0x0116; the 30 zeros behind it get the file past the
    // size check. In the last two cases the messages are whole but give no ping, so the reader
    // ends with the general error and no skipped bytes.
    const Case cases[] = {
        {"15 bytes", Bytes{0x01, 0x16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "File too small for EdgeTech JSF format"},
        {"swapped marker", join({Bytes{0x16, 0x01}, Bytes(30, 0)}),
         "JSF start marker 0x1601 not found at start (got 0x0116)"},
        {"navigation only", nav_only, kNoData},
        {"sonar body under 48 bytes", fixtures::jsf_message(80, 0, fixtures::jsf_sonar_body(small)),
         kNoData},
    };
    for (const Case& c : cases) {
        const SonarLog log = read_jsf_bytes(c.bytes);
        EXPECT_EQ(log.error, c.error) << c.what;
        EXPECT_TRUE(log.pings.empty() && log.channels.empty()) << c.what;
        EXPECT_EQ(log.skipped_bytes, 0U) << c.what;
    }
    const SonarLog missing = read_jsf("/nonexistent/kestrune/a.jsf");
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(missing.error->starts_with("Cannot read JSF file: ")) << *missing.error;
}

TEST(ReadJsf, NavigationCarriesOverComponentByComponent) {
    const float inf = std::numeric_limits<float>::infinity();
    // Latitude, longitude and aux are carried separately. The infinite and the 91-degree message
    // leave the position alone, but their aux of 2 is still taken, as the fourth ping shows. A
    // ping's own values are not carried on: the fifth uses latitude 10 and aux 1, yet the sixth,
    // whose pair is refused for its longitude of 500, falls back to 48.5, -4.3 and 2.
    const Bytes file = join({
        fixtures::jsf_sonar_message(0, sonar()), // before any navigation
        fixtures::jsf_navigation_message(48.5F, -4.2F, 7.0F),
        fixtures::jsf_sonar_message(0, sonar()),              // takes 48.5, -4.2, 7
        fixtures::jsf_navigation_message(0.0F, -4.3F, 0.0F),  // latitude stays
        fixtures::jsf_sonar_message(0, sonar()),              // 48.5, -4.3, 7
        fixtures::jsf_navigation_message(inf, -5.0F, 2.0F),   // not a position: no change
        fixtures::jsf_navigation_message(91.0F, -5.0F, 2.0F), // beyond 90: no change
        fixtures::jsf_sonar_message(0, sonar(0.0F, 0.0F, std::nanf(""))),
        fixtures::jsf_sonar_message(0, sonar(10.0F, 0.0F, 1.0F)), // own latitude and aux
        fixtures::jsf_sonar_message(0, sonar(10.0F, 500.0F)),     // own pair unusable
    });
    const SonarLog log = read_jsf_bytes(file);
    ASSERT_FALSE(log.error);
    struct Expected {
        double latitude, longitude;
        float aux;
    };
    // Longitudes are float literals because the file stores floats: -4.2F widened to double is not
    // the same number as -4.2, and the comparison below would fail.
    const Expected expected[] = {{0.0, 0.0, 0.0F},    {48.5, -4.2F, 7.0F}, {48.5, -4.3F, 7.0F},
                                 {48.5, -4.3F, 2.0F}, {10.0, -4.3F, 1.0F}, {48.5, -4.3F, 2.0F}};
    ASSERT_EQ(log.pings.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_DOUBLE_EQ(log.pings[i].latitude, static_cast<float>(expected[i].latitude)) << i;
        EXPECT_DOUBLE_EQ(log.pings[i].longitude, expected[i].longitude) << i;
        EXPECT_EQ(log.pings[i].aux_value, expected[i].aux) << i;
    }
}

TEST(ReadJsf, ResynchronisesOnTheMarkerAndCountsSkippedBytes) {
    const Bytes ping = fixtures::jsf_sonar_message(1, sonar());
    const Bytes garbage(20, 0xEE);
    JsfSonarSpec overlong = sonar();
    const Bytes body = fixtures::jsf_sonar_body(overlong);
    // The last argument overrides the declared length, so the message claims 100 bytes more than
    // the file has.
    const Bytes cut =
        fixtures::jsf_message(80, 1, body, static_cast<std::uint32_t>(body.size() + 100));

    // The tail contains 0x01, the first byte of a marker, but 0x44 follows instead of 0x16, so it
    // does not match.
    const SonarLog between = read_jsf_bytes(join({ping, garbage, ping, Bytes{0x55, 0x01, 0x44}}));
    EXPECT_EQ(between.pings.size(), 2U);
    EXPECT_EQ(between.skipped_bytes, 20U); // the tail without a marker is not counted
    EXPECT_EQ(between.pings[1].record_offset, ping.size() + 20);
    EXPECT_EQ(between.pings[1].sequence, 1U);

    const SonarLog past_end = read_jsf_bytes(join({ping, cut}));
    EXPECT_EQ(past_end.pings.size(), 1U);
    // A message that runs past the end gives no ping, and all its bytes count as skipped, its
    // header included.
    EXPECT_EQ(past_end.skipped_bytes, cut.size());

    // A marker found too close to the end to hold a header ends the walk.
    const SonarLog short_tail = read_jsf_bytes(join({ping, Bytes(16, 9), Bytes{0x01, 0x16, 0, 0}}));
    EXPECT_EQ(short_tail.pings.size(), 1U);
    // The 16 filler bytes before the marker count; the four bytes from the marker on do not.
    EXPECT_EQ(short_tail.skipped_bytes, 16U);
}

TEST(ReadJsf, SamplesChannelsRangesAndDepths) {
    JsfSonarSpec no_samples = sonar();
    no_samples.body_size = 200; // shorter than the 240-byte sonar header
    JsfSonarSpec overclaimed = sonar();
    // The largest possible count, with four samples present: the reader must limit it to what the
    // body holds.
    overclaimed.declared_count = 0xFFFFFFFFU;
    struct Case {
        const char* what;
        std::uint8_t channel;
        JsfSonarSpec spec;
        const char* encoding;
        std::size_t samples;
        std::uint32_t channel_id;
    };
    const auto ranged = [](float range) {
        JsfSonarSpec s = sonar();
        s.range_m = range;
        return s;
    };
    // Channel 12 is not a known one and is mapped to 99, while 6 keeps its number. The range is
    // cut to whole metres, 75.9 to 75. Converting a negative, NaN or too large float to an
    // unsigned integer is undefined in C++, so such values have to be limited first: the first two
    // become 0 and 1e10 becomes 4294967295, the 32-bit maximum. The 200-byte body still gives a
    // ping, with its range but no samples.
    const Case cases[] = {
        {"200-byte body", 0, no_samples, "jsf/u8/75m_range", 0, 0},
        {"count beyond the body", 0, overclaimed, "jsf/u8/75m_range", 4, 0},
        {"channel 12", 12, sonar(), "jsf/u8/75m_range", 4, 99},
        {"channel 6", 6, sonar(), "jsf/u8/75m_range", 4, 6},
        {"range truncated", 0, ranged(75.9F), "jsf/u8/75m_range", 4, 0},
        {"negative range", 0, ranged(-5.0F), "jsf/u8/0m_range", 4, 0},
        {"NaN range", 0, ranged(std::nanf("")), "jsf/u8/0m_range", 4, 0},
        {"huge range", 0, ranged(1e10F), "jsf/u8/4294967295m_range", 4, 0},
    };
    for (const Case& c : cases) {
        const SonarLog log = read_jsf_bytes(fixtures::jsf_sonar_message(c.channel, c.spec));
        ASSERT_EQ(log.pings.size(), 1U) << c.what;
        const SonarPing& p = log.pings[0];
        EXPECT_EQ(p.encoding, c.encoding) << c.what;
        EXPECT_EQ(p.samples.size(), c.samples) << c.what;
        // Reports the samples decoded, not the count the message declared.
        EXPECT_EQ(p.sample_count, c.samples) << c.what;
        EXPECT_EQ(p.channel_id, c.channel_id) << c.what;
    }
    const SonarLog unknown = read_jsf_bytes(fixtures::jsf_sonar_message(12, sonar()));
    ASSERT_EQ(unknown.channels.size(), 1U);
    EXPECT_EQ(unknown.channels[0].name, "JSF Unknown");
    EXPECT_EQ(unknown.channels[0].key, "unknown");

    JsfSonarSpec nan_depth = sonar();
    nan_depth.depth_m = std::nanf("");
    EXPECT_EQ(read_jsf_bytes(fixtures::jsf_sonar_message(0, nan_depth)).pings[0].depth_m, 0.0F);
}

TEST(ReadJsf, RealCommentOnlyFileHasNoPings) {
    const char* folder = std::getenv("KESTRUNE_REALDATA");
    // The pointer is tested before a path is made from it, as getenv returns null when the
    // variable is unset. Without the recording the test is skipped, not failed.
    const std::filesystem::path path =
        folder ? std::filesystem::path(folder) / "mbsystem_TN136HS.309.snipped.mb132.jsf"
               : std::filesystem::path();
    if (!folder || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "KESTRUNE_REALDATA does not hold the MB-System JSF file";
    }
    const SonarLog log = read_jsf(path);
    EXPECT_EQ(log.error, kNoData);
    EXPECT_TRUE(log.pings.empty());
}

} // namespace
} // namespace kestrune
