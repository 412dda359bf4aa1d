/*
 * Tests the helpers around a parsed sonar log: how many samples of a ping count, placeholder logs
 * for failures, a full copy, grouping of pings by channel, and position checks. Logs are built by
 * hand, so no file is read. The last test covers the saturating float-to-integer cast, whose rules
 * for NaN and overflow match the sample count's edge cases.
 */
#include "model/saturating_cast.hpp"
#include "model/sonar_log.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

TEST(UsableSampleCount, CutsAtTheRecordedRange) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::optional<float> range;
        std::optional<float> spacing;
        std::size_t samples;
        std::uint64_t expected;
    };
    // The count is range divided by spacing, rounded and capped at the samples present: 5.0 / 0.1
    // gives 50, while 5.0 / 0.01 gives 500 and is cut to 100. A missing range or an unusable
    // spacing keeps the whole ping; a NaN range keeps nothing.
    const Case cases[] = {
        {std::nullopt, 0.1F, 100, 100},
        {10.0F, std::nullopt, 100, 100},
        {10.0F, 0.0F, 100, 100}, // spacing must be > 0
        {10.0F, -0.1F, 100, 100},
        {5.0F, 0.1F, 100, 50},
        {5.0F, 0.01F, 100, 100}, // range beyond the samples
        {0.25F, 0.1F, 100, 3},   // 2.5 rounds half away from zero
        {-1.0F, 0.1F, 100, 0},   // negative quotient
        {kNaN, 0.1F, 100, 0},
        {3.0e38F, 1e-30F, 100, 100}, // quotient overflows to +inf: saturates
    };
    for (const Case& c : cases) {
        SonarPing ping;
        ping.samples.resize(c.samples);
        ping.range_m = c.range;
        ping.sample_spacing_m = c.spacing;
        EXPECT_EQ(usable_sample_count(ping), c.expected);
    }
}

TEST(EmptyLogs, UnknownFormatAndError) {
    const SonarLog unknown = unknown_format_log("/data/folder/track.bin");
    EXPECT_EQ(unknown.error, "Unrecognised file format: track.bin");
    EXPECT_EQ(unknown.format, SonarFormat::Unknown);
    EXPECT_TRUE(unknown.pings.empty());
    EXPECT_EQ(unknown.generation, kNotGarmin);
    EXPECT_FALSE(unknown.hardware_generation());
    // The byte 0xFF never occurs in valid UTF-8, so the name cannot be shown and a placeholder
    // replaces it. A bare \"/\" gets the same text, having no file name.
    EXPECT_EQ(unknown_format_log(std::string("/d/\xFF.bin")).error,
              "Unrecognised file format: (unknown)");
    EXPECT_EQ(unknown_format_log("/").error, "Unrecognised file format: (unknown)");

    const SonarLog failed = empty_log_with_error("no records");
    EXPECT_EQ(failed.error, "no records");
    EXPECT_EQ(failed.records_parsed, 0U);
    EXPECT_FALSE(failed.garmin_header);
}

// The copy made on the pool holds every field of the log, not only its pings.
TEST(CopiedSonarLog, EqualsTheLogInEveryField) {
    // Fields get values unlike their defaults, because one left at its default would compare equal
    // even if the copy dropped it. A field added to the log needs a value here too.
    SonarLog log;
    log.garmin_header = GarminFileHeader{std::nullopt, {}, true};
    log.format = SonarFormat::Xtf;
    log.channels = {ChannelInfo{"port", "port_sidescan", "uhd", 2, 3}};
    log.unknown_channels = {"x"};
    log.notes = {"a note"};
    for (std::uint32_t i = 0; i < 700; ++i) {
        SonarPing ping;
        ping.channel_id = i % 3;
        ping.time_ms = i * 40;
        // Lengths cycle from 0 to 49, so the copy also meets pings without samples.
        ping.samples = std::vector<std::uint16_t>(i % 50, static_cast<std::uint16_t>(i));
        log.pings.push_back(std::move(ping));
    }
    log.error = "an error";
    log.firmware_version = 12;
    log.records_parsed = 5;
    log.resync_count = 6;
    log.skipped_bytes = 7;
    log.pings_per_channel = {{0, 234}};
    log.field_value_counts = {{1, {{2, 3}}}};
    log.field_values = {{4, {5, 6}}};
    log.checksum_mismatches = 8;
    log.generation = 1;
    EXPECT_EQ(copied_sonar_log(log), log);
    EXPECT_EQ(copied_sonar_log(SonarLog{}), SonarLog{});
}

TEST(GroupChannelsById, AscendingIdsInFileOrder) {
    SonarLog log;
    for (const std::uint32_t channel : {7U, 3U, 7U, 3U, 7U}) {
        log.pings.push_back(SonarPing{});
        log.pings.back().channel_id = channel;
    }
    // The groups hold pointers into log.pings, so the log must outlive them and its ping list must
    // not reallocate while they are in use.
    const PingsByChannel groups = group_channels_by_id(log);
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups.begin()->first, 3U);
    EXPECT_EQ(groups.at(3), (std::vector<const SonarPing*>{&log.pings[1], &log.pings[3]}));
    EXPECT_EQ(groups.at(7),
              (std::vector<const SonarPing*>{&log.pings[0], &log.pings[2], &log.pings[4]}));
    EXPECT_TRUE(group_channels_by_id(SonarLog{}).empty());
}

// The limits themselves are valid: -90 and 180 pass, while 90.5 and -180.1 fail.
TEST(ValidPosition, RejectsNonFiniteAndOutOfRange) {
    EXPECT_TRUE(is_valid_position(45.0, -122.0));
    EXPECT_TRUE(is_valid_position(-90.0, 180.0));
    EXPECT_FALSE(is_valid_position(90.5, 0.0));
    EXPECT_FALSE(is_valid_position(0.0, -180.1));
    EXPECT_FALSE(is_valid_position(std::nan(""), 1.0));
    EXPECT_FALSE(is_valid_position(1.0, std::numeric_limits<double>::infinity()));
}

// In-range values are truncated toward zero, so 255.9 gives 255 and -2.9 gives -2. NaN becomes 0,
// and values beyond the type take its nearest limit.
TEST(SaturatingCast, NanAndOutOfRange) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(saturating_cast<std::uint8_t>(std::nan("")), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(-3.7), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
    EXPECT_EQ(saturating_cast<std::uint8_t>(1e9), 255);
    EXPECT_EQ(saturating_cast<std::int32_t>(-2.9), -2);
    EXPECT_EQ(saturating_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
    // This double is exactly 2^64, one more than the type can hold.
    EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
    // A float cannot hold 4294967295; the literal rounds up to 2^32, so this case saturates too.
    EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.0F),
              std::numeric_limits<std::uint32_t>::max());
}

} // namespace
} // namespace kestrune
