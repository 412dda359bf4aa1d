/*
 * Checks how logs made of 'BR' frames are turned into sonar pings, using input assembled in memory
 * from builder frames. The tests join frames in a known order, hand the bytes to the reader and
 * compare the resulting pings, channel counts, offsets and error texts. Expected offsets are sums
 * of the sizes of the preceding frames, so reordering a join call also changes the assertions
 * after it. What the reader carries from one frame to the next, such as the last position and the
 * ping count, is checked through later pings. The last test reads a real file to cover the
 * path-based entry.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/cerulean_builder.hpp"
#include "readers/cerulean_parser.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Keeps the parts in order with nothing between them, so a part starts at the summed sizes of the
// parts before it.
Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Gives a rising ramp that wraps past 255, so a shifted or dropped sample changes the value found.
// samples_of(20, 1) holds 1 to 20.
Bytes samples_of(std::size_t n, std::uint8_t first) {
    Bytes s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<std::uint8_t>(first + i);
    }
    return s;
}

TEST(ReadCerulean, MessagesBecomePingsOnTwoChannels) {
    const Bytes profile_samples = samples_of(20, 1);
    const Bytes scan_samples = samples_of(12, 200);
    const Bytes distance_first = fixtures::cerulean_distance(1500);
    const Bytes position = fixtures::cerulean_position(48.25, -4.5);
    const Bytes profile = fixtures::cerulean_profile(2750, 777, 30000, profile_samples);
    const Bytes scan = fixtures::cerulean_ping360(100, scan_samples);
    // A well-formed frame whose id yields no ping. It must count neither as a parsed record nor as
    // skipped bytes, yet its size still moves the scan's offset.
    const Bytes other = fixtures::cerulean_frame(5, Bytes(8, 0));
    const Bytes file = join({distance_first, position, profile, other, scan});
    const SonarLog log = read_cerulean_bytes(file);

    // The message dereferences the error only when the assertion fails, which is exactly when
    // there is one.
    ASSERT_FALSE(log.error) << *log.error;
    EXPECT_EQ(log.records_parsed, 3U);
    EXPECT_EQ(log.skipped_bytes, 0U);
    // Distance-only and profile messages share channel 0; the scan goes to channel 1.
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{0, 2}, {1, 1}}));
    ASSERT_EQ(log.channels.size(), 2U);
    EXPECT_EQ(log.channels[0].name, "Ping1D (single-beam echosounder)");
    EXPECT_EQ(log.channels[1].key, "chirp_downscan");
    EXPECT_EQ(log.channels[1].generation, "cerulean");
    ASSERT_EQ(log.pings.size(), 3U);

    const SonarPing& d = log.pings[0];
    EXPECT_EQ(d.encoding, "ping1d/distance_only");
    EXPECT_TRUE(d.samples.empty());
    EXPECT_EQ(d.sample_count, 0U);
    EXPECT_EQ(d.sample_offset, 0U);
    EXPECT_EQ(d.sequence, 0U);
    EXPECT_EQ(d.time_ms, 0U);
    EXPECT_FLOAT_EQ(d.depth_m, 1.5F);
    EXPECT_EQ(d.latitude, 0.0); // before the first position message
    EXPECT_EQ(d.channel_id, 0U);

    const std::uint64_t at = distance_first.size() + position.size();
    const SonarPing& p = log.pings[1];
    EXPECT_EQ(p.encoding, "ping1d/u8/30000mm_range");
    EXPECT_EQ(p.record_offset, at);
    // The samples lie behind the frame header and the fixed profile fields, 40 bytes from the
    // start of the frame.
    EXPECT_EQ(p.sample_offset, at + 40);
    EXPECT_EQ(p.sample_count, 20U);
    EXPECT_EQ(p.sample_bytes, 20U);
    EXPECT_EQ(p.sequence, 777U);
    // Times advance 40 ms per decoded ping, giving 0, 40 and 80 here, whatever sequence number a
    // message carries.
    EXPECT_EQ(p.time_ms, 40U);
    EXPECT_FLOAT_EQ(p.depth_m, 2.75F);
    EXPECT_EQ(p.depth_ft, p.depth_m * kFeetPerMetre);
    EXPECT_EQ(p.latitude, 48.25);
    EXPECT_EQ(p.longitude, -4.5);
    ASSERT_EQ(p.samples.size(), 20U);
    // Samples widen from 8 to 16 bits by a factor of 257, which maps 255 to 65535. Here 1 becomes
    // 257 and 20 becomes 5140.
    EXPECT_EQ(p.samples[0], 257);
    EXPECT_EQ(p.samples[19], 20 * 257);
    EXPECT_FALSE(p.beam_side || p.range_m || p.heading_deg);

    const SonarPing& s = log.pings[2];
    const std::uint64_t scan_at = at + profile.size() + other.size();
    EXPECT_EQ(s.encoding, "ping360/u8");
    EXPECT_EQ(s.channel_id, 1U);
    // The angle is in 400ths of a turn: 100 * 360 / 400 = 90 degrees.
    EXPECT_EQ(s.aux_value, 90.0F);
    EXPECT_EQ(s.sample_offset, scan_at + 24);
    EXPECT_EQ(s.sample_count, 12U);
    // Unlike the profile, which brought its own 777, the scan is numbered by its index among the
    // pings of both channels.
    EXPECT_EQ(s.sequence, 2U);
    EXPECT_EQ(s.time_ms, 80U);
    EXPECT_EQ(s.depth_m, 0.0F);
    EXPECT_EQ(s.samples.front(), 200 * 257);
    EXPECT_EQ(s.latitude, 48.25); // the position holds until the next one
}

TEST(ReadCerulean, Failures) {
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    // The last two inputs hold complete frames, so they must fail for want of decodable messages
    // and not for want of start pairs.
    const Case cases[] = {
        {"9 bytes", Bytes(9, 'B'),
         "File too small to contain any Blue Robotics Ping Protocol messages"},
        {"no start pair", Bytes(64, 'B'),
         "No Blue Robotics Ping Protocol messages found (no 'BR' start byte pairs)"},
        {"only ids 1 and 5",
         join({fixtures::cerulean_frame(1, Bytes(4, 1)), fixtures::cerulean_frame(5, {})}),
         "No Ping1D/Ping360 messages decoded from file"},
        {"payloads below their minimum",
         join({fixtures::cerulean_frame(1212, Bytes(31, 0)),
               fixtures::cerulean_frame(1300, Bytes(3, 0)),
               fixtures::cerulean_frame(2300, Bytes(15, 0))}),
         "No Ping1D/Ping360 messages decoded from file"},
    };
    for (const Case& c : cases) {
        const SonarLog log = read_cerulean_bytes(c.bytes);
        EXPECT_EQ(log.error, c.error) << c.what;
        // A failed read must not leave partial results beside the error.
        EXPECT_TRUE(log.pings.empty() && log.channels.empty() && log.pings_per_channel.empty());
    }
    const SonarLog missing = read_cerulean("/nonexistent/kestrune/log.svlog");
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(missing.error->starts_with("Cannot read Cerulean log: ")) << *missing.error;
}

TEST(ReadCerulean, DamagedStretchesAreSteppedOverAndCounted) {
    const Bytes good = fixtures::cerulean_distance(1000);
    // Its depth of 2000 differs from the good frames' 1000, so a ping made from it would show in
    // the depth check below.
    const Bytes bad =
        fixtures::cerulean_frame(1300, fixtures::cerulean_distance_payload(2000), true);
    // The 'B' followed by 'z' is half a start pair and must not stop the search.
    const Bytes garbage = {'x', 'y', 'B', 'z', 0, 0, 0};
    // Leading bytes before the first "BR" and a tail without a start pair are not counted.
    const Bytes file = join({Bytes{1, 2, 3}, good, bad, good, garbage, good, Bytes{9, 'B', 9}});
    const SonarLog log = read_cerulean_bytes(file);
    ASSERT_FALSE(log.error);
    ASSERT_EQ(log.pings.size(), 3U);
    EXPECT_EQ(log.skipped_bytes, bad.size() + garbage.size());
    for (const SonarPing& p : log.pings) {
        EXPECT_FLOAT_EQ(p.depth_m, 1.0F); // the damaged frame made no ping
    }
    EXPECT_EQ(log.pings[1].record_offset, 3 + good.size() + bad.size());
    // The damaged frame uses up no time step, so the second ping is at 40 ms and not at 80.
    EXPECT_EQ(log.pings[1].time_ms, 40U);

    // A frame cut off by the end of the file: the search resumes two bytes after its start.
    const Bytes cut(good.begin(), good.end() - 1);
    const SonarLog tail = read_cerulean_bytes(join({good, cut}));
    EXPECT_EQ(tail.pings.size(), 1U);
    EXPECT_EQ(tail.skipped_bytes, 0U);
}

TEST(ReadCerulean, DeclaredSampleCountsBeyondThePayloadAreClipped) {
    const Bytes samples = samples_of(10, 5);
    // The declared count is the largest 32-bit value while 10 samples are present, so the reader
    // has to limit it by the payload size.
    const Bytes profile = fixtures::cerulean_frame(
        1212, fixtures::cerulean_profile_payload(100, 1, 5000, samples, 0xFFFFFFFF));
    // Here 1200 is the declared number of samples and 0xFFFF the declared data length; only the
    // length is cut to the 10 bytes present. The angle 399 gives 399 * 0.9 = 359.1 degrees.
    const Bytes scan = fixtures::cerulean_frame(
        2300, fixtures::cerulean_ping360_payload(399, samples, 1200, 0xFFFF));
    const SonarLog log = read_cerulean_bytes(join({profile, scan}));
    ASSERT_EQ(log.pings.size(), 2U);
    EXPECT_EQ(log.pings[0].samples.size(), 10U);
    EXPECT_EQ(log.pings[0].sample_count, 10U);
    EXPECT_EQ(log.pings[1].samples.size(), 10U);
    EXPECT_EQ(log.pings[1].sample_bytes, 10U);
    EXPECT_EQ(log.pings[1].sample_count, 1200U); // the payload's own number of samples
    EXPECT_FLOAT_EQ(log.pings[1].aux_value, 359.1F);
}

TEST(ReadCerulean, UnusablePositionsMeanNoFix) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Bytes file =
        join({fixtures::cerulean_position(10.0, 20.0), fixtures::cerulean_distance(1),
              fixtures::cerulean_position(nan, 20.0), fixtures::cerulean_distance(1),
              fixtures::cerulean_position(10.0, 10.0), fixtures::cerulean_distance(1),
              fixtures::cerulean_position(95.0, 10.0), fixtures::cerulean_distance(1),
              fixtures::cerulean_position(10.0, -181.0), fixtures::cerulean_distance(1)});
    const SonarLog log = read_cerulean_bytes(file);
    ASSERT_EQ(log.pings.size(), 5U);
    // One bad coordinate clears the whole pair, and the previous fix is not kept: the second ping
    // gets 0, 0 and not 10, 20. The next usable position restores the fix.
    const std::pair<double, double> expected[] = {
        {10.0, 20.0}, {0.0, 0.0}, {10.0, 10.0}, {0.0, 0.0}, {0.0, 0.0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log.pings[i].latitude, expected[i].first) << i;
        EXPECT_EQ(log.pings[i].longitude, expected[i].second) << i;
    }
}

TEST(ReadCerulean, ReadsFromAPath) {
    const auto path = std::filesystem::temp_directory_path() / "kestrune_cerulean_test.svlog";
    fixtures::write_file(path, fixtures::cerulean_ping360(0, samples_of(4, 0)));
    const SonarLog log = read_cerulean(path);
    // Removed before the assertions, because a failing ASSERT returns at once and would leave the
    // file behind.
    std::filesystem::remove(path);
    ASSERT_FALSE(log.error);
    EXPECT_EQ(log.pings.size(), 1U);
}

} // namespace
} // namespace kestrune
