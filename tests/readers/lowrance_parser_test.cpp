/*
 * Checks how SL2 and SL3 sonar recordings are decoded, with byte images built from frame specs and
 * with real recordings where they are available. A spec is encoded to bytes, and those bytes go
 * through the copying frame walk, the in-memory reader or, written to a temporary folder, the file
 * reader. Several tests run the same bytes through more than one of these paths and require equal
 * results, so a change to one path must be matched in the others. Expected offsets and byte counts
 * are worked out from the header lengths, which depend on both version and channel type. The tests
 * on real recordings skip themselves when KESTRUNE_REALDATA does not lead to the file.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/diagnostics.hpp"
#include "nav/track_heading.hpp"
#include "readers/lowrance_parser.hpp"
#include "readers/reader_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <tbb/task_arena.h>

namespace kestrune {
namespace {

using fixtures::encode_lowrance_file;
using fixtures::LowranceFrameSpec;

// Fields not set here keep the defaults of the spec, and many expectations below rest on them: 16
// samples, a depth of 10 ft (3.048 m), a range of 100 ft (30.48 m), a temperature of 12.5 and no
// position. Changing a default in the builder moves those numbers.
LowranceFrameSpec frame(std::uint16_t type, std::uint32_t index = 0) {
    LowranceFrameSpec spec;
    spec.channel_type = type;
    spec.frame_index = index;
    return spec;
}

// Both versions run through the same expectations, because the layouts differ in header length and
// field positions but must decode to the same values. Only the offset of the second frame depends
// on the version.
TEST(LowranceWalk, DecodesTheFieldsOfBothLayouts) {
    for (const int version : {2, 3}) {
        LowranceFrameSpec spec = frame(2, 77);
        spec.upper_limit_ft = 10.0F;
        spec.lower_limit_ft = 110.0F;
        spec.depth_ft = 33.0F;
        spec.water_temp = 14.25F;
        spec.easting = fixtures::lowrance_easting(10.5);
        spec.northing = fixtures::lowrance_northing(60.149);
        // A quarter turn to the left is -90 degrees, which the walk has to bring into the range
        // from 0 up to 360, giving 270.
        spec.heading_rad = -static_cast<float>(M_PI) / 2.0F;
        spec.time_offset_ms = 123456;
        spec.samples = {0, 1, 200, 255};
        const auto bytes = encode_lowrance_file(version, {spec, frame(0, 78)});
        const LowranceFile file = walk_lowrance_frames(bytes);
        ASSERT_EQ(file.frames.size(), 2U) << version;
        EXPECT_EQ(file.frames_decoded, 2U);
        EXPECT_EQ(file.trailing_bytes, 0U);
        const LowranceFrame& f = file.frames[0];
        EXPECT_EQ(f.channel_type, 2U);
        EXPECT_EQ(f.frame_index, 77U);
        EXPECT_EQ(f.file_offset, 8U);
        // The file header takes 8 bytes, so the first frame starts at 8. The second follows the
        // first one's header and four samples: 8 + 144 + 4 = 156 in SL2 and 8 + 168 + 4 = 180 in
        // SL3.
        EXPECT_EQ(file.frames[1].file_offset, 8U + (version == 3 ? 168U : 144U) + 4U);
        EXPECT_EQ(f.time_offset_ms, 123456U);
        EXPECT_EQ(f.samples, (std::vector<std::uint8_t>{0, 1, 200, 255}));
        // The range is the distance between the two limits, not the lower limit alone: 110 - 10 =
        // 100 ft, or 30.48 m. Depth is kept in feet as recorded and also converted to metres.
        EXPECT_FLOAT_EQ(*f.range_m, 100.0F * 0.3048F);
        EXPECT_FLOAT_EQ(f.depth_ft, 33.0F);
        EXPECT_FLOAT_EQ(f.depth_m, 33.0F * 0.3048F);
        EXPECT_EQ(f.water_temp, 14.25F);
        EXPECT_NEAR(*f.heading_deg, 270.0F, 1e-4);
        // Whole metres of easting and northing.
        EXPECT_NEAR(f.latitude, 60.149, 2e-5);
        // Rounding to a whole metre can move the position by half a metre, roughly 5e-6 degrees of
        // longitude on the Mercator scale, so the tolerance of 2e-5 leaves room for it but would
        // still catch an error of a few metres.
        EXPECT_NEAR(f.longitude, 10.5, 2e-5);
    }
}

// The frame's GPS speed over ground, in knots in the file, read as metres per second; a value
// that is no speed, or a speed without a fix, gives none.
TEST(LowranceWalk, ReadsTheGpsSpeedOverGround) {
    struct Case {
        const char* what;
        float knots;
        bool fix;
        std::optional<float> speed_ms;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The limit is 50 m/s, and the rows stand on either side of it: 97 kt is about 49.90 m/s and
    // is kept, 98 kt is about 50.42 m/s and is refused. Zero is a valid speed and must come back
    // as 0, not as an empty value.
    const Case cases[] = {
        {"2.3 kt", 2.3F, true, static_cast<float>(2.3F * kMetresPerSecondPerKnot)},
        {"at rest", 0.0F, true, 0.0F},
        {"97 kt, just under 50 m/s", 97.0F, true,
         static_cast<float>(97.0F * kMetresPerSecondPerKnot)},
        {"98 kt, over 50 m/s", 98.0F, true, std::nullopt},
        {"negative", -1.0F, true, std::nullopt},
        {"not a number", nan, true, std::nullopt},
        {"infinite", inf, true, std::nullopt},
        {"no fix", 2.3F, false, std::nullopt},
    };
    for (const int version : {2, 3}) {
        for (const Case& c : cases) {
            LowranceFrameSpec spec = frame(2);
            spec.gps_speed_kn = c.knots;
            // Without this the easting and northing stay at zero, which is read as no position.
            // The last row gives a speed that would otherwise be accepted, so its empty result
            // comes from the missing fix alone.
            if (c.fix) {
                spec.easting = fixtures::lowrance_easting(10.5);
                spec.northing = fixtures::lowrance_northing(60.149);
            }
            const LowranceFile file = walk_lowrance_frames(encode_lowrance_file(version, {spec}));
            ASSERT_EQ(file.frames.size(), 1U) << version << " " << c.what;
            // The optionals are compared exactly, so an empty value and a speed of 0 are different
            // results. The expected speeds are therefore computed with the same constant and
            // narrowed to float, as the reader stores them.
            EXPECT_EQ(file.frames[0].speed_ms, c.speed_ms) << version << " " << c.what;
        }
    }
}

// Every ping of a frame carries its speed: both halves of a composite side-scan frame too.
TEST(LowranceReader, PingsCarryTheFrameSpeed) {
    for (const int version : {2, 3}) {
        std::vector<LowranceFrameSpec> frames;
        // Type 0 gives one ping and the composite type 5 gives two, hence three pings from two
        // frames.
        for (const std::uint16_t type : {0, 5}) {
            LowranceFrameSpec spec = frame(type, static_cast<std::uint32_t>(frames.size()));
            spec.easting = fixtures::lowrance_easting(10.5);
            spec.northing = fixtures::lowrance_northing(60.149);
            spec.gps_speed_kn = 4.0F;
            frames.push_back(spec);
        }
        const SonarLog log = read_lowrance(encode_lowrance_file(version, frames));
        ASSERT_EQ(log.pings.size(), 3U) << version;
        for (const SonarPing& ping : log.pings) {
            ASSERT_TRUE(ping.speed_ms) << version << " channel " << ping.channel_id;
            // The conversion is written out from 1852 m to the nautical mile rather than taken
            // from the shared constant, so a wrong constant would fail here: 4 kt is about 2.058
            // m/s.
            EXPECT_FLOAT_EQ(*ping.speed_ms, static_cast<float>(4.0 * 1852.0 / 3600.0));
        }
    }
}

// Covers where the walk stops, what it passes over and what it counts as trailing. A missing file
// header or an unknown version yields no frames and no trailing bytes, whereas a last frame whose
// header is incomplete is counted in full.
TEST(LowranceWalk, FileAndFrameEdges) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t frames;
        std::uint64_t trailing;
        std::size_t first_samples = 0;
    };
    auto sl3_type7 = frame(7);
    auto sl3_type2 = frame(2);
    auto header_only = frame(1);
    // The frame claims 50 samples but its size leaves room for the header alone. The size wins:
    // the frame is kept with no samples, and nothing is read from what follows it.
    header_only.samples.clear();
    header_only.sample_count = 50;
    auto past_end = frame(1);
    // Size and sample count both promise 1000 samples while the builder writes 16. As the header
    // is whole, the frame is kept with the 16 samples that are present.
    past_end.frame_size = 144 + 1000;
    past_end.sample_count = 1000;
    auto too_small = frame(1);
    // One byte less than the SL2 header of 144. Such a size cannot be used to step to the next
    // frame, so the walk has to search for it.
    too_small.frame_size = 143;
    // Takes its bytes by value, so the caller's image stays whole. The count must not exceed the
    // size of the image, since the unsigned subtraction would wrap around.
    const auto cut = [](std::vector<std::uint8_t> bytes, std::size_t n) {
        bytes.resize(bytes.size() - n);
        return bytes;
    };
    // The trailing counts follow from the frame lengths. An SL2 frame is 144 + 16 = 160 bytes, so
    // cutting 20 leaves 140, less than a header. An SL3 frame of type 0 is 168 + 16 = 184 bytes,
    // so cutting 60 leaves 124. The damaged frame in the middle adds nothing to the trailing
    // count, because a whole frame follows it.
    const Case cases[] = {
        {"header only", encode_lowrance_file(2, {}), 0, 0},
        {"one byte", {2}, 0, 0},
        {"unknown version", encode_lowrance_file(4, {frame(0)}), 0, 0},
        {"SL3 type 7 has a 128-byte header", encode_lowrance_file(3, {sl3_type7}), 1, 0, 16},
        {"SL3 type 2 has a 168-byte header", encode_lowrance_file(3, {sl3_type2}), 1, 0, 16},
        {"size equal to the header", encode_lowrance_file(2, {header_only}), 1, 0, 0},
        {"last frame cut by the file's end", encode_lowrance_file(2, {past_end}), 1, 0, 16},
        // A damaged frame is passed over to the next whole one.
        {"frame size below the header", encode_lowrance_file(2, {frame(0), too_small, frame(0)}), 2,
         0, 16},
        {"header past the file's end", cut(encode_lowrance_file(2, {frame(0), frame(0)}), 20), 1,
         140, 16},
        {"SL3 frame too short for its type", cut(encode_lowrance_file(3, {frame(0)}), 60), 0, 124},
    };
    for (const Case& c : cases) {
        const LowranceFile file = walk_lowrance_frames(c.bytes);
        // Has to be an ASSERT: the first frame is indexed below, and a walk that found too few
        // frames would otherwise be read out of bounds.
        ASSERT_EQ(file.frames.size(), c.frames) << c.what;
        EXPECT_EQ(file.trailing_bytes, c.trailing) << c.what;
        if (c.frames > 0) {
            EXPECT_EQ(file.frames[0].samples.size(), c.first_samples) << c.what;
        }
    }
}

// Each field is judged by itself: a bad limit, position or heading empties that value and leaves
// the others of the frame as they are. The rows state the full outcome so that a rule leaking into
// a neighbouring field shows up.
TEST(LowranceWalk, ValueRules) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        LowranceFrameSpec spec;
        std::optional<float> range_m;
        bool has_fix;
        float depth_m;
        bool has_heading;
        bool has_temperature;
    };
    // Starts from a frame with a valid fix at 60 N, 10 E and default values, then applies the
    // change of one row. A row therefore names just what it breaks, and what it does not touch
    // must still be read as valid.
    const auto with = [](auto change) {
        LowranceFrameSpec s = frame(0);
        s.easting = fixtures::lowrance_easting(10.0);
        s.northing = fixtures::lowrance_northing(60.0);
        change(s);
        return s;
    };
    // The rows sit around the limits. 10 to 16.4 ft is a range of 1.95 m and is kept, while 6600
    // ft is 2011.68 m and is refused. The Mercator square reaches about 20 million metres from its
    // centre, so an easting of 30 million or a northing of -25 million lies outside it and counts
    // as no fix, while 84.9 N is still inside.
    const Case cases[] = {
        {"short range kept", with([](auto& s) {
             s.upper_limit_ft = 10.0F;
             s.lower_limit_ft = 16.4F;
         }),
         (16.4F - 10.0F) * 0.3048F, true, 3.048F, true, true},
        {"equal limits", with([](auto& s) {
             s.upper_limit_ft = 5.0F;
             s.lower_limit_ft = 5.0F;
         }),
         std::nullopt, true, 3.048F, true, true},
        {"range above 2000 m", with([](auto& s) { s.lower_limit_ft = 6600.0F; }), std::nullopt,
         true, 3.048F, true, true},
        {"no fix", with([](auto& s) {
             s.easting = 0;
             s.northing = 0;
         }),
         30.48F, false, 3.048F, true, true},
        {"longitude beyond 180", with([](auto& s) { s.easting = 30'000'000; }), 30.48F, false,
         3.048F, true, true},
        {"northing at the end of its range", with([](auto& s) { s.northing = 2'147'483'647; }),
         30.48F, false, 3.048F, true, true},
        {"northing past the Mercator square", with([](auto& s) { s.northing = -25'000'000; }),
         30.48F, false, 3.048F, true, true},
        {"far north, still on the chart",
         with([](auto& s) { s.northing = fixtures::lowrance_northing(84.9); }), 30.48F, true,
         3.048F, true, true},
        {"non-finite values", with([&](auto& s) {
             // A depth that is not finite becomes 0, because the depth field is a plain float.
             // Range, heading and temperature are optional and become empty instead, so a caller
             // can tell them from a real zero.
             s.depth_ft = nan;
             s.heading_rad = nan;
             s.water_temp = std::numeric_limits<float>::infinity();
             s.lower_limit_ft = nan;
         }),
         std::nullopt, true, 0.0F, false, false},
    };
    for (const Case& c : cases) {
        const LowranceFile file = walk_lowrance_frames(encode_lowrance_file(2, {c.spec}));
        ASSERT_EQ(file.frames.size(), 1U) << c.what;
        const LowranceFrame& f = file.frames[0];
        ASSERT_EQ(f.range_m.has_value(), c.range_m.has_value()) << c.what;
        if (c.range_m) {
            EXPECT_FLOAT_EQ(*f.range_m, *c.range_m) << c.what;
        }
        // A missing fix is stored as latitude and longitude both exactly 0, so one coordinate
        // other than 0 is enough to count as a position.
        EXPECT_EQ(f.latitude != 0.0 || f.longitude != 0.0, c.has_fix) << c.what;
        if (!c.has_fix) {
            EXPECT_EQ(f.latitude, 0.0) << c.what;
            EXPECT_EQ(f.longitude, 0.0) << c.what;
        }
        EXPECT_FLOAT_EQ(f.depth_m, c.depth_m) << c.what;
        EXPECT_EQ(f.heading_deg.has_value(), c.has_heading) << c.what;
        EXPECT_EQ(f.water_temp.has_value(), c.has_temperature) << c.what;
    }
}

TEST(LowranceWalk, HeadingsStayBelow360) {
    auto spec = frame(0);
    // About -6e-11 degrees. Adding 360 to so small a negative number rounds to exactly 360 in
    // single precision, so wrapping by addition alone would break the upper bound checked below.
    spec.heading_rad = -1e-12F;
    const LowranceFile file = walk_lowrance_frames(encode_lowrance_file(2, {spec}));
    ASSERT_TRUE(file.frames[0].heading_deg);
    EXPECT_GE(*file.frames[0].heading_deg, 0.0F);
    EXPECT_LT(*file.frames[0].heading_deg, 360.0F);
}

// A composite frame holds both sides in one run of samples, port first and from the far edge
// inwards. The port half is reversed so that both pings start at the boat. With seven samples the
// odd one goes to starboard: three to port (12, 11, 10) and four to starboard (13 to 16).
TEST(LowranceReader, CompositeFrameSplitsIntoTwoWings) {
    auto composite = frame(5, 9);
    composite.samples = {10, 11, 12, 13, 14, 15, 16};
    composite.upper_limit_ft = 0.0F;
    // 60 m expressed in feet. The frame's range spans both sides, so each half gets 30 m.
    composite.lower_limit_ft = 60.0F / 0.3048F;
    auto no_range = composite;
    // Both limits are now 0, which gives no range. The frame is still split, and neither half may
    // carry a range.
    no_range.lower_limit_ft = 0.0F;
    const SonarLog log = read_lowrance(encode_lowrance_file(3, {composite, no_range, frame(0)}));
    ASSERT_EQ(log.pings.size(), 5U);
    const SonarPing& port = log.pings[0];
    const SonarPing& starboard = log.pings[1];
    EXPECT_EQ(port.samples, (std::vector<std::uint16_t>{12, 11, 10}));
    EXPECT_EQ(starboard.samples, (std::vector<std::uint16_t>{13, 14, 15, 16}));
    EXPECT_EQ(port.channel_id, 5U);
    EXPECT_EQ(port.beam_side, kBeamSidePort);
    // The starboard half gets the channel number of the frame plus 1000, so the halves count as
    // separate channels, while both keep the frame index 9 as their sequence.
    EXPECT_EQ(starboard.channel_id, 1005U);
    EXPECT_EQ(starboard.beam_side, kBeamSideStarboard);
    EXPECT_NEAR(*port.range_m, 30.0F, 1e-4);
    EXPECT_NEAR(*starboard.range_m, 30.0F, 1e-4);
    EXPECT_FALSE(log.pings[2].range_m);
    EXPECT_FALSE(log.pings[3].range_m);
    EXPECT_EQ(port.sequence, 9U);
    EXPECT_EQ(starboard.sequence, 9U);
    EXPECT_EQ(port.sample_count, 3U);
    EXPECT_EQ(starboard.sample_bytes, 4U);
    EXPECT_NEAR(*log.pings[4].range_m, 30.48F, 1e-4); // the 2D sonar's frame range
    EXPECT_FALSE(log.pings[4].beam_side);
    // Counts frames, not pings: two composites and one plain frame make three records but five
    // pings.
    EXPECT_EQ(log.records_parsed, 3U);
    EXPECT_EQ(log.resync_count, 0U);
    EXPECT_EQ(log.pings_per_channel,
              (std::map<std::uint32_t, std::uint64_t>{{0, 1}, {5, 2}, {1005, 2}}));
    // The table goes by rising channel number, not by first appearance: channel 0 comes first
    // although its frame is the last in the file.
    const std::vector<ChannelInfo> channels = {
        {"Primary 2D", "sonar_2d", std::nullopt, 0, 1},
        {"SideScan composite (port half)", "port_sidescan", std::nullopt, 5, 1},
        {"SideScan composite (starboard half)", "starboard_sidescan", std::nullopt, 1005, 1},
    };
    EXPECT_EQ(log.channels, channels);
}

TEST(LowranceReader, ChannelTableAndPingFields) {
    std::vector<LowranceFrameSpec> frames;
    // The types are out of order to show two different orders in the result: pings stay in file
    // order, while the channel table is sorted. Type 9 has no entry in the table, yet its ping is
    // kept and counted, which gives five channels and six pings.
    for (const std::uint16_t type : {4, 3, 2, 1, 0, 9}) {
        auto spec = frame(type, type);
        spec.samples = {200, 1};
        spec.time_offset_ms = 1000U * type;
        spec.depth_ft = 20.0F;
        frames.push_back(spec);
    }
    const SonarLog log = read_lowrance(encode_lowrance_file(2, frames));
    ASSERT_FALSE(log.error);
    EXPECT_EQ(log.generation, kNotGarmin);
    ASSERT_EQ(log.channels.size(), 5U);
    const char* names[] = {"Primary 2D", "Secondary 2D", "DownScan", "SideScan left",
                           "SideScan right"};
    const char* keys[] = {"sonar_2d", "sonar_2d", "chirp_downscan", "port_sidescan",
                          "starboard_sidescan"};
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(log.channels[i], (ChannelInfo{names[i], keys[i], std::nullopt, i, 1}));
    }
    ASSERT_EQ(log.pings.size(), 6U);
    const SonarPing& left = log.pings[1];
    EXPECT_EQ(left.channel_id, 3U);
    EXPECT_EQ(left.beam_side, kBeamSidePort);
    // A frame holding one side alone keeps its full range of 100 ft (30.48 m). The halving applies
    // to the composite type.
    EXPECT_NEAR(*left.range_m, 30.48F, 1e-4);
    EXPECT_EQ(left.encoding, "u8");
    EXPECT_EQ(left.samples, (std::vector<std::uint16_t>{200, 1}));
    EXPECT_EQ(left.time_ms, 3000U);
    // The second frame starts after the file header and one frame of 144 header bytes and two
    // samples: 8 + 146 = 154.
    EXPECT_EQ(left.record_offset, 8U + 146U);
    EXPECT_EQ(left.sample_offset, 0U);
    EXPECT_FLOAT_EQ(left.depth_m, 20.0F * 0.3048F);
    EXPECT_FLOAT_EQ(left.depth_ft, 20.0F);
    EXPECT_EQ(left.water_temp_c, 12.5F);
    EXPECT_EQ(log.pings[0].beam_side, kBeamSideStarboard);
    EXPECT_EQ(log.pings[5].channel_id, 9U);
    EXPECT_EQ(log.pings_per_channel.at(9), 1U);
}

// A channel whose headings are nearly all zero is taken to have no compass, and its headings are
// replaced by the direction of the track. The rows pin the limit: 95 zeros of 100 pings drop the
// headings, 94 keep them.
TEST(LowranceReader, ConstantZeroHeadingsGiveWayToTheTrack) {
    struct Case {
        int zero_headings; // of 100 pings; the others have a heading of 45 deg or none
        bool others_have_heading;
        bool dropped;
    };
    // The last row shows what the share is taken of. Its six other pings have no heading, so all
    // the headings present are zero, yet they are kept: 94 is measured against all 100 pings, not
    // against the 94 that have a heading.
    const Case cases[] = {
        {95, true, true}, {94, true, false}, {95, false, true}, {94, false, false}};
    for (const Case& c : cases) {
        std::vector<LowranceFrameSpec> frames;
        for (int i = 0; i < 100; ++i) {
            auto spec = frame(2, static_cast<std::uint32_t>(i));
            // Due east, 10 m a ping.
            spec.easting = fixtures::lowrance_easting(10.0) + 10 * i;
            spec.northing = fixtures::lowrance_northing(60.0);
            if (i < c.zero_headings) {
                // Odd pings record 359.9995 degrees, a hair to the left of north. They must count
                // as zero just like 0, or half of the zeros would be missed and no row would reach
                // the limit.
                spec.heading_rad = i % 2 == 0 ? 0.0F : 359.9995F / 57.29578F;
            } else {
                spec.heading_rad = c.others_have_heading ? static_cast<float>(M_PI / 4)
                                                         : std::numeric_limits<float>::quiet_NaN();
            }
            frames.push_back(spec);
        }
        const SonarLog log = read_lowrance(encode_lowrance_file(2, frames));
        ASSERT_EQ(log.pings.size(), 100U);
        const float first = *log.pings[0].heading_deg;
        if (c.dropped) {
            // The track runs due east, so a heading of 90 can come only from the positions, as no
            // frame records it.
            EXPECT_NEAR(first, 90.0F, 0.5F) << c.zero_headings; // from the track
        } else {
            EXPECT_NEAR(std::fmod(first, 360.0F), 0.0F, 0.01F) << c.zero_headings;
        }
    }
}

// One garbled fix 5 km off the track (an SL2 frame keeps no checksum) would stretch every map
// product to it: the ping is left without a position and the log says so.
TEST(LowranceReader, StrayFixIsLeftOutWithANote) {
    std::vector<LowranceFrameSpec> frames;
    for (int i = 0; i < 60; ++i) {
        auto spec = frame(2, static_cast<std::uint32_t>(i));
        spec.easting = fixtures::lowrance_easting(10.0) + 2 * i;
        spec.northing = fixtures::lowrance_northing(60.0);
        frames.push_back(spec);
    }
    // Mercator metres are stretched by 1 / cos(latitude), which is 2 at 60 N, so 10,000 of them
    // are the 5 km on the ground. The neighbouring fixes are 2 Mercator metres apart.
    frames[30].easting += 10'000;
    const SonarLog log = read_lowrance(encode_lowrance_file(2, frames));
    ASSERT_EQ(log.pings.size(), 60U);
    EXPECT_FALSE(ping_has_fix(log.pings[30]));
    // The stray ping is told apart by its address in the vector. The other 59 must keep their
    // fixes, so a filter that also drops the neighbours of the stray one fails.
    EXPECT_TRUE(std::ranges::all_of(log.pings, [&](const SonarPing& ping) {
        return &ping == &log.pings[30] || ping_has_fix(ping);
    }));
    // The expected text comes from the function that words the note, called with a count of one.
    // Comparing the whole list also proves that no other note was made.
    EXPECT_EQ(log.notes, (std::vector<std::string>{*stray_fix_note("lowrance", 1)}));
}

TEST(LowranceReader, VersionWordDecidesTheLayoutNotTheName) {
    const auto folder = std::filesystem::temp_directory_path() / "kestrune_lowrance_test";
    auto spec = frame(2, 5);
    // SL3 bytes under an SL2 name: a reader that went by the extension would look for the fields
    // in the wrong places.
    fixtures::write_file(folder / "log.sl2", encode_lowrance_file(3, {spec, spec}));
    const SonarLog log = read_lowrance_sl(folder / "log.sl2");
    const SonarLog missing = read_lowrance_sl(folder / "absent.sl2");
    fixtures::write_file(folder / "empty.sl2", {});
    const SonarLog empty = read_lowrance_sl(folder / "empty.sl2");
    // The reads are finished by now, and the folder is removed before the first ASSERT, which
    // would leave the test early if it failed.
    std::filesystem::remove_all(folder);
    ASSERT_EQ(log.pings.size(), 2U);
    // The second frame lies one SL3 frame after the file header, 8 + 168 + 16 = 192. With the SL2
    // layout it would be at 168.
    EXPECT_EQ(log.pings[1].record_offset, 8U + 168U + 16U);
    // The cause is kept: without it the caller could only say that no pings were parsed.
    EXPECT_EQ(missing.error, "Cannot read Lowrance file: No such file or directory (os error 2)");
    EXPECT_TRUE(missing.pings.empty());
    EXPECT_TRUE(missing.channels.empty());
    EXPECT_EQ(empty.error, "Cannot read Lowrance file: File is empty");
}

// The reader decodes the frames where they lie; the frame walk copies them first. Both must
// give the same pings, before the track fills in headings.
TEST(LowranceReader, InPlaceDecodingGivesThePingsOfTheFrameWalk) {
    auto composite = frame(5, 2);
    composite.samples = {1, 2, 3, 4, 5};
    auto port = frame(3, 1);
    port.samples = {7, 8, 9};
    auto cut = frame(2, 3);
    // 40 samples, of which the cut below takes 20, so the last frame runs past the end of the
    // bytes and must keep the remaining 20 in both paths.
    cut.samples = std::vector<std::uint8_t>(40, 6);
    for (const int version : {2, 3}) {
        std::vector<std::uint8_t> bytes = encode_lowrance_file(version, {port, composite, cut});
        bytes.resize(bytes.size() - 20); // the last frame's samples cut short
        const SonarLog log = read_lowrance(bytes);
        const std::vector<SonarPing> walked =
            lowrance_frames_to_pings(walk_lowrance_frames(bytes).frames);
        ASSERT_EQ(log.pings.size(), walked.size()) << version;
        for (std::size_t i = 0; i < walked.size(); ++i) {
            // Samples, channel, offset and sequence are compared because filling in headings
            // leaves them alone. Headings are left out, since the reader may have replaced its own
            // by this point.
            EXPECT_EQ(log.pings[i].samples, walked[i].samples) << version << " ping " << i;
            EXPECT_EQ(log.pings[i].channel_id, walked[i].channel_id);
            EXPECT_EQ(log.pings[i].record_offset, walked[i].record_offset);
            EXPECT_EQ(log.pings[i].sequence, walked[i].sequence);
        }
        EXPECT_EQ(log.pings.back().samples.size(), 20U) << version;
    }
}

// A file is read through a window far smaller than a large recording, so frames straddle its
// edges; reading the file must give exactly the log of its bytes in memory.
TEST(LowranceReader, ReadingTheFileGivesTheLogOfItsBytes) {
    std::vector<LowranceFrameSpec> frames;
    for (std::uint32_t i = 0; i < 1200; ++i) {
        static constexpr std::uint16_t kTypes[] = {0, 2, 5, 3, 4};
        auto spec = frame(kTypes[i % 5], i);
        // Lengths vary from 1000 to 3999 samples, so frame boundaries fall at irregular places
        // relative to the window.
        spec.samples.resize(1000 + (i * 37) % 3000);
        for (std::size_t k = 0; k < spec.samples.size(); ++k) {
            // The value depends on both the frame and the position in it, so samples taken from a
            // wrong offset or a neighbouring frame do not match by accident.
            spec.samples[k] = static_cast<std::uint8_t>(k * 7 + i);
        }
        spec.easting = fixtures::lowrance_easting(10.0) + static_cast<std::int32_t>(i);
        spec.northing = fixtures::lowrance_northing(60.0) + static_cast<std::int32_t>(i / 3);
        spec.time_offset_ms = 100 * i;
        frames.push_back(spec);
    }
    struct Case {
        const char* what;
        std::size_t cut;  // bytes removed from the end
        bool into_header; // or all but the last frame's first 20 bytes
    };
    const Case cases[] = {
        {"whole file", 0, false},
        {"last frame's samples cut short", 100, false},
        {"last frame's header cut short", 0, true},
    };
    const auto folder = std::filesystem::temp_directory_path() / "kestrune_lowrance_window_test";
    for (const int version : {2, 3}) {
        const std::vector<std::uint8_t> whole = encode_lowrance_file(version, frames);
        // Guards the premise of the test: with a file much smaller than 3 MiB, frames might no
        // longer cross the edges of the window, and the comparison would prove little.
        ASSERT_GT(whole.size(), 3U << 20);
        const std::size_t last_frame =
            fixtures::lowrance_header_length(version, frames.back().channel_type) +
            frames.back().samples.size();
        for (const Case& c : cases) {
            // Either a fixed cut that leaves the last header whole, or one that leaves 20 bytes of
            // that frame, too few for its header in both versions.
            const std::size_t cut = c.into_header ? last_frame - 20 : c.cut;
            const std::vector<std::uint8_t> bytes(whole.begin(), whole.end() - cut);
            fixtures::write_file(folder / "log.sl2", bytes);
            const SonarLog from_file = read_lowrance_sl(folder / "log.sl2");
            const SonarLog from_bytes = read_lowrance(bytes);
            ASSERT_FALSE(from_file.error) << c.what;
            // One frame in five is a composite and gives two pings: 1200 + 240 = 1440. The last
            // frame has type 4 and gives a single ping, so losing its header costs exactly one,
            // while the cut of 100 bytes costs none.
            EXPECT_EQ(from_file.pings.size(), 1200U + 240U - (cut > 100 ? 1 : 0))
                << version << " " << c.what;
            EXPECT_TRUE(from_file == from_bytes) << version << " " << c.what;
            // The file walk has to agree with the walk over the bytes as well, as it also goes
            // through a file.
            EXPECT_EQ(read_lowrance_file(folder / "log.sl2").frames,
                      walk_lowrance_frames(bytes).frames)
                << version << " " << c.what;
        }
    }
    std::filesystem::remove_all(folder);
}

// The reader decodes its frames in blocks over the pool. A track of a few thousand frames on
// three channels, with a stretch without fix and a channel whose compass works, must give the
// same log on one thread, on the pool and in one pass over its bytes, and the pings of the
// frames decoded one at a time.
TEST(LowranceReader, SameLogOnOneThreadAndOnThePool) {
    std::vector<LowranceFrameSpec> frames;
    for (std::uint32_t i = 0; i < 3000; ++i) {
        static constexpr std::uint16_t kTypes[] = {2, 5, 3};
        const std::uint16_t type = kTypes[i % 3];
        auto spec = frame(type, i);
        spec.samples.resize(300 + (i * 53) % 1500);
        for (std::size_t k = 0; k < spec.samples.size(); ++k) {
            spec.samples[k] = static_cast<std::uint8_t>(k * 5 + i);
        }
        // No fix for 200 frames in the middle: their pings take interpolated headings.
        if (i < 1400 || i >= 1600) {
            const auto moved = static_cast<std::int32_t>(i);
            spec.easting = fixtures::lowrance_easting(10.0) + moved;
            spec.northing = fixtures::lowrance_northing(60.0) + moved / 2;
        }
        // Channel 3 has a working compass at 1 radian. The other channels record zero throughout,
        // so their headings are dropped and taken from the track, which has to give the same
        // result however the blocks are divided.
        spec.heading_rad = type == 3 ? 1.0F : 0.0F;
        spec.time_offset_ms = 100 * i;
        frames.push_back(spec);
    }
    // Claims 60000 bytes although far fewer are left in the file. The header is whole, so the ping
    // survives with shortened samples and the ping count is the same in both rounds.
    auto runs_past_end = frames.back();
    runs_past_end.frame_size = 60000;
    runs_past_end.sample_count = 50000;
    const auto folder = std::filesystem::temp_directory_path() / "kestrune_lowrance_pool_test";
    for (const bool cut : {false, true}) {
        std::vector<LowranceFrameSpec> specs = frames;
        if (cut) {
            specs.back() = runs_past_end;
        }
        const std::vector<std::uint8_t> bytes = encode_lowrance_file(2, specs);
        fixtures::write_file(folder / "log.sl2", bytes);
        // The log and the notes of one read.
        const auto noted = [](auto read) {
            // The capture has to exist before the read and outlive it, because it collects the
            // diagnostics made meanwhile. Its lines are taken before it is destroyed at the end of
            // the lambda.
            const DiagnosticCapture notes;
            SonarLog log = read();
            return std::pair(std::move(log), notes.lines());
        };
        const auto from_file = [&] { return read_lowrance_sl(folder / "log.sl2"); };
        std::pair<SonarLog, std::vector<std::string>> alone;
        // An arena with a single slot makes the same code run without helpers, which gives the
        // reference for the pooled run. The result leaves through the captured variable.
        tbb::task_arena(1).execute([&] { alone = noted(from_file); });
        const auto [pooled, pooled_notes] = noted(from_file);
        const auto one_pass = noted([&] { return read_lowrance(bytes); });
        ASSERT_FALSE(pooled.error) << cut;
        // 1000 frames of each of three types, with the composite giving two pings: 1000 + 2000 +
        // 1000 = 4000.
        EXPECT_EQ(pooled.pings.size(), 4000U) << cut;
        EXPECT_EQ(pooled.skipped_bytes, 0U) << cut;
        EXPECT_TRUE(pooled == alone.first) << cut;
        EXPECT_EQ(pooled_notes, alone.second) << cut;
        EXPECT_TRUE(pooled == one_pass.first) << cut;
        EXPECT_EQ(pooled_notes, one_pass.second) << cut;

        // The frames decoded one at a time, the compassless channels' headings from the track.
        std::vector<SonarPing> expected =
            lowrance_frames_to_pings(walk_lowrance_frames(bytes).frames);
        // Repeats by hand what the reader does: headings are cleared on all channels but 3, then
        // filled from the track. The order matters, since the zeros would otherwise stand as
        // recorded headings.
        for (SonarPing& p : expected) {
            if (p.channel_id != 3) {
                p.heading_deg.reset();
            }
        }
        const HeadingFill fill = fill_heading_from_track(expected);
        // Proves that the stretch without fixes was really exercised. Without interpolated
        // headings the comparison below would not cover that case.
        EXPECT_GT(fill.interpolated, 0U);
        EXPECT_TRUE(pooled.pings == expected) << cut;
        EXPECT_EQ(pooled_notes.size(), 4U) << cut; // three channels without compass, one fill
    }
    std::filesystem::remove_all(folder);
}

// 60 frames of Primary, DownScan and composite side scan along a track, a frame every 200 ms,
// each frame's samples its own.
std::vector<LowranceFrameSpec> track_frames() {
    std::vector<LowranceFrameSpec> frames;
    for (std::uint32_t i = 0; i < 60; ++i) {
        static constexpr std::uint16_t kTypes[] = {0, 2, 5};
        auto spec = frame(kTypes[i % 3], i);
        // Values run from 1 to 60 and never reach 0, so the zeros written over a stretch differ
        // from real samples. The lengths cycle through 200, 210, 220 and 230 bytes, which rules
        // out finding the next frame by a fixed step.
        spec.samples.assign(200 + 10 * (i % 4), static_cast<std::uint8_t>(i + 1));
        spec.easting = fixtures::lowrance_easting(10.0);
        spec.northing = fixtures::lowrance_northing(60.0 + static_cast<double>(i) * 1e-5);
        spec.time_offset_ms = 200 * i;
        frames.push_back(spec);
    }
    return frames;
}

// Where each frame of `frames` starts in its file.
std::vector<std::size_t> frame_starts(int version, const std::vector<LowranceFrameSpec>& frames) {
    std::vector<std::size_t> starts;
    // The first frame follows the 8-byte file header. Steps are computed from the samples, so the
    // result holds for specs that do not override the frame size.
    std::size_t at = 8;
    for (const LowranceFrameSpec& f : frames) {
        starts.push_back(at);
        at += fixtures::lowrance_header_length(version, f.channel_type) + f.samples.size();
    }
    // One entry more than there are frames: the end of the file. It lets callers take the start of
    // the next frame even for the last one.
    starts.push_back(at);
    return starts;
}

// A stretch of zeros (a damaged card, a copy that failed part-way) ends no read: the reader
// goes on at the next whole frame, counts the bytes it passed over and says so. Frames whose
// header survives keep their ping; the file reader over the pool reads what the one-pass
// reader reads.
TEST(LowranceReader, ReadsOnAfterADamagedStretch) {
    // The three kinds of count differ and are checked apart: frames read, stretches after which
    // reading resumed, and bytes passed over. A stretch that runs to the end adds to the bytes but
    // not to the resumed stretches.
    const std::vector<LowranceFrameSpec> frames = track_frames();
    struct Stretch {
        std::size_t from_frame; // zeros from the middle of this frame's samples
        std::size_t to_frame;   // to the middle of this frame's header, or the end
    };
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        std::vector<std::uint32_t> lost; // frame indexes without a ping
    };
    // With zeros from frame 20 to frame 40, frame 20 loses samples but keeps its header and so its
    // ping. Frame 40 loses the start of its header and is gone, which leaves 21 to 40 missing.
    std::vector<std::uint32_t> lost_one;
    for (std::uint32_t i = 21; i <= 40; ++i) {
        lost_one.push_back(i);
    }
    std::vector<std::uint32_t> lost_two = {11, 12, 13, 14};
    for (std::uint32_t i = 41; i <= 45; ++i) {
        lost_two.push_back(i);
    }
    // A stretch ending at 60, the number of frames, means up to the end of the file, so 51 to 59
    // are missing.
    std::vector<std::uint32_t> lost_to_end;
    for (std::uint32_t i = 51; i < 60; ++i) {
        lost_to_end.push_back(i);
    }
    const Case cases[] = {
        {"one stretch", {{20, 40}}, lost_one},
        {"two stretches", {{10, 14}, {40, 45}}, lost_two},
        {"a stretch to the end", {{50, 60}}, lost_to_end},
    };
    const auto folder = std::filesystem::temp_directory_path() / "kestrune_lowrance_resync_test";
    for (const int version : {2, 3}) {
        const std::vector<std::size_t> starts = frame_starts(version, frames);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "SL" << version << " " << c.what);
            std::vector<std::uint8_t> bytes = encode_lowrance_file(version, frames);
            std::uint64_t skipped = 0;
            for (const Stretch& s : c.stretches) {
                // The last 20 bytes of the first frame's samples. Its header still states the
                // size, so the reader steps over the zeros inside it and meets the damage at the
                // start of the next frame.
                const std::size_t from = starts[s.from_frame + 1] - 20;
                const std::size_t to =
                    s.to_frame < frames.size() ? starts[s.to_frame] + 40 : bytes.size();
                std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                          bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
                // Whole frames are counted, not zeroed bytes: for 20 to 40 it is the distance from
                // the start of frame 21 to the start of frame 41. The unzeroed rest of frame 40 is
                // passed over too. The min keeps a stretch to the end from indexing past the last
                // entry.
                skipped +=
                    starts[std::min(s.to_frame + 1, frames.size())] - starts[s.from_frame + 1];
            }
            const SonarLog log = read_lowrance(bytes);
            std::vector<std::uint32_t> expected;
            for (std::uint32_t i = 0; i < frames.size(); ++i) {
                if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end()) {
                    expected.push_back(i);
                }
            }
            EXPECT_EQ(log.records_parsed, expected.size());
            std::vector<std::uint32_t> read;
            for (const SonarPing& p : log.pings) {
                // The two halves of a composite follow each other with the same sequence, so a
                // repeated number is entered once and the list becomes one of frames.
                if (read.empty() || read.back() != p.sequence) {
                    read.push_back(p.sequence);
                }
            }
            EXPECT_EQ(read, expected);
            const bool to_end = c.stretches.back().to_frame == frames.size();
            // After a stretch to the end there is no frame to go on with, so it is no
            // resynchronisation and is reported by the note on trailing bytes instead.
            const std::size_t resyncs = c.stretches.size() - (to_end ? 1 : 0);
            EXPECT_EQ(log.resync_count, resyncs);
            EXPECT_EQ(log.skipped_bytes, skipped);
            std::vector<std::string> notes;
            if (resyncs > 0) {
                // The bytes of a stretch to the end are taken out of this figure, since the second
                // note reports them. The position is the start of the first frame lost, not the
                // first zero.
                notes.push_back(fmt::format(
                    "lowrance: skipped {} byte(s) that held no whole frame, in {} damaged "
                    "stretch(es) from byte {} on; reading went on at the next whole frame",
                    to_end ? skipped - (bytes.size() - starts[c.stretches.back().from_frame + 1])
                           : skipped,
                    resyncs, starts[c.stretches.front().from_frame + 1]));
            }
            if (to_end) {
                notes.push_back(
                    fmt::format("lowrance: the last {} byte(s) do not make a whole "
                                "frame and were not read",
                                bytes.size() - starts[c.stretches.back().from_frame + 1]));
            }
            EXPECT_EQ(log.notes, notes);

            const LowranceFile walked = walk_lowrance_frames(bytes);
            EXPECT_EQ(walked.frames.size(), expected.size());
            EXPECT_EQ(walked.resync_count, resyncs);
            fixtures::write_file(folder / "damaged.sl2", bytes);
            EXPECT_TRUE(read_lowrance_sl(folder / "damaged.sl2") == log);
        }
    }
    std::filesystem::remove_all(folder);
}

// A logger whose clock starts after its first frames writes their time just below 2^32: a lag
// of a few hundred milliseconds, not 49.7 days. The times move up by the longest lag, so the
// earliest frame is at 0 and the intervals stay; a log without such a lag keeps its times.
TEST(LowranceReader, TimesJustBelowTheWrapAreSmallNegativeTimes) {
    // Times are stored in 32 bits, so a clock slightly below zero appears as a number slightly
    // below 2^32, or 4,294,967,296 ms.
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> recorded;
        std::vector<std::uint64_t> read;
    };
    // The longest lag in the first row is 479 ms, and it is added to all times: 2^32 - 300 stands
    // for -300 and becomes 179, 216 becomes 695 and 136000 becomes 136479. In the second row
    // nothing lags, so the log is not shifted to start at 0 and keeps its 5. The third lies 1 ms
    // more than an hour below the wrap and stays as recorded.
    const Case cases[] = {
        {"first frames lag",
         {kWrap - 479, kWrap - 479, kWrap - 300, 216, 436, 136000},
         {0, 0, 179, 695, 915, 136479}},
        {"no lag", {5, 216, 436, 136000}, {5, 216, 436, 136000}},
        // Over an hour below the wrap is no lag but a time of its own (a damaged field).
        {"far below the wrap", {kWrap - 3'600'001, 216, 436}, {kWrap - 3'600'001, 216, 436}},
    };
    for (const int version : {2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "SL" << version << " " << c.what);
            std::vector<LowranceFrameSpec> frames;
            for (std::size_t i = 0; i < c.recorded.size(); ++i) {
                auto spec = frame(i % 2 == 0 ? 0 : 5, static_cast<std::uint32_t>(i));
                spec.time_offset_ms = static_cast<std::uint32_t>(c.recorded[i]);
                frames.push_back(spec);
            }
            const std::vector<std::uint8_t> bytes = encode_lowrance_file(version, frames);
            const SonarLog log = read_lowrance(bytes);
            std::vector<std::uint64_t> read;
            for (const SonarPing& p : log.pings) {
                if (p.channel_id != 1005) { // the composite's second half
                    read.push_back(p.time_ms);
                }
            }
            EXPECT_EQ(read, c.read);
            std::vector<std::uint64_t> walked;
            // The walk must shift the times as well, so that both paths give the same times for a
            // frame.
            for (const LowranceFrame& f : walk_lowrance_frames(bytes).frames) {
                walked.push_back(f.time_offset_ms);
            }
            EXPECT_EQ(walked, c.read);
        }
    }
}

// A calibration log whose first frames' clock lags by a few hundred milliseconds: its 2 min
// 16 s, not 49.7 days.
TEST(LowranceReader, RealSl3Recording) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const auto path =
        std::filesystem::path(root ? root : "") / "lowrancereader_Calibration-22mm_100MCAL1.sl3";
    if (root == nullptr || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "real SL3 recording not available (KESTRUNE_REALDATA)";
    }
    const DiagnosticCapture quiet;
    const SonarLog log = read_lowrance_sl(path);
    ASSERT_FALSE(log.error) << *log.error;
    EXPECT_EQ(log.records_parsed, 985U);
    // Five frame types of 197 frames each make the 985 records. Channel 1005 is the second half of
    // the type 5 frames and adds pings but no records.
    EXPECT_EQ(log.pings_per_channel,
              (std::map<std::uint32_t, std::uint64_t>{
                  {0, 197}, {2, 197}, {5, 197}, {7, 197}, {8, 197}, {1005, 197}}));
    const auto [first, last] = std::minmax_element(
        log.pings.begin(), log.pings.end(),
        [](const SonarPing& a, const SonarPing& b) { return a.time_ms < b.time_ms; });
    EXPECT_EQ(first->time_ms, 0U);
    EXPECT_NEAR(static_cast<double>(last->time_ms - first->time_ms) / 1000.0, 136.5, 1.5);
    EXPECT_EQ(log.skipped_bytes, 0U);
    // The text after the check is evaluated only if the check fails, and then there is at least
    // one note to print.
    EXPECT_TRUE(log.notes.empty()) << log.notes.front();
}

// The shared SL2 with its middle third zeroed in a copy: the frames after the damage are read
// again, as a resynchronising reader reads them (75 whole frames before it, 73 whole ones and
// the cut-off last after it), where the walk used to stop at the damage.
TEST(LowranceReader, RealRecordingWithADamagedMiddle) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const auto path = std::filesystem::path(root ? root : "") / "sonarlogapi_input.sl2";
    if (root == nullptr || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "real Lowrance recording not available (KESTRUNE_REALDATA)";
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    // The counts below hold for this exact recording, so another file under the same name stops
    // the test here rather than giving puzzling numbers later.
    ASSERT_EQ(bytes.size(), 458752U);
    // Integer division gives 152917, so the zeros cover bytes 152917 up to but not including
    // 305834.
    const std::size_t third = bytes.size() / 3;
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(third),
              bytes.begin() + static_cast<std::ptrdiff_t>(2 * third), 0);
    fixtures::TemporaryFolder folder;
    fixtures::write_file(folder / "damaged.sl2", bytes);
    const DiagnosticCapture quiet;
    const SonarLog log = read_lowrance_sl(folder / "damaged.sl2");
    ASSERT_FALSE(log.error) << *log.error;
    // 75 frames before the damage and 73 after it make 148. The cut-off last frame brings it to
    // 149 if its ping is counted.
    EXPECT_GE(log.records_parsed, 148U);
    EXPECT_LE(log.records_parsed, 149U);
    EXPECT_EQ(log.resync_count, 1U);
    // The reader skips from one frame boundary to another, and neither needs to coincide with an
    // edge of the zeros, so the figure may differ from a third of the file by up to 2 * 2064 =
    // 4128 bytes.
    EXPECT_NEAR(static_cast<double>(log.skipped_bytes), static_cast<double>(third), 2.0 * 2064);
    // One note for the damage and one for the end of the file, in that order.
    ASSERT_EQ(log.notes.size(), 2U);
    EXPECT_TRUE(log.notes[0].starts_with("lowrance: skipped ")) << log.notes[0];
    EXPECT_TRUE(log.notes[1].starts_with("lowrance: the file ends inside the frame"))
        << log.notes[1];
    // Both sides of the damage keep their fixes near 60.149 N.
    EXPECT_NEAR(log.pings.front().latitude, 60.149, 0.01);
    EXPECT_NEAR(log.pings.back().latitude, 60.149, 0.01);
}

TEST(LowranceReader, RealRecording) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const auto path = std::filesystem::path(root ? root : "") / "sonarlogapi_input.sl2";
    if (root == nullptr || !std::filesystem::exists(path)) {
        GTEST_SKIP() << "real Lowrance recording not available (KESTRUNE_REALDATA)";
    }
    const SonarLog log = read_lowrance_sl(path);
    ASSERT_FALSE(log.error);
    // 222 whole frames; the cut-off 223rd still has its whole header.
    EXPECT_GE(log.records_parsed, 222U);
    EXPECT_LE(log.records_parsed, 223U);
    ASSERT_FALSE(log.pings.empty());
    std::uint64_t total = 0;
    for (const auto& [id, count] : log.pings_per_channel) {
        total += count;
    }
    // Ties the counts per channel to the list of pings: a ping counted twice or under no channel
    // would break the sum.
    EXPECT_EQ(total, log.pings.size());
    std::size_t fixes = 0;
    for (const SonarPing& p : log.pings) {
        if (p.latitude != 0.0) {
            // Counting the fixes keeps the loop from passing without having checked a single
            // position; the total must be above zero at the end.
            ++fixes;
            EXPECT_NEAR(p.latitude, 60.149, 0.01);
        }
        if (p.heading_deg) {
            EXPECT_GE(*p.heading_deg, 0.0F);
            EXPECT_LT(*p.heading_deg, 360.0F);
        }
        // The boat made 2.1 to 2.5 kt by its GPS, by the frames' speed field.
        if (ping_has_fix(p)) {
            ASSERT_TRUE(p.speed_ms) << p.record_offset;
            // Converted back to knots, with 0.05 kt of slack on either side of the speeds the boat
            // made.
            EXPECT_GE(*p.speed_ms / kMetresPerSecondPerKnot, 2.05) << p.record_offset;
            EXPECT_LE(*p.speed_ms / kMetresPerSecondPerKnot, 2.55) << p.record_offset;
        }
    }
    EXPECT_GT(fixes, 0U);
    // A real track with no stray fix; the logger stopped inside the last frame.
    ASSERT_EQ(log.notes.size(), 1U) << log.notes.front();
    EXPECT_TRUE(log.notes[0].starts_with("lowrance: the file ends inside the frame at byte "))
        << log.notes[0];
}

// Every channel records its display range in the limit fields, the down-looking ones too;
// channel types the reader does not know keep none.
TEST(LowranceReader, DownLookingChannelsCarryTheFrameRange) {
    struct Case {
        std::uint16_t type;
        float upper_ft, lower_ft;
        std::optional<float> range_m;
    };
    // The third row has its limits swapped and still gives 33.4 ft, so the order of the two does
    // not matter. 3 ft is 0.9144 m and falls under the smallest range kept. Types 1 and 9 have the
    // same limits but different outcomes, which shows that the type decides as well.
    const Case cases[] = {
        {0, 0.0F, 13.3F, 13.3F * 0.3048F}, {1, 0.0F, 53.4F, 53.4F * 0.3048F},
        {2, 33.4F, 0.0F, 33.4F * 0.3048F}, {2, 0.0F, 3.0F, std::nullopt}, // under 1 m
        {9, 0.0F, 53.4F, std::nullopt},
    };
    for (const int version : {2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << "SL" << version << " type " << c.type << " " << c.lower_ft << " ft");
            auto spec = frame(c.type);
            spec.upper_limit_ft = c.upper_ft;
            spec.lower_limit_ft = c.lower_ft;
            const SonarLog log = read_lowrance(encode_lowrance_file(version, {spec}));
            ASSERT_EQ(log.pings.size(), 1U);
            ASSERT_EQ(log.pings[0].range_m.has_value(), c.range_m.has_value());
            if (c.range_m) {
                EXPECT_FLOAT_EQ(*log.pings[0].range_m, *c.range_m);
            }
            // These channels look down or are unknown, so a side must not be set.
            EXPECT_FALSE(log.pings[0].beam_side);
        }
    }
}

// A file that ends inside its last frame keeps that frame's partial ping and says so; one
// that ends inside a frame header says how many bytes it could not read. A whole file says
// nothing.
TEST(LowranceReader, AFileCutInsideAFrameGetsANote) {
    auto last = frame(2, 3);
    last.samples = std::vector<std::uint8_t>(100, 9);
    const std::vector<std::uint8_t> whole =
        encode_lowrance_file(2, {frame(0, 1), frame(2, 2), last});
    // The first two frames take 160 bytes each and the last 144 + 100 = 244, so the file is 572
    // bytes long and the last frame starts at 328.
    const std::uint64_t last_start = whole.size() - 144 - 100;
    struct Case {
        const char* what;
        std::size_t cut;
        std::size_t pings;
        std::vector<std::string> notes;
    };
    // Cutting 40 bytes leaves 204 of the 244, which is the header and 60 samples, so the third
    // ping stays. Cutting 144 leaves 100 bytes, less than a header, so the frame gives no ping and
    // its bytes are reported as unread.
    const Case cases[] = {
        {"whole", 0, 3, {}},
        {"inside the samples",
         40,
         3,
         {fmt::format("lowrance: the file ends inside the frame at byte {} (204 of its 244 bytes "
                      "are there); its ping keeps the samples written before the end",
                      last_start)}},
        {"inside the header",
         244 - 100,
         2,
         {"lowrance: the last 100 byte(s) do not make a whole frame and were not read"}},
    };
    const auto folder = std::filesystem::temp_directory_path() / "kestrune_lowrance_cut_test";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> bytes(whole.begin(), whole.end() - c.cut);
        const SonarLog log = read_lowrance(bytes);
        ASSERT_EQ(log.pings.size(), c.pings);
        EXPECT_EQ(log.notes, c.notes);
        if (c.cut == 40) {
            EXPECT_EQ(log.pings.back().samples.size(), 60U);
        }
        // The reader of the file, which decodes over the pool, notes the same.
        fixtures::write_file(folder / "cut.sl2", bytes);
        EXPECT_EQ(read_lowrance_sl(folder / "cut.sl2").notes, c.notes);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kestrune
