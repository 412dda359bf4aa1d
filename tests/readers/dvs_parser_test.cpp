/*
 * Checks the DVS sonar reader from its small helpers up to whole files. The first tests cover the
 * first-return detector, the spreading of repeated GPS fixes and the running median, which work on
 * plain vectors. The reader tests then encode a header and records with the fixture builder, parse
 * the bytes and compare pings, offsets, navigation and bottom depth. Sizes recur in the expected
 * values: a 20-byte file header, then records of 24 bytes followed by one byte per sample for each
 * channel present. The last tests compare reading from a file with reading from memory and try
 * paths that cannot be read.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/dvs_builder.hpp"
#include "readers/dvs_parser.hpp"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <unistd.h>

namespace kestrune {
namespace {

using fixtures::DvsHeaderSpec;
using fixtures::DvsRecordSpec;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRadiansPerDegree = M_PI / 180.0;

std::vector<std::uint8_t> dvs_file(const DvsHeaderSpec& header,
                                   const std::vector<DvsRecordSpec>& records) {
    return fixtures::encode_dvs(header, records);
}

// The process id keeps test processes running at the same time from writing to or removing each
// other's files.
std::filesystem::path temp_path(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("kestrune_dvs_" + std::to_string(::getpid()) + "_" + name);
}

// ---- first-return detector ----------------------------------------------------------------

TEST(FirstReturnU8, CasesWithAndWithoutAReturn) {
    // A single jump in brightness at sample 300, with level samples before and after it.
    std::vector<std::uint8_t> step(1000, 10);
    std::fill(step.begin() + 300, step.end(), 200);
    std::vector<std::uint8_t> falling(200);
    for (std::size_t i = 0; i < falling.size(); ++i) {
        // Every early window more than 15 % brighter than the one 10 samples later.
        falling[i] = static_cast<std::uint8_t>(std::lround(250.0 * std::pow(0.97, i)));
    }
    struct Case {
        const char* what;
        std::vector<std::uint8_t> samples;
        std::optional<std::size_t> expected;
    };
    // The inputs of 63 and 64 samples sit on both sides of the minimum length. The flat ping of 64
    // is long enough but has no rise to find, while the echo of 64 shows that this length is
    // really searched.
    const Case cases[] = {
        {"63 samples are too few", std::vector<std::uint8_t>(63, 200), std::nullopt},
        {"flat ping", std::vector<std::uint8_t>(64, 90), std::nullopt},
        {"all zero", std::vector<std::uint8_t>(500, 0), std::nullopt},
        {"falls over its first eighth", falling, std::nullopt},
        {"step at 300", step, 300},
        {"ring-down, water, bottom at 80", fixtures::dvs_echo(200, 80), 80},
        {"64 samples are examined", fixtures::dvs_echo(64, 40), 40},
    };
    for (const Case& c : cases) {
        // Both sides are optional, so a missing return and a return at index 0 stay distinct.
        EXPECT_EQ(find_first_return_u8(c.samples), c.expected) << c.what;
    }
}

// ---- helpers of the reader ----------------------------------------------------------------

TEST(DvsFixes, RepeatedFixesAreSpreadAndJumpsStay) {
    // A GPS repeating each fix for 10 records while moving 5 m north per fix.
    const double step_deg = 5.0 / 111195.0;
    std::vector<GeoFix> fixes;
    for (int fix = 0; fix < 3; ++fix) {
        for (int r = 0; r < 10; ++r) {
            // Only the latitude moves, so the distance in metres does not depend on the cosine of
            // the latitude.
            fixes.push_back({45.0 + fix * step_deg, 10.0});
        }
    }
    const auto spread = interpolate_dvs_fixes(fixes);
    ASSERT_EQ(spread.size(), fixes.size());
    for (std::size_t i = 0; i <= 20; ++i) {
        // Positions are interpolated between the records where the fix changes, here 0, 10 and 20.
        // Record 5 lies halfway between the first two fixes, 2.5 m north of the start.
        EXPECT_NEAR(spread[i].latitude, 45.0 + step_deg * static_cast<double>(i) / 10.0, 1e-12);
    }
    // After the last change point the repeated position stays.
    for (std::size_t i = 20; i < 30; ++i) {
        // There is no later fix to interpolate towards, so these stay exactly equal and need no
        // tolerance.
        EXPECT_EQ(spread[i], fixes[20]);
    }

    // An 80 m jump stays a step; so does a step from or to "no fix".
    const double jump = 80.0 / 111195.0;
    // The pair 0, 0 stands for "no fix". Blending it with a real position would create places far
    // from the track.
    const std::vector<GeoFix> jumpy = {{45.0, 10.0},        {45.0, 10.0}, {45.0 + jump, 10.0},
                                       {45.0 + jump, 10.0}, {0.0, 0.0},   {45.0 + jump, 10.0}};
    EXPECT_EQ(interpolate_dvs_fixes(jumpy), jumpy);
}

TEST(DvsSmoothTrackMedian, NeedsFivePresentValuesWithinTwelve) {
    // Entries start out absent, and only the indexes set below hold a value.
    std::vector<std::optional<double>> values(40);
    for (std::size_t i : {0U, 3U, 5U, 7U}) {
        values[i] = static_cast<double>(i);
    }
    // Four present values: none anywhere.
    for (const auto& v : dvs_smooth_track_median(values)) {
        EXPECT_FALSE(v);
    }
    // The value 100 is an outlier as well as the fifth value: the median stays at 5 where a mean
    // would be 23.
    values[9] = 100.0; // five present: 0 3 5 7 100 -> 5
    values[30] = kNaN; // not a finite value: ignored
    const auto out = dvs_smooth_track_median(values);
    // The window at index 0 is cut off by the start of the list and covers 0 to 12, which is
    // enough to reach all five values.
    EXPECT_EQ(out[0], 5.0);
    // The outlier's own position gets the median too, not its original value.
    EXPECT_EQ(out[9], 5.0);
    EXPECT_FALSE(out[21]); // window 9..33 holds one finite value
    // Even count takes the upper middle value.
    std::vector<std::optional<double>> six = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    // All six values fall in the window; sorted, the one at index 6 / 2 = 3 is 4.0.
    EXPECT_EQ(dvs_smooth_track_median(six)[0], 4.0);
}

// ---- the reader ---------------------------------------------------------------------------

TEST(ReadDvs, TwoChannelRecordsBecomePings) {
    DvsHeaderSpec header;
    header.samples = 600;
    // 600 samples of 0.05 m give the 30 m that appear in range_m and in the encoding text.
    header.resolution_m = 0.05F; // 30 m
    header.interval_s = 0.1F;
    std::vector<DvsRecordSpec> records(3);
    for (std::size_t k = 0; k < records.size(); ++k) {
        records[k].latitude_rad = 48.0 * kRadiansPerDegree;
        records[k].longitude_rad = -4.0 * kRadiansPerDegree;
        records[k].heading_rad = static_cast<float>(90.0 * kRadiansPerDegree);
        records[k].port = std::vector<std::uint8_t>(600, 255);
        // A single zero in front of samples of 255 makes an offset that is wrong by one byte
        // visible in the first two samples.
        records[k].port[0] = 0;
        records[k].starboard = std::vector<std::uint8_t>(600, 1);
    }
    auto bytes = dvs_file(header, records);
    // Too short for another record, so these bytes must be counted as skipped and must not become
    // a ping or an error.
    bytes.insert(bytes.end(), 7, 0xAA); // trailing bytes
    const SonarLog log = read_dvs_bytes(bytes);

    ASSERT_FALSE(log.error) << *log.error;
    ASSERT_EQ(log.channels.size(), 2U);
    EXPECT_EQ(log.channels[0].name, "DeepVision Port");
    EXPECT_EQ(log.channels[1].key, "starboard_sidescan");
    EXPECT_EQ(log.channels[1].generation, "dvs");
    // Counts one per channel and record: 3 records with 2 channels make 6.
    EXPECT_EQ(log.records_parsed, 6U);
    EXPECT_EQ(log.skipped_bytes, 7U);
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{0, 3}, {1, 3}}));
    EXPECT_EQ(log.generation, kNotGarmin);
    ASSERT_EQ(log.pings.size(), 6U);

    // The record size is 24 + 2 * 600 = 1224 bytes.
    const std::uint64_t r = fixtures::dvs_record_size(header);
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        const SonarPing& p = log.pings[i];
        // A record yields its port ping and then its starboard ping, so pings 4 and 5 both come
        // from record 2.
        const std::uint32_t k = static_cast<std::uint32_t>(i / 2);
        SCOPED_TRACE(i);
        EXPECT_EQ(p.encoding, "dvs/u8/30m_range");
        EXPECT_EQ(p.channel_id, i % 2);
        EXPECT_EQ(p.beam_side, i % 2 == 0 ? kBeamSidePort : kBeamSideStarboard);
        EXPECT_EQ(p.sequence, k);
        EXPECT_EQ(p.record_offset, 20 + k * r);
        // The starboard samples follow the port samples in the same record. For ping 5 this is 20
        // + 2 * 1224 + 24 + 600 = 3092.
        EXPECT_EQ(p.sample_offset, 20 + k * r + 24 + (i % 2) * 600);
        EXPECT_EQ(p.sample_count, 600U);
        EXPECT_EQ(p.sample_bytes, 600U);
        EXPECT_EQ(p.time_ms, k * 100U);
        EXPECT_EQ(p.range_m, 30.0F);
        EXPECT_EQ(p.sample_spacing_m, 0.05F);
        EXPECT_NEAR(p.latitude, 48.0, 1e-12);
        EXPECT_NEAR(p.longitude, -4.0, 1e-12);
        ASSERT_TRUE(p.heading_deg);
        EXPECT_NEAR(*p.heading_deg, 90.0F, 1e-4);
        // These values must be absent, not zero; an optional holding 0 would fail here too.
        EXPECT_FALSE(p.water_temp_c || p.pitch_deg || p.roll_deg || p.gain_index || p.gain_db);
        ASSERT_EQ(p.samples.size(), 600U);
    }
    EXPECT_EQ(log.pings[0].samples[0], 0);
    // Widening by 257 maps the full 8-bit range to the full 16-bit range: 255 * 257 = 65535.
    EXPECT_EQ(log.pings[0].samples[1], 65535);
    EXPECT_EQ(log.pings[1].samples[0], 257);
}

TEST(ReadDvs, SizeAndHeaderFailures) {
    const DvsHeaderSpec good;
    const std::size_t r = fixtures::dvs_record_size(good);
    const std::vector<DvsRecordSpec> one(1);
    auto exact = dvs_file(good, one);
    ASSERT_EQ(exact.size(), 20 + r);
    EXPECT_EQ(read_dvs_bytes(exact).pings.size(), 2U);
    // The file was just shown to hold one complete record; without its last byte it holds none.
    exact.pop_back();

    // Changes a copy of the valid header, so a case differs from a readable file only in what its
    // lambda sets.
    const auto with = [&](auto change) {
        DvsHeaderSpec h = good;
        change(h);
        return dvs_file(h, one);
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* error;
    };
    // The first three cases fail on size and the others on header contents. The 19 zero bytes must
    // be reported as too small, not as a bad header.
    const Case cases[] = {
        {"one byte short of a record", exact, "DVS file holds no complete ping"},
        {"header only", fixtures::encode_dvs_header(good), "DVS file holds no complete ping"},
        {"19 bytes", std::vector<std::uint8_t>(19, 0), "File too small for a DVS header"},
        {"no channel", with([](auto& h) { h.port = h.starboard = 0; }),
         "Not a DeepVision DVS header"},
        {"channel byte 2", with([](auto& h) { h.port = 2; }), "Not a DeepVision DVS header"},
        {"reserved byte", with([](auto& h) { h.reserved19 = 1; }), "Not a DeepVision DVS header"},
        {"resolution 0.0005", with([](auto& h) { h.resolution_m = 0.0005F; }),
         "Not a DeepVision DVS header"},
        {"interval NaN", with([](auto& h) { h.interval_s = std::nanf(""); }),
         "Not a DeepVision DVS header"},
        {"version 2", with([](auto& h) { h.version = 2; }), "Not a DeepVision DVS header"},
        {"15 samples", with([](auto& h) { h.samples = 15; }), "Not a DeepVision DVS header"},
        {"65537 samples", with([](auto& h) { h.samples = 65537; }), "Not a DeepVision DVS header"},
    };
    for (const Case& c : cases) {
        const SonarLog log = read_dvs_bytes(c.bytes);
        EXPECT_EQ(log.error, c.error) << c.what;
        EXPECT_TRUE(log.pings.empty() && log.channels.empty()) << c.what;
        // Skipped bytes are counted only for a file that was accepted, so even a rejected file
        // with contents reports 0.
        EXPECT_EQ(log.skipped_bytes, 0U) << c.what;
    }
}

TEST(ReadDvs, SniffWantsWholeRecordsWhileTheReaderCountsTrailingBytes) {
    const DvsHeaderSpec header;
    const auto three = dvs_file(header, std::vector<DvsRecordSpec>(3));
    // The check sees only the first bytes and is told the full file size separately, so it can
    // test for whole records without reading them.
    const auto first = std::span(three).first(32);
    EXPECT_TRUE(sniff_dvs(first, three.size()));
    EXPECT_FALSE(sniff_dvs(first, three.size() + 7));
    // A size of 20 is a bare header with no record.
    EXPECT_FALSE(sniff_dvs(first, 20));
    // Here the size fits whole records, but 19 bytes are not enough to hold the header.
    EXPECT_FALSE(sniff_dvs(std::span(three).first(19), three.size()));

    auto ragged = three;
    ragged.insert(ragged.end(), 7, 0);
    const SonarLog log = read_dvs_bytes(ragged);
    EXPECT_EQ(log.records_parsed, 6U);
    EXPECT_EQ(log.skipped_bytes, 7U);
}

TEST(ReadDvs, StarboardOnlyRecordsHoldOneChannel) {
    DvsHeaderSpec header;
    // With the port channel off, a record shrinks to 24 + 64 = 88 bytes.
    header.port = 0;
    std::vector<DvsRecordSpec> records(2);
    records[1].starboard = std::vector<std::uint8_t>(64, 2);
    const SonarLog log = read_dvs_bytes(dvs_file(header, records));
    ASSERT_EQ(log.pings.size(), 2U);
    EXPECT_EQ(log.channels.size(), 1U);
    EXPECT_EQ(log.channels[0].name, "DeepVision Starboard");
    // The channel id names the side, not the position in the list, so starboard stays 1 even when
    // it is the only channel.
    EXPECT_EQ(log.pings[1].channel_id, 1U);
    EXPECT_EQ(log.pings[1].beam_side, kBeamSideStarboard);
    // 20 for the file header, 88 for record 0 and 24 for the fields of record 1: the samples start
    // directly there, with no gap for the port side.
    EXPECT_EQ(log.pings[1].sample_offset, 20 + 88 + 24U);
    EXPECT_EQ(log.pings[1].samples[0], 2 * 257);
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{1, 2}}));
}

TEST(ReadDvs, NavigationIsCheckedAndHeadingsReduced) {
    struct Case {
        const char* what;
        double lat_rad, lon_rad;
        float heading_rad;
        double lat, lon;
        float heading;
    };
    const double nan = kNaN;
    // 2.0 rad is about 114.6 degrees, beyond the pole, and takes the valid longitude down with it.
    // A heading of -90 degrees becomes 270. Adding 360 to the tiny negative heading rounds to
    // 360.0 as a float, which has to end up as 0.
    const Case cases[] = {
        {"plain", 0.5, -0.25, 1.0F, 0.5 * 57.29577951308232, -0.25 * 57.29577951308232, 57.29578F},
        {"latitude NaN drops the pair", nan, 0.2, 0.0F, 0.0, 0.0, 0.0F},
        {"latitude beyond 90 drops the pair", 2.0, 0.2, 0.0F, 0.0, 0.0, 0.0F},
        {"heading NaN is 0", 0.0, 0.0, std::nanf(""), 0.0, 0.0, 0.0F},
        {"negative heading", 0.0, 0.0, -0.5F * static_cast<float>(M_PI), 0.0, 0.0, 270.0F},
        {"tiny negative heading is 0, not 360", 0.0, 0.0, -1e-9F, 0.0, 0.0, 0.0F},
    };
    DvsHeaderSpec header;
    // One channel leaves one ping per record, so pings[0] is the whole result of a case.
    header.starboard = 0;
    for (const Case& c : cases) {
        DvsRecordSpec record;
        record.latitude_rad = c.lat_rad;
        record.longitude_rad = c.lon_rad;
        record.heading_rad = c.heading_rad;
        const SonarLog log = read_dvs_bytes(dvs_file(header, {record}));
        ASSERT_EQ(log.pings.size(), 1U) << c.what;
        const SonarPing& p = log.pings[0];
        EXPECT_DOUBLE_EQ(p.latitude, c.lat) << c.what;
        EXPECT_DOUBLE_EQ(p.longitude, c.lon) << c.what;
        // A heading that is not a number is reported as 0 and still present, not as absent.
        ASSERT_TRUE(p.heading_deg) << c.what;
        EXPECT_NEAR(*p.heading_deg, c.heading, 1e-3) << c.what;
        // The tolerance above cannot tell a value just under 360 from 360 itself, so the upper
        // bound is checked separately.
        EXPECT_LT(*p.heading_deg, 360.0F) << c.what;
    }
}

TEST(ReadDvs, BottomHeightNeedsFiveEstimatesNearby) {
    DvsHeaderSpec header;
    header.samples = 200;
    header.resolution_m = 0.05F;
    DvsRecordSpec with_bottom;
    with_bottom.port = fixtures::dvs_echo(200, 80);
    // Port sees the bottom at 80 * 0.05 = 4.0 m and starboard at 90 * 0.05 = 4.5 m.
    with_bottom.starboard = fixtures::dvs_echo(200, 90); // the nearer return wins
    DvsRecordSpec flat;
    flat.port = flat.starboard = std::vector<std::uint8_t>(200, 50);

    // Four estimates are one too few for the median, so no ping gets a depth, not even those from
    // records with a clear bottom.
    std::vector<DvsRecordSpec> four(4, with_bottom);
    four.push_back(flat);
    for (const SonarPing& p : read_dvs_bytes(dvs_file(header, four)).pings) {
        EXPECT_EQ(p.depth_m, 0.0F);
        EXPECT_EQ(p.altitude_m, 0.0F);
    }

    std::vector<DvsRecordSpec> five(5, with_bottom);
    five.push_back(flat); // a record without an estimate takes its neighbours' median
    const SonarLog log = read_dvs_bytes(dvs_file(header, five));
    // Six records with two channels; the depth belongs to the record and is the same for both of
    // its pings.
    ASSERT_EQ(log.pings.size(), 12U);
    for (const SonarPing& p : log.pings) {
        EXPECT_FLOAT_EQ(p.depth_m, 4.0F);
        EXPECT_FLOAT_EQ(p.altitude_m, 4.0F);
        EXPECT_EQ(p.depth_ft, p.depth_m * kFeetPerMetre);
    }
}

TEST(ReadDvs, StreamingFromAFileMatchesTheBytes) {
    // Records of 2024 bytes straddle the 1 MiB buffer boundary.
    DvsHeaderSpec header;
    // 20 + 600 * 2024 is 1,214,420 bytes, more than 1 MiB. Measured from the start of the file,
    // the boundary falls 124 bytes into record 518.
    header.samples = 1000;
    std::vector<DvsRecordSpec> records(600);
    for (std::size_t k = 0; k < records.size(); ++k) {
        // Latitude, echo position and starboard level change with k, so a record that is lost,
        // repeated or joined wrongly at the boundary shows in the comparison.
        records[k].latitude_rad = (40.0 + static_cast<double>(k) * 1e-4) * kRadiansPerDegree;
        records[k].port = fixtures::dvs_echo(1000, 100 + k % 50);
        records[k].starboard = std::vector<std::uint8_t>(1000, static_cast<std::uint8_t>(k));
    }
    auto bytes = dvs_file(header, records);
    // One trailing byte makes both ways of reading count skipped bytes as well.
    bytes.push_back(1);
    const auto path = temp_path("stream.dvs");
    fixtures::write_file(path, bytes);
    const SonarLog from_file = read_dvs(path);
    std::filesystem::remove(path);
    EXPECT_FALSE(from_file.error);
    EXPECT_EQ(from_file.pings.size(), 1200U);
    // Compares the whole logs, including offsets and counts, not just the pings.
    EXPECT_TRUE(from_file == read_dvs_bytes(bytes));
}

TEST(ReadDvs, UnreadablePaths) {
    const SonarLog missing = read_dvs(temp_path("missing.dvs"));
    ASSERT_TRUE(missing.error);
    EXPECT_TRUE(missing.error->starts_with("Cannot read DVS file: ")) << *missing.error;
    // A directory exists but cannot be read as a file, and must give the same kind of error as a
    // missing path.
    const SonarLog folder = read_dvs(std::filesystem::temp_directory_path());
    ASSERT_TRUE(folder.error);
    EXPECT_TRUE(folder.error->starts_with("Cannot read DVS file: ")) << *folder.error;
}

} // namespace
} // namespace kestrune
