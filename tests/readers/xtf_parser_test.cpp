/*
 * Checks how XTF files are recognised, read and turned into pings, from single header fields to
 * whole files. Builders encode a 1024-byte file header and packets, xtf_file joins them, and
 * read_quietly reads the result while collecting the diagnostic lines. Much of the work concerns
 * sample order: a ping should start at the nadir, but a wing may be stored far range first, so the
 * reader decides for each channel from the water column, the echo strength or a default. The last
 * tests go through sniff_xtf and open_sonar_log.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/xtf_builder.hpp"
#include "model/diagnostics.hpp"
#include "readers/format_dispatcher.hpp"
#include "readers/reader_support.hpp"
#include "readers/xtf_parser.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;
using fixtures::XtfChanInfoSpec;
using fixtures::XtfFileSpec;
using fixtures::XtfPacketSpec;

// A port (type 1) and a starboard (type 2) channel of 8-bit samples.
XtfFileSpec two_sided() {
    // The position in chaninfo is the channel number, so port is channel 0 and starboard channel
    // 1. Packets refer to these numbers.
    XtfFileSpec spec;
    spec.chaninfo = {{1, 1, "Port HF", 400.0F}, {2, 1, "Stbd HF", 400.0F}};
    return spec;
}

Bytes xtf_file(const XtfFileSpec& header, const std::vector<XtfPacketSpec>& packets,
               std::initializer_list<std::pair<std::size_t, Bytes>> inserts = {}) {
    // Each insert is a packet index and the bytes to put in front of that packet. An index equal
    // to or above the number of packets writes nothing, so this cannot add bytes at the end of the
    // file.
    Bytes out = fixtures::encode_xtf_file_header(header);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        for (const auto& [before, bytes] : inserts) {
            if (before == i) {
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
        }
        const Bytes packet = fixtures::encode_xtf_packet(packets[i]);
        out.insert(out.end(), packet.begin(), packet.end());
    }
    return out;
}

Bytes ramp(std::size_t n, std::uint8_t first = 0) {
    // Each sample differs from its neighbour, which makes a reversed ping visible. Values wrap to
    // 0 after 255.
    Bytes s(n);
    std::iota(s.begin(), s.end(), first);
    return s;
}

// A packet at latitude 48 + north_m metres, longitude -4.5, with the given channels.
XtfPacketSpec packet_at(double north_m, std::vector<fixtures::XtfChannelSpec> channels) {
    // The metres are converted with 111,320 m to a degree of latitude. As the longitude is fixed,
    // a series with growing north_m is a track due north.
    XtfPacketSpec p;
    p.sensor_y = 48.0 + north_m / 111320.0;
    p.sensor_x = -4.5;
    p.altitude_m = 25.0F;
    p.channels = std::move(channels);
    return p;
}

SonarLog read_quietly(const Bytes& bytes, std::string* err = nullptr) {
    // The capture has to exist before the file is read, or the diagnostic lines would be missed.
    // Its text is fetched even when the caller does not ask for it.
    const DiagnosticCapture notes;
    SonarLog log = read_xtf_bytes(bytes);
    const std::string text = notes.text();
    if (err != nullptr) {
        *err = text;
    }
    return log;
}

// A garbled fix far off the track: both channels' pings of that packet lose their position,
// and the log says so.
TEST(ReadXtf, StrayFixIsLeftOutWithANote) {
    std::vector<XtfPacketSpec> packets;
    const Bytes samples = ramp(16);
    // Packet 20 should lie at 40 m and is put at 6000 m. Each packet makes two pings, so pings 40
    // and 41 lose their fix and the note counts 2, not 1.
    for (int i = 0; i < 40; ++i) {
        packets.push_back(
            packet_at(i == 20 ? 6000.0 : 2.0 * i, {fixtures::xtf_u8_channel(0, samples),
                                                   fixtures::xtf_u8_channel(1, samples)}));
    }
    const SonarLog log = read_quietly(xtf_file(two_sided(), packets));
    ASSERT_EQ(log.pings.size(), 80U);
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        EXPECT_EQ(ping_has_fix(log.pings[i]), i / 2 != 20) << i;
    }
    EXPECT_EQ(log.notes, (std::vector<std::string>{*stray_fix_note("xtf", 2)}));
}

TEST(ReadXtf, SonarPacketsBecomeOnePingPerChannel) {
    std::vector<XtfPacketSpec> packets;
    for (int i = 0; i < 3; ++i) {
        auto port = fixtures::xtf_u8_channel(0, ramp(64));
        auto starboard = fixtures::xtf_u8_channel(1, ramp(64, 10));
        // A different range on one side shows that the range is taken from each channel's own
        // header and not from the packet.
        starboard.slant_range_m = 75.0F;
        packets.push_back(packet_at(10.0 * i, {port, starboard}));
    }
    // The padding must move the start of the third packet, checked below, without being counted as
    // skipped bytes.
    packets[1].padding = 40; // packets padded past their last channel
    std::string err;
    const Bytes bytes = xtf_file(two_sided(), packets);
    const SonarLog log = read_quietly(bytes, &err);

    ASSERT_FALSE(log.error) << *log.error;
    EXPECT_EQ(log.records_parsed, 6U);
    EXPECT_EQ(log.skipped_bytes, 0U);
    EXPECT_TRUE(log.notes.empty());
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{0, 3}, {1, 3}}));
    ASSERT_EQ(log.channels.size(), 2U);
    EXPECT_EQ(log.channels[0].name, "XTF Port Port HF 400 kHz");
    EXPECT_EQ(log.channels[1].name, "XTF Starboard Stbd HF 400 kHz");
    EXPECT_EQ(log.channels[1].key, "starboard_sidescan");
    ASSERT_EQ(log.pings.size(), 6U);

    const SonarPing& p = log.pings[0];
    EXPECT_EQ(p.encoding, "xtf/u8/ch0");
    EXPECT_EQ(p.record_offset, 1024U);
    // The samples follow the 1024-byte file header, the 256-byte ping header and a 64-byte channel
    // header. For starboard a further 64 samples and another channel header come in between.
    EXPECT_EQ(p.sample_offset, 1024U + 256 + 64);
    EXPECT_EQ(p.sample_count, 64U);
    EXPECT_EQ(p.sample_bytes, 64U);
    EXPECT_EQ(p.time_ms, 1'623'753'005'250U); // 2021-06-15 10:30:05.25 UTC
    EXPECT_DOUBLE_EQ(p.latitude, 48.0);
    EXPECT_DOUBLE_EQ(p.longitude, -4.5);
    EXPECT_EQ(p.depth_m, 25.0F);
    EXPECT_EQ(p.altitude_m, 25.0F);
    EXPECT_EQ(p.depth_ft, 25.0F * kFeetPerMetre);
    EXPECT_EQ(p.range_m, 50.0F);
    EXPECT_EQ(p.beam_side, kBeamSidePort);
    EXPECT_EQ(p.sequence, 0U);
    EXPECT_FALSE(p.sample_spacing_m);
    // Fewer than 20 pings: the port wing is taken as stored far range first and reversed.
    EXPECT_EQ(p.samples.front(), 63 * 257);
    EXPECT_EQ(p.samples.back(), 0);

    const SonarPing& s = log.pings[1];
    EXPECT_EQ(s.sample_offset, 1024U + 256 + 64 + 64 + 64);
    EXPECT_EQ(s.beam_side, kBeamSideStarboard);
    EXPECT_EQ(s.range_m, 75.0F);
    // The sequence counts pings, so the two channels of one packet get different numbers.
    EXPECT_EQ(s.sequence, 1U);
    EXPECT_EQ(s.samples.front(), 10 * 257); // starboard kept as stored

    // Headings come from the track (due north).
    for (const SonarPing& ping : log.pings) {
        ASSERT_TRUE(ping.heading_deg);
        EXPECT_NEAR(*ping.heading_deg, 0.0F, 0.01F);
    }
    // Two packets of 256 + 2 * 128 bytes and 40 bytes of padding lie between the file header and
    // the third packet, which puts it at 2088.
    EXPECT_EQ(log.pings[4].record_offset, 1024 + 2 * (256 + 2 * (64 + 64)) + 40U);
    EXPECT_NE(err.find("[track] heading from the GPS track on 6 pings (0 interpolated across "
                       "stops)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("[xtf] ch"), std::string::npos); // no vote below 20 pings
}

TEST(ReadXtf, FailuresAndMagicPlacement) {
    const Bytes header = fixtures::encode_xtf_file_header(two_sided());
    // The bytes 0x12 0x34 read as the little-endian number 0x3412, and the two appended after the
    // header, where the first packet would begin, as 0xABCD. The error shows both numbers.
    Bytes no_magic = header;
    no_magic[0] = 0x12;
    no_magic[1] = 0x34;
    no_magic.push_back(0xCD);
    no_magic.push_back(0xAB);
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    };
    // The first case is one byte short of a file header. The last is exactly one header long, and
    // the packet magic that cannot be read is reported as 0.
    const Case cases[] = {
        {"1023 bytes", Bytes(header.begin(), header.end() - 1),
         "File too small; XTF requires a 1024-byte file header"},
        {"no magic", no_magic, "XTF magic 0xFACE not found (file hdr: 0x3412, first pkt: 0xABCD)"},
        {"no magic, no packet", Bytes(1024, 0),
         "XTF magic 0xFACE not found (file hdr: 0x0000, first pkt: 0x0000)"},
    };
    for (const Case& c : cases) {
        const SonarLog log = read_quietly(c.bytes);
        EXPECT_EQ(log.error, c.error) << c.what;
        EXPECT_TRUE(log.pings.empty() && log.channels.empty()) << c.what;
    }
    const SonarLog missing = read_xtf("/nonexistent/kestrune/a.xtf");
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(missing.error->starts_with("Cannot read XTF file: ")) << *missing.error;

    // The first packet's magic suffices.
    XtfFileSpec unmarked = two_sided();
    unmarked.lead = fixtures::XtfLead::zeros;
    const SonarLog accepted =
        read_quietly(xtf_file(unmarked, {packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8))})}));
    EXPECT_FALSE(accepted.error);
    EXPECT_EQ(accepted.pings.size(), 1U);

    // A header and no sonar packet is no error: no pings, the caller reports that.
    XtfPacketSpec other = packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8))});
    // Type 3 is not a sonar packet, so it is stepped over and the file yields neither pings nor an
    // error.
    other.header_type = 3;
    std::string err;
    const SonarLog empty = read_quietly(xtf_file(two_sided(), {other}), &err);
    EXPECT_FALSE(empty.error);
    EXPECT_TRUE(empty.pings.empty());
    EXPECT_NE(err.find("[track] heading from the GPS track on 0 pings (0 interpolated"),
              std::string::npos);
}

TEST(ReadXtf, TimesPositionsAndAltitudes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        std::uint16_t nav_units;
        XtfPacketSpec packet;
        std::uint64_t time_ms;
        double latitude, longitude;
        float altitude;
    };
    // Each case starts from the same valid packet and changes what it is about, so a wrong result
    // points to that change.
    const auto make = [](auto change) {
        XtfPacketSpec p = packet_at(0, {fixtures::xtf_u8_channel(5, ramp(8))});
        change(p);
        return p;
    };
    const std::uint64_t t = 1'623'753'005'250U;
    // Time 0 in the undated cases is the number of pings made before, not a date. The epoch case
    // differs from it: one hundredth of a second after 1970 began gives 10 ms. A ship position
    // replaces a sensor position of 0, 0, but not in projected units, which give no position at
    // all. An altitude below 0, NaN or 15000 becomes 0, and the depth follows it.
    const Case cases[] = {
        {"plain", 3, make([](auto&) {}), t, 48.0, -4.5, 25.0F},
        {"year 1969", 3, make([](auto& p) { p.year = 1969; }), 0, 48.0, -4.5, 25.0F},
        {"month 0", 3, make([](auto& p) { p.month = 0; }), 0, 48.0, -4.5, 25.0F},
        {"epoch", 3, make([](auto& p) {
             p.year = 1970, p.month = 1, p.day = 1, p.hour = 0, p.minute = 0, p.second = 0,
             p.hseconds = 1;
         }),
         10, 48.0, -4.5, 25.0F},
        {"ship position when the sensor's is 0, 0", 3,
         make([](auto& p) { p.sensor_y = p.sensor_x = 0, p.ship_y = 48.1, p.ship_x = -4.5; }), t,
         48.1, -4.5, 25.0F},
        {"projected navigation", 0,
         make([](auto& p) { p.sensor_y = p.sensor_x = 0, p.ship_y = 48.1, p.ship_x = -4.5; }), t,
         0.0, 0.0, 25.0F},
        {"longitude beyond 180", 3, make([](auto& p) { p.sensor_x = 180.5; }), t, 0.0, 0.0, 25.0F},
        {"latitude NaN", 3, make([nan](auto& p) { p.sensor_y = nan; }), t, 0.0, 0.0, 25.0F},
        {"altitude -3", 3, make([](auto& p) { p.altitude_m = -3; }), t, 48.0, -4.5, 0.0F},
        {"altitude 15000", 3, make([](auto& p) { p.altitude_m = 15000; }), t, 48.0, -4.5, 0.0F},
        {"altitude NaN", 3, make([](auto& p) { p.altitude_m = std::nanf(""); }), t, 48.0, -4.5,
         0.0F},
    };
    for (const Case& c : cases) {
        XtfFileSpec header = two_sided();
        header.nav_units = c.nav_units;
        std::string err;
        const SonarLog log = read_quietly(xtf_file(header, {c.packet}), &err);
        ASSERT_EQ(log.pings.size(), 1U) << c.what;
        const SonarPing& p = log.pings[0];
        EXPECT_EQ(p.time_ms, c.time_ms) << c.what;
        EXPECT_DOUBLE_EQ(p.latitude, c.latitude) << c.what;
        EXPECT_DOUBLE_EQ(p.longitude, c.longitude) << c.what;
        EXPECT_EQ(p.depth_m, c.altitude) << c.what;
        EXPECT_EQ(p.altitude_m, c.altitude) << c.what;
        // The warning about projected navigation must appear for units other than 3 and stay away
        // for 3, so both directions are compared.
        EXPECT_EQ(err.find("positions cannot be mapped") != std::string::npos, c.nav_units != 3)
            << c.what;
    }

    // An undated packet takes the number of pings made before it.
    XtfPacketSpec dated =
        packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8)), fixtures::xtf_u8_channel(1, ramp(8))});
    XtfPacketSpec undated = dated;
    undated.year = 1969;
    const SonarLog log = read_quietly(xtf_file(two_sided(), {dated, undated}));
    ASSERT_EQ(log.pings.size(), 4U);
    // Both channels of the undated packet get 2, the count when the packet began. Counting within
    // the packet would give the second ping 3.
    EXPECT_EQ(log.pings[2].time_ms, 2U);
    EXPECT_EQ(log.pings[3].time_ms, 2U);

    std::string err;
    XtfFileSpec projected = two_sided();
    projected.nav_units = 0;
    read_quietly(xtf_file(projected, {dated}), &err);
    EXPECT_NE(err.find("[xtf] navigation is in projected metres (NavUnits 0): positions cannot "
                       "be mapped\n"),
              std::string::npos);
}

// The speed over ground is the towfish's SensorSpeed, or the ShipSpeed where the sensor's is 0,
// both in knots.
TEST(ReadXtf, RecordedSpeed) {
    struct Case {
        float sensor_kn;
        float ship_kn;
        std::optional<float> speed_ms;
    };
    // A knot is 1852 m an hour, about 0.514 m/s, so 3.5 knots become about 1.80 m/s.
    const float knot = 1852.0F / 3600.0F;
    // The ship's speed stands in for a sensor speed of exactly 0. A NaN does not fall back to it
    // and leaves the ping without a speed, as do -2 and 500 knots.
    const Case cases[] = {
        {3.5F, 4.0F, 3.5F * knot},
        {0.0F, 4.0F, 4.0F * knot},
        {0.0F, 0.0F, 0.0F}, // none recorded: the survey's rule leaves all-zero speeds out
        {std::nanf(""), 4.0F, std::nullopt},
        {-2.0F, 0.0F, std::nullopt},
        {500.0F, 0.0F, std::nullopt},
    };
    for (const Case& c : cases) {
        XtfPacketSpec packet = packet_at(
            0, {fixtures::xtf_u8_channel(0, ramp(8)), fixtures::xtf_u8_channel(1, ramp(8))});
        packet.sensor_speed_kn = c.sensor_kn;
        packet.ship_speed_kn = c.ship_kn;
        const SonarLog log = read_quietly(xtf_file(two_sided(), {packet}));
        ASSERT_EQ(log.pings.size(), 2U);
        for (const SonarPing& ping : log.pings) {
            // This is an assertion because the next lines read the value, which must not happen
            // when it is absent.
            ASSERT_EQ(ping.speed_ms.has_value(), c.speed_ms.has_value()) << c.sensor_kn;
            if (c.speed_ms) {
                EXPECT_NEAR(*ping.speed_ms, *c.speed_ms, 1e-6F) << c.sensor_kn;
            }
        }
    }
}

TEST(ReadXtf, SidesRangesAndTheChosenWing) {
    // Two port channels (400 and 100 kHz) and an untyped one.
    XtfFileSpec header;
    // The fields are type, bytes per sample, name and frequency. Of the two port channels the one
    // with 100 kHz wins over the one with 400, so channel 1 is chosen. Channel 7, used in the
    // packet below, is not described here at all.
    header.chaninfo = {{1, 1, "", 400.0F}, {1, 1, "", 100.0F}, {0, 1, "", 0.0F}, {2, 1, "", 0.0F}};
    EXPECT_EQ(pick_xtf_side_channel(fixtures::encode_xtf_file_header(header), XtfSide::port), 1U);
    EXPECT_EQ(pick_xtf_side_channel(fixtures::encode_xtf_file_header(header), XtfSide::starboard),
              3U);
    const auto p =
        packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8)), fixtures::xtf_u8_channel(1, ramp(8)),
                      fixtures::xtf_u8_channel(2, ramp(8)), fixtures::xtf_u8_channel(7, ramp(8))});
    const SonarLog log = read_quietly(xtf_file(header, {p}));
    ASSERT_EQ(log.pings.size(), 4U);
    // Channel 0 is typed as port but was not chosen, so its pings carry no side. They keep their
    // range, while channels without a type lose both.
    EXPECT_FALSE(log.pings[0].beam_side);
    EXPECT_EQ(log.pings[0].range_m, 50.0F); // a port channel, though not the chosen one
    EXPECT_EQ(log.pings[1].beam_side, kBeamSidePort);
    EXPECT_FALSE(log.pings[2].beam_side || log.pings[2].range_m);
    EXPECT_FALSE(log.pings[3].beam_side || log.pings[3].range_m);
    EXPECT_EQ(log.pings[2].samples.front(), 0); // no side: never reordered
    EXPECT_EQ(log.channels[0].name, "XTF Port 400 kHz");
    EXPECT_EQ(log.channels[3].name, "XTF Aux");

    // Frequency ties and missing frequencies: the lower channel number wins.
    XtfFileSpec ties;
    // Both starboard channels lack a frequency, so channel 0 wins. The port channel has a negative
    // one and is still picked, being the only one of its side.
    ties.chaninfo = {{2, 1, "", 0.0F}, {2, 1, "", 0.0F}, {1, 1, "", -5.0F}};
    const Bytes tie_header = fixtures::encode_xtf_file_header(ties);
    EXPECT_EQ(pick_xtf_side_channel(tie_header, XtfSide::starboard), 0U);
    EXPECT_EQ(pick_xtf_side_channel(tie_header, XtfSide::port), 2U);
    // Asking for no side gives 3, one past the last of the three channels, which stands for no
    // channel found.
    EXPECT_EQ(pick_xtf_side_channel(tie_header, XtfSide::none), 3U);

    // Untyped file: 0 port, 1 starboard, 2 no side; slant ranges outside 0.5..20000 dropped.
    XtfFileSpec untyped;
    auto far = fixtures::xtf_u8_channel(1, ramp(8));
    // The upper limit itself is already outside: a range of exactly 20000 is dropped while the
    // ping keeps its side.
    far.slant_range_m = 20000.0F;
    const SonarLog plain =
        read_quietly(xtf_file(untyped, {packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8)), far,
                                                      fixtures::xtf_u8_channel(2, ramp(8))})}));
    ASSERT_EQ(plain.pings.size(), 3U);
    EXPECT_EQ(plain.pings[0].beam_side, kBeamSidePort);
    EXPECT_EQ(plain.pings[1].beam_side, kBeamSideStarboard);
    EXPECT_FALSE(plain.pings[1].range_m);
    EXPECT_FALSE(plain.pings[2].beam_side || plain.pings[2].range_m);
}

TEST(ReadXtf, SampleWidths) {
    XtfFileSpec header;
    header.chaninfo = {{1, 2, "", 0.0F}, {2, 4, "", 0.0F}, {0, 0, "", 0.0F}};
    // The values run from 60000 to 60999, which needs both bytes of a sample and shows the order
    // at either end.
    std::vector<std::uint16_t> wide(1000);
    std::iota(wide.begin(), wide.end(), std::uint16_t{60000});
    // 32-bit samples: one ping within 16 bits, one that needs the top bits.
    fixtures::ByteBuilder small;
    fixtures::ByteBuilder large;
    // The second set holds the same values moved up by 8 bits, so 65535 becomes 16,776,960 and no
    // longer fits 16 bits. The reader must scale that ping down and return the same three numbers,
    // while the small ping stays as it is. The choice is made for each ping, as both are on
    // channel 1.
    for (std::uint32_t v : {0U, 1U, 65535U}) {
        small.u32(v);
        large.u32(v << 8);
    }
    const std::vector<fixtures::XtfChannelSpec> channels = {
        fixtures::xtf_u16_channel(0, wide),
        {1, 50.0F, 3, small.take()},
        {1, 50.0F, 3, large.take()},
        fixtures::xtf_u8_channel(2, ramp(5)), // BytesPerSample 0 means one byte
    };
    XtfPacketSpec p = packet_at(0, {channels[0], channels[1]});
    XtfPacketSpec q = packet_at(0, {channels[2], channels[3]});
    const SonarLog log = read_quietly(xtf_file(header, {p, q}));
    ASSERT_EQ(log.pings.size(), 4U);
    const SonarPing& u16 = log.pings[0];
    EXPECT_EQ(u16.encoding, "xtf/u16/ch0");
    EXPECT_EQ(u16.sample_count, 1000U);
    EXPECT_EQ(u16.sample_bytes, 2000U);
    ASSERT_EQ(u16.samples.size(), 1000U);
    // Port channel with fewer than 20 pings: reversed.
    EXPECT_EQ(u16.samples.front(), 60999);
    EXPECT_EQ(u16.samples.back(), 60000);
    EXPECT_EQ(log.pings[1].encoding, "xtf/u32/ch1");
    EXPECT_EQ(log.pings[1].samples, (std::vector<std::uint16_t>{0, 1, 65535}));
    EXPECT_EQ(log.pings[2].samples, (std::vector<std::uint16_t>{0, 1, 65535}));
    // sample_bytes is the size in the file, three samples of four bytes, and not the size after
    // the reduction to 16 bits.
    EXPECT_EQ(log.pings[2].sample_bytes, 12U);
    EXPECT_EQ(log.pings[3].encoding, "xtf/u8/ch2");
    EXPECT_EQ(log.pings[3].samples.size(), 5U);
}

TEST(ReadXtf, ChannelHeadersAndSamplesStayInsideThePacket) {
    // NumChansToFollow 4 with room for three channel headers.
    XtfPacketSpec four =
        packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8)), fixtures::xtf_u8_channel(1, ramp(8)),
                      fixtures::xtf_u8_channel(3, ramp(8))});
    // The packet promises a fourth channel, but ends after the third. The count alone must not
    // make the reader take bytes of the next packet for a header.
    four.chans_to_follow = 4;
    const SonarLog three = read_quietly(xtf_file(two_sided(), {four}));
    EXPECT_EQ(three.pings.size(), 3U);

    // A channel declaring more samples than the packet holds is cut at the packet end, and a
    // huge declared count allocates nothing beyond it.
    auto greedy = fixtures::xtf_u8_channel(1, ramp(16));
    greedy.num_samples = 0xFFFFFFFFU;
    const XtfPacketSpec cut = packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8)), greedy});
    const SonarLog log = read_quietly(xtf_file(two_sided(), {cut, cut}));
    ASSERT_EQ(log.pings.size(), 4U);
    // The declared count is kept as the file states it, while samples and sample_bytes show what
    // was really there. Code that walks the samples has to use their size.
    EXPECT_EQ(log.pings[1].sample_count, 0xFFFFFFFFU);
    EXPECT_EQ(log.pings[1].samples.size(), 16U);
    EXPECT_EQ(log.pings[1].sample_bytes, 16U);
    // The next packet is found from the packet length, 256 + 64 + 8 + 64 + 16 = 408 bytes, and not
    // from the false sample count.
    EXPECT_EQ(log.pings[2].record_offset, log.pings[0].record_offset + 256 + 64 + 8 + 64 + 16);
}

TEST(ReadXtf, DamageBetweenPacketsIsSkippedAndCounted) {
    const XtfPacketSpec good = packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8))});
    XtfPacketSpec zero = good;
    // The packet holds the magic but declares length 0. Going by that length would not move the
    // reader forward, so it has to search on, and the whole packet is counted as skipped.
    zero.length = 0;
    XtfPacketSpec past_end = good;
    // The declared length points far beyond the file. The walk ends there, and the remaining bytes
    // are not added to skipped_bytes.
    past_end.length = 100000;
    const Bytes zero_bytes = fixtures::encode_xtf_packet(zero);
    const Bytes garbage(30, 0x11);

    const SonarLog log =
        read_quietly(xtf_file(two_sided(), {good, good, good}, {{1, garbage}, {2, zero_bytes}}));
    ASSERT_EQ(log.pings.size(), 3U);
    EXPECT_EQ(log.skipped_bytes, garbage.size() + zero_bytes.size());

    // A packet running past the end of the file: nothing after it holds the magic.
    const SonarLog tail = read_quietly(xtf_file(two_sided(), {good, past_end}));
    EXPECT_EQ(tail.pings.size(), 1U);
    EXPECT_EQ(tail.skipped_bytes, 0U);

    // A sonar packet too short for its ping header is stepped over.
    Bytes short_file = fixtures::encode_xtf_file_header(two_sided());
    fixtures::ByteBuilder stub;
    // The fields add up to exactly the declared 200 bytes: 14 up to the end of the length and 186
    // of filling. The packet is consistent in itself and yet shorter than the 256 bytes of a ping
    // header.
    stub.u16(0xFACE).u8(0).u8(0).u16(1).fill(4, 0).u32(200).fill(186, 0);
    short_file.insert(short_file.end(), stub.data().begin(), stub.data().end());
    EXPECT_TRUE(read_quietly(short_file).pings.empty());
}

// 25 pings of one channel whose first and last eighths hold the given levels.
std::vector<XtfPacketSpec> voting_packets(std::uint16_t channel, std::uint8_t head,
                                          std::uint8_t tail, std::size_t count = 25) {
    // With 64 samples an eighth is 8, so head and tail fill the first and last 8 around a middle
    // level of 50.
    Bytes samples(64, 50);
    std::fill(samples.begin(), samples.begin() + 8, head);
    std::fill(samples.end() - 8, samples.end(), tail);
    // The first sample is one lower than the head, which identifies it after a reversal. A head of
    // 0 stays 0, since subtracting would wrap to 255.
    samples[0] = head == 0 ? 0 : head - 1; // mark the first sample
    std::vector<XtfPacketSpec> packets;
    for (std::size_t i = 0; i < count; ++i) {
        packets.push_back(packet_at(0, {fixtures::xtf_u8_channel(channel, samples)}));
    }
    return packets;
}

TEST(ReadXtf, OrientationVote) {
    struct Case {
        const char* what;
        std::uint16_t channel;
        std::uint8_t head, tail;
        std::size_t pings;
        bool reversed;
        const char* line; // nullptr: no line
    };
    // Below 20 pings there is no vote and the default holds: port reversed, starboard as stored. A
    // clear difference such as 90 against 30 overturns it, but 60 against 50 does not. In the
    // near-even cases the line states the resulting order, even though the levels lean slightly
    // the other way.
    const Case cases[] = {
        {"port, 15 pings", 0, 90, 30, 15, true, nullptr},
        {"starboard, 15 pings", 1, 30, 90, 15, false, nullptr},
        {"port strong at the start", 0, 90, 30, 25, false,
         "[xtf] ch0: echo strongest at the start of the samples: stored nadir first\n"},
        {"port about even", 0, 60, 50, 25, true,
         "[xtf] ch0: echo weakest at the start of the samples: stored far range first\n"},
        {"starboard strong at the end", 1, 30, 90, 25, true,
         "[xtf] ch1: echo weakest at the start of the samples: stored far range first\n"},
        {"starboard about even", 1, 50, 60, 25, false,
         "[xtf] ch1: echo strongest at the start of the samples: stored nadir first\n"},
    };
    for (const Case& c : cases) {
        std::string err;
        const SonarLog log = read_quietly(
            xtf_file(XtfFileSpec{}, voting_packets(c.channel, c.head, c.tail, c.pings)), &err);
        ASSERT_EQ(log.pings.size(), c.pings) << c.what;
        // With a head of 90 the marked sample is 89 * 257. It is found at the back if the ping was
        // reversed and at the front if not.
        const std::uint16_t marked = (c.head - 1) * 257;
        for (const SonarPing& p : log.pings) {
            EXPECT_EQ(c.reversed ? p.samples.back() : p.samples.front(), marked) << c.what;
        }
        if (c.line == nullptr) {
            EXPECT_EQ(err.find("[xtf] ch"), std::string::npos) << c.what;
        } else {
            EXPECT_NE(err.find(c.line), std::string::npos) << c.what << ": " << err;
        }
    }
}

// The sample order follows from where the water column lies: the dark band that ends in the
// first bottom return is at the nadir end, however bright the far range came out after the
// sonar's gain. Each wing is read back nadir first, exactly as it was recorded.
TEST(ReadXtf, OrientationFollowsTheWaterColumn) {
    struct Case {
        const char* what;
        std::uint16_t channel;
        std::uint8_t near_level, far_level;
        bool far_range_first;
        const char* line;
    };
    // With a far level above the near level, echo strength alone would take the far end for the
    // nadir. These cases pass only if the water column is consulted first, and the expected lines
    // name it as the reason.
    const Case cases[] = {
        {"port far range first, bright far range", 0, 120, 200, true,
         "[xtf] ch0: water column at the end of the samples: stored far range first\n"},
        {"port nadir first, bright far range", 0, 150, 200, false,
         "[xtf] ch0: water column at the start of the samples: stored nadir first\n"},
        {"starboard nadir first, bright far range", 1, 120, 200, false,
         "[xtf] ch1: water column at the start of the samples: stored nadir first\n"},
        // Where the far range fades the echo strength says the same.
        {"port far range first, fading far range", 0, 150, 30, true,
         "[xtf] ch0: water column at the end of the samples: stored far range first\n"},
        {"starboard far range first, fading far range", 1, 150, 30, true,
         "[xtf] ch1: water column at the end of the samples: stored far range first\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fixtures::XtfWingSpec wing;
        wing.near_level = c.near_level;
        wing.far_level = c.far_level;
        std::vector<XtfPacketSpec> packets;
        for (std::size_t i = 0; i < 25; ++i) {
            // The flag decides how the wing is written into the file. It is set to false further
            // down, so that the same generator then supplies the expected samples with the nadir
            // first.
            wing.far_range_first = c.far_range_first;
            packets.push_back(packet_at(
                2.0 * static_cast<double>(i),
                {fixtures::xtf_u8_channel(c.channel, fixtures::xtf_wing_samples(wing, i))}));
        }
        std::string err;
        const SonarLog log = read_quietly(xtf_file(two_sided(), packets), &err);
        ASSERT_EQ(log.pings.size(), 25U);
        wing.far_range_first = false;
        for (std::size_t i = 0; i < log.pings.size(); ++i) {
            // The whole ping is compared, not just its ends. The index goes into the generator as
            // well, so each ping must match the wing made for it.
            EXPECT_EQ(log.pings[i].samples, widen_u8_samples(fixtures::xtf_wing_samples(wing, i)))
                << "ping " << i;
        }
        EXPECT_NE(err.find(c.line), std::string::npos) << err;
    }
}

TEST(ReadXtf, OrientationSamplesAStrideOfLongChannels) {
    // 900 pings: stride 2, so 450 visits; the half of them shorter than 64 samples do not vote.
    std::vector<SonarPing> pings(900);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        pings[i].channel_id = 1;
        // Stride 2 visits the even indices. Those with i % 4 == 2 get 10 samples and are too
        // short, which leaves 225 of the 450 to vote.
        pings[i].samples.assign(i % 4 == 2 ? 10 : 80, 7);
        // One bright sample lifts the mean of the first eighth, 10 samples, to about 106 against 7
        // at the end. The channel therefore counts as stored nadir first and is not reversed.
        pings[i].samples[0] = 1000;
    }
    const DiagnosticCapture notes2;
    const auto result = orient_xtf_channel_samples(pings, fixtures::encode_xtf_file_header({}));
    notes2.text();
    ASSERT_EQ(result.size(), 1U);
    EXPECT_EQ(result[0], (XtfOrientation{1, 225, false}));
}

// The largest rise over the darkest level before it, walking `count` bins of a profile from
// one end inward.
double largest_rise_ratio(const std::vector<double>& profile, std::size_t count, bool from_end) {
    // Starting at infinity means that the first bin sets the darkest level without giving a ratio.
    // For the levels 10, 4, 20 the ratios are 0.4 and 5, so the result is 5. Once a bin is 0 the
    // darkest level stays 0 and no later ratio is formed. count must not exceed the size of the
    // profile.
    double darkest = std::numeric_limits<double>::infinity();
    double ratio = 0.0;
    for (std::size_t k = 0; k < count; ++k) {
        const double v = profile[from_end ? profile.size() - 1 - k : k];
        if (darkest > 0.0 && std::isfinite(darkest)) {
            ratio = std::max(ratio, v / darkest);
        }
        // The minimum is updated after the comparison. Doing it before would measure a bin against
        // itself and give a ratio of at least 1 everywhere.
        darkest = std::min(darkest, v);
    }
    return ratio;
}

// A WizMap recording: port stored far range first, its far range brighter than its water
// column; starboard stored nadir first. Both wings come out nadir first: in the first quarter
// of the mean ping a dark band ends in a return several times as bright, and the far quarter,
// read inward, has no such step.
TEST(ReadXtf, RealSideScanRecording) {
    // The recording is looked up in a folder named by an environment variable. Without the
    // variable or the file the test is skipped, not failed, and the null check comes first so that
    // an empty root is not searched.
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const auto path = std::filesystem::path(root ? root : "") / "xtfdataanalyze_000_1236.xtf";
    if (root == nullptr || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "real XTF recording not available (KESTRUNE_REALDATA)";
    }
    const DiagnosticCapture notes;
    const SonarLog log = read_xtf(path);
    const std::string err = notes.text();
    ASSERT_FALSE(log.error) << *log.error;
    // Both channels have the same number of pings, one for each packet.
    EXPECT_EQ(log.pings_per_channel,
              (std::map<std::uint32_t, std::uint64_t>{{0, 1446}, {1, 1446}}));
    EXPECT_NEAR(static_cast<double>(log.pings.back().time_ms - log.pings.front().time_ms) / 1000.0,
                244.3, 1.0);
    EXPECT_NE(err.find("[xtf] ch0: water column at the end of the samples: stored far range first"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[xtf] ch1: water column at the start of the samples: stored nadir first"),
              std::string::npos)
        << err;
    constexpr std::size_t kBins = 32;
    for (const std::uint32_t channel : {0U, 1U}) {
        SCOPED_TRACE(channel);
        std::vector<double> profile(kBins, 0.0);
        for (const SonarPing& p : log.pings) {
            if (p.channel_id != channel) {
                continue;
            }
            EXPECT_EQ(p.beam_side, channel == 0 ? kBeamSidePort : kBeamSideStarboard);
            // The check on the size comes before the samples are spread over the bins: with 512
            // samples and 32 bins each bin takes 16 neighbouring samples.
            ASSERT_EQ(p.samples.size(), 512U);
            for (std::size_t k = 0; k < p.samples.size(); ++k) {
                // The sums are not divided by the number of pings. Only ratios between bins are
                // used afterwards, and a common factor cancels out of them.
                profile[k * kBins / p.samples.size()] += p.samples[k];
            }
        }
        // A quarter of the profile is 8 bins. The near end must rise at least threefold after its
        // darkest bin, while the far end, walked inward, must stay below twofold. A wing left in
        // the wrong order would fail both.
        EXPECT_GE(largest_rise_ratio(profile, kBins / 4, false), 3.0);
        EXPECT_LT(largest_rise_ratio(profile, kBins / 4, true), 2.0);
    }
}

TEST(ReadXtf, ReadsFromAPath) {
    const auto path = std::filesystem::temp_directory_path() / "kestrune_xtf_test.xtf";
    fixtures::write_file(
        path, xtf_file(two_sided(), {packet_at(0, {fixtures::xtf_u8_channel(0, ramp(8))})}));
    const DiagnosticCapture notes3;
    const SonarLog log = read_xtf(path);
    notes3.text();
    // The file is deleted before the checks, so it does not stay behind when one of them fails.
    std::filesystem::remove(path);
    EXPECT_FALSE(log.error);
    EXPECT_EQ(log.pings.size(), 1U);
}

// Writers begin an XTF with its file header (FileFormat 0x7B); 0xFACE opens each packet after
// it. Such a file is known by its content under any name, and one of soundings only says what
// it holds instead of that its content matches no format.
TEST(XtfReader, KnownByItsContentUnderAnyName) {
    // Builds a header of the wanted kind, pads it with zeros to whole blocks of 1024 bytes and
    // adds three packets. Type 0 makes them side-scan packets; another type gives a file of the
    // same shape with other contents.
    const auto written = [](fixtures::XtfLead lead, std::size_t header_blocks,
                            std::uint8_t header_type = 0) {
        XtfFileSpec spec = two_sided();
        spec.lead = lead;
        Bytes bytes = fixtures::encode_xtf_file_header(spec);
        bytes.resize(1024 * header_blocks, 0);
        for (int i = 0; i < 3; ++i) {
            XtfPacketSpec packet = packet_at(
                i, {fixtures::xtf_u8_channel(0, ramp(64)), fixtures::xtf_u8_channel(1, ramp(64))});
            packet.header_type = header_type;
            const Bytes encoded = fixtures::encode_xtf_packet(packet);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
        return bytes;
    };
    XtfFileSpec bare;
    bare.lead = fixtures::XtfLead::file_format;
    Bytes header_alone = fixtures::encode_xtf_file_header(bare);
    // The header is followed by zeros up to 4096 bytes, so there is plenty to search but no packet
    // magic to find.
    header_alone.resize(4096, 0);
    struct Case {
        const char* what;
        Bytes bytes;
        bool xtf;
    };
    // Recognition needs the FileFormat byte together with a packet magic after the header, or the
    // magic at the very start. It is stricter than the parser: packets after a header of zeros are
    // read when the file is parsed as XTF, but they do not identify it.
    const Case cases[] = {
        {"file header, then packets", written(fixtures::XtfLead::file_format, 1), true},
        {"file header of two blocks", written(fixtures::XtfLead::file_format, 2), true},
        {"packet magic in the first bytes", written(fixtures::XtfLead::packet_magic, 1), true},
        {"file header without packets", header_alone, false},
        {"packets after a header of zeros", written(fixtures::XtfLead::zeros, 1), false},
        {"FileFormat byte alone", Bytes{0x7B, 0x01, 0x57, 0x69, 0x7A, 0x4D}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sniff_xtf(FileHead{c.bytes, c.bytes.size()}), c.xtf) << c.what;
    }

    fixtures::TemporaryFolder folder;
    fixtures::write_file(folder / "survey.bin", written(fixtures::XtfLead::file_format, 1));
    // Type 2 turns the three packets into soundings. The format is still recognised, and the error
    // then says what the file holds.
    fixtures::write_file(folder / "soundings.xtf", written(fixtures::XtfLead::file_format, 1, 2));
    const DiagnosticCapture notes;
    const OpenedSonarLog renamed = open_sonar_log(folder / "survey.bin");
    EXPECT_EQ(renamed.format, SonarFormat::Xtf);
    EXPECT_FALSE(renamed.log.error) << *renamed.log.error;
    EXPECT_EQ(renamed.log.pings.size(), 6U);
    const OpenedSonarLog soundings = open_sonar_log(folder / "soundings.xtf");
    EXPECT_EQ(soundings.format, SonarFormat::Xtf);
    EXPECT_EQ(soundings.log.error, "3 bathymetry pings, no side-scan channel");
}

// Soundings come in the packet type of each multibeam system (R2Sonic through QINSy writes 65):
// a file of any of them says what it holds; packets of other kinds (attitude, notes) do not
// count as soundings.
TEST(XtfReader, EveryBathymetryPacketTypeCounts) {
    fixtures::XtfFileSpec file;
    file.chaninfo = {{1, 1, "port", 100.0F}, {2, 1, "stbd", 100.0F}};
    const Bytes header = fixtures::encode_xtf_file_header(file);
    struct Case {
        std::uint8_t type;
        std::optional<std::string> error;
    };
    // Each listed sounding type must give the same message with the count of 4. The last three
    // types are not counted, and a file with nothing else gives no pings and no error from the
    // parser.
    const Case cases[] = {
        {2, "4 bathymetry pings, no side-scan channel"},
        {17, "4 bathymetry pings, no side-scan channel"},
        {28, "4 bathymetry pings, no side-scan channel"},
        {61, "4 bathymetry pings, no side-scan channel"},
        {65, "4 bathymetry pings, no side-scan channel"},
        {66, "4 bathymetry pings, no side-scan channel"},
        {68, "4 bathymetry pings, no side-scan channel"},
        {3, std::nullopt},  // attitude
        {1, std::nullopt},  // notes
        {79, std::nullopt}, // water column
    };
    for (const Case& c : cases) {
        // The cast makes the trace print a number; an unsigned byte would be printed as a
        // character.
        SCOPED_TRACE(static_cast<int>(c.type));
        Bytes bytes = header;
        for (int i = 0; i < 4; ++i) {
            fixtures::XtfPacketSpec packet;
            packet.header_type = c.type;
            packet.padding = 300;
            const Bytes encoded = fixtures::encode_xtf_packet(packet);
            bytes.insert(bytes.end(), encoded.begin(), encoded.end());
        }
        const SonarLog log = read_xtf_bytes(bytes);
        EXPECT_TRUE(log.pings.empty());
        EXPECT_EQ(log.error, c.error);
    }
}

} // namespace
} // namespace kestrune
