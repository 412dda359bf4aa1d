/*
 * Checks how StarFish logs become pings, mostly with files assembled in memory rather than
 * recordings. A StarFishBuilder collects settings, ping records and deliberately damaged bytes,
 * and read_starfish turns the finished bytes into a SonarLog whose pings, notes and counters are
 * compared with values worked out by hand. The tests go from the magic and ordinary pings through
 * blanking, settings, damage and odd blocks to the depth estimate. The echoes of add_pings have
 * 1000 samples over 50 m, so one sample is 0.05 m and a bottom at sample 240 lies at 12 m.
 */
#include "fixtures/byte_builder.hpp"
#include "fixtures/starfish_builder.hpp"
#include "readers/starfish_parser.hpp"

#include <filesystem>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::starfish_clock_after;
using fixtures::starfish_echo;
using fixtures::StarFishBlockSpec;
using fixtures::StarFishBuilder;
using fixtures::StarFishClock;

// Record times in these tests are this clock itself or an offset in milliseconds from it, which
// lets pc_ms supply the expected time of a ping.
const StarFishClock kReaderStart{};
const std::string kNotTracked =
    "starfish: the bottom could not be tracked in the echo; depth is the single-side estimate";

// A ping record with a port and a starboard echo of 1000 samples over 50 m.
void add_pings(StarFishBuilder& file, std::size_t records, std::size_t port_bottom = 240,
               std::size_t starboard_bottom = 240, std::uint64_t first_ms = 0) {
    // Records lie 200 ms apart from first_ms on, so a second call can carry on where the first
    // stopped: five records end at 800 ms and the next call starts at 1000. The port block is
    // written first, which gives the port ping the even index in the log.
    for (std::size_t i = 0; i < records; ++i) {
        file.ping(starfish_clock_after(kReaderStart, first_ms + i * 200),
                  {StarFishBlockSpec{50.0F, starfish_echo(1000, port_bottom)},
                   StarFishBlockSpec{50.0F, starfish_echo(1000, starboard_bottom)}});
    }
}

std::int64_t pc_ms(const StarFishClock& clock) {
    // 2024-05-17 is 19,860 days after 1970-01-01.
    return 19'860LL * 86'400'000LL + clock.hour * 3'600'000LL + clock.minute * 60'000LL +
           clock.millis;
}

TEST(ReadStarFish, MagicMustMatchExactly) {
    // The right first letter is not enough, nor is a magic with one letter in the wrong case. The
    // empty vector in the loop below checks that a file without a single byte gets the same error.
    std::vector<std::uint8_t> eighteen(18, 'S');
    auto wrong_case = StarFishBuilder().bytes();
    wrong_case[8] = 's'; // "Starfishscanline..."
    for (const auto& bytes : {eighteen, wrong_case, std::vector<std::uint8_t>{}}) {
        const SonarLog log = read_starfish(bytes);
        EXPECT_EQ(log.error, "Not a StarFish log (magic missing)");
        EXPECT_EQ(log.generation, kNotGarmin);
        EXPECT_TRUE(log.pings.empty());
    }
}

TEST(ReadStarFish, PingsOfBothSidesWithTheirFields) {
    StarFishBuilder file;
    file.settings({{"\\Units", "Distance", 3U}});
    add_pings(file, 30);
    const std::vector<std::uint8_t> bytes = file.bytes();
    const SonarLog log = read_starfish(bytes);
    ASSERT_FALSE(log.error.has_value()) << *log.error;
    ASSERT_EQ(log.pings.size(), 60U);
    // records_parsed counts pings here, not file records: 30 records of two blocks each give 60.
    EXPECT_EQ(log.records_parsed, 60U);
    EXPECT_EQ(log.skipped_bytes, 0U);
    EXPECT_EQ(log.checksum_mismatches, 0U);
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{0, 30}, {1, 30}}));
    ASSERT_EQ(log.channels.size(), 2U);
    EXPECT_EQ(log.channels[0].key, "port_sidescan");
    EXPECT_EQ(log.channels[1].key, "starboard_sidescan");
    EXPECT_EQ(log.notes, (std::vector<std::string>{
                             "starfish: first return tracked on both sides (60 of 60 pings in an "
                             "echo of this ping)"}));
    for (std::size_t i = 0; i < log.pings.size(); ++i) {
        const SonarPing& ping = log.pings[i];
        // Both sides of a record share one sequence number and one time, with port first: pings 0
        // and 1 have sequence 0, pings 2 and 3 have sequence 1 and lie 200 ms later.
        EXPECT_EQ(ping.channel_id, i % 2);
        EXPECT_EQ(ping.beam_side, i % 2 == 0 ? 2 : 3);
        EXPECT_EQ(ping.sequence, i / 2);
        EXPECT_EQ(ping.encoding, "starfish/u8/50m_range");
        EXPECT_EQ(ping.range_m, 50.0F);
        EXPECT_EQ(ping.sample_spacing_m, 50.0F / 1000.0F);
        EXPECT_EQ(ping.sample_count, 1000U);
        EXPECT_EQ(ping.sample_bytes, 1000U);
        EXPECT_EQ(ping.time_ms, static_cast<std::uint64_t>(pc_ms(kReaderStart) + (i / 2) * 200));
        // Sample 240 times 0.05 m gives 12.0 m. The tolerance is a little over one sample, so a
        // bottom found one sample to either side still passes.
        EXPECT_NEAR(ping.depth_m, 12.0F, 0.06F);
        EXPECT_FLOAT_EQ(ping.depth_ft, static_cast<float>(ping.depth_m * 3.28084));
        EXPECT_EQ(ping.altitude_m, ping.depth_m);
        EXPECT_EQ(ping.latitude, 0.0);
        EXPECT_FALSE(ping.heading_deg.has_value());
        // The sample offset points at the ping's bytes in the file.
        ASSERT_LE(ping.sample_offset + 1000, bytes.size());
        // A byte is widened by the factor 257, which takes 0 to 0 and 255 to 65535 and so fills
        // the 16-bit range. Sample 500 lies far behind the start of the echo, where blanking
        // replaces samples.
        EXPECT_EQ(ping.samples[500], bytes[ping.sample_offset + 500] * 257);
    }
    // Ping 2 is the port ping of the second record, so the difference is one whole record: 20
    // bytes in front, two blocks of 20 bytes plus 1000 samples, and one check byte, 2061 bytes in
    // all.
    EXPECT_EQ(log.pings[2].record_offset - log.pings[0].record_offset, 20U + 2 * 1020 + 1);
}

TEST(ReadStarFish, TransmitBlanking) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> echo;
        std::uint16_t first_sample;
    };
    // The bright start is shortened to two samples by hand. Blanking looks for the place where the
    // echo has already fallen to the noise level, finds it at sample 2, and must then leave the
    // 90s in place.
    auto quiet_start = starfish_echo(1000, 240);
    std::fill_n(quiet_start.begin(), 6, std::uint8_t{8});
    quiet_start[0] = 90;
    quiet_start[1] = 90; // bytes 2, 3 and 4 already at the noise level: s = 2, nothing replaced
    // The expected first sample tells the outcomes apart: 8 * 257 means that it was replaced by
    // the noise level, while 200 * 257 and 90 * 257 are the recorded bytes, merely widened.
    const Case cases[] = {
        {"ring-down flattened to the noise", starfish_echo(1000, 240), 8 * 257},
        {"63 samples are never blanked", starfish_echo(63, 40), 200 * 257},
        {"quiet from sample 2", quiet_start, 90 * 257},
    };
    for (const Case& c : cases) {
        StarFishBuilder file;
        file.ping(kReaderStart, {StarFishBlockSpec{20.0F, c.echo}});
        const SonarLog log = read_starfish(file.bytes());
        ASSERT_EQ(log.pings.size(), 1U) << c.what;
        EXPECT_EQ(log.pings[0].samples[0], c.first_sample) << c.what;
    }
    // The ring-down of six bright samples is replaced up to s + 2 = 8; the rest is kept.
    StarFishBuilder file;
    file.ping(kReaderStart, {StarFishBlockSpec{20.0F, starfish_echo(1000, 240)}});
    // The samples are held by value because the log they come from is a temporary that ends with
    // this statement.
    const auto samples = read_starfish(file.bytes()).pings[0].samples;
    EXPECT_EQ(samples[5], 8 * 257);
    EXPECT_EQ(samples[240], 120 * 257);
}

TEST(ReadStarFish, SettingsDecideUnitsAndRangeFallback) {
    // range is what the ping should report and encoding what its label should say. They can
    // differ: with another distance unit the range is withheld, yet the label still names 50 m.
    struct Case {
        const char* what;
        std::vector<fixtures::StarFishSettingSpec> settings;
        float block_range;
        std::optional<float> range;
        std::string encoding;
        bool unscaled_note;
    };
    // Both 6000 m and 0.05 m count as out of bounds and make the reader turn to RxRange. The label
    // drops the fraction, so 30.5 m becomes 30m_range, and it reads 0m_range when neither source
    // gives a range. The explicit length in the second case keeps the NUL inside the string;
    // without it the text would be a plain 3 and repeat the first case.
    const Case cases[] = {
        {"metres as text",
         {{"\\Units", "Distance", std::string("3")}},
         50.0F,
         50.0F,
         "starfish/u8/50m_range",
         false},
        {"unparsable text counts as absent",
         {{"\\Units", "Distance", std::string("3\0", 2)}},
         50.0F,
         50.0F,
         "starfish/u8/50m_range",
         false},
        {"another unit",
         {{"\\Units", "Distance", 2U}},
         50.0F,
         std::nullopt,
         "starfish/u8/50m_range",
         true},
        {"range out of bounds takes RxRange",
         {{"\\Hardware\\Device[0]", "RxRange", 75U}},
         6000.0F,
         75.0F,
         "starfish/u8/75m_range",
         false},
        {"range out of bounds without RxRange",
         {},
         6000.0F,
         std::nullopt,
         "starfish/u8/0m_range",
         false},
        {"RxRange as text",
         {{"\\\\Hardware\\Device[0]", "RxRange", std::string(" +30.5 ")}},
         0.05F,
         30.5F,
         "starfish/u8/30m_range",
         false},
    };
    for (const Case& c : cases) {
        StarFishBuilder file;
        file.settings(c.settings);
        for (std::size_t i = 0; i < 10; ++i) {
            file.ping(starfish_clock_after(kReaderStart, i * 200),
                      {StarFishBlockSpec{c.block_range, starfish_echo(1000, 240)}});
        }
        const SonarLog log = read_starfish(file.bytes());
        ASSERT_EQ(log.pings.size(), 10U) << c.what;
        EXPECT_EQ(log.pings[0].range_m, c.range) << c.what;
        // The spacing is derived from the range, so the two must be present or absent together.
        EXPECT_EQ(log.pings[0].sample_spacing_m.has_value(), c.range.has_value()) << c.what;
        EXPECT_EQ(log.pings[0].encoding, c.encoding) << c.what;
        // The note is searched for in the whole list, because notes about the depth track may
        // stand before or after it.
        const bool noted =
            std::find(log.notes.begin(), log.notes.end(),
                      "starfish: Units\\Distance is not the value seen in the sample files (3 = "
                      "metres); ranges left unscaled") != log.notes.end();
        EXPECT_EQ(noted, c.unscaled_note) << c.what;
        if (!c.range) {
            // No estimate and nothing to track: every depth stays 0.
            EXPECT_EQ(log.pings[0].depth_m, 0.0F) << c.what;
            EXPECT_EQ(log.notes.back(), kNotTracked) << c.what;
        }
    }
}

TEST(ParseStarFishSettings, EntriesAndWhereParsingStops) {
    StarFishBuilder file;
    file.settings(
        {{"\\Units", "Distance", 3U}, {"\\\\Environment", "UtcOffset", std::string("2")}});
    const auto bytes = file.bytes();
    // The settings block is parsed from offset 128, which is also where the reader begins its
    // search for records when the block is unusable.
    const StarFishSettings parsed = parse_starfish_settings(bytes, 128);
    ASSERT_EQ(parsed.entries.size(), 2U);
    // Leading backslashes are dropped from the path, whether there is one, as here, or two, as in
    // the next entry.
    EXPECT_EQ(parsed.entries[0], (StarFishSetting{"Units", "Distance", std::uint32_t{3}}));
    EXPECT_EQ(parsed.entries[1], (StarFishSetting{"Environment", "UtcOffset", std::string("2")}));
    EXPECT_EQ(bytes[parsed.end_offset], 0); // the padding after the block
    // A lookup converts between the stored kinds: the text 2 is read as a whole number and the
    // number 3 as a floating-point one. Names must match in case, so units finds nothing.
    EXPECT_EQ(starfish_setting_u32(parsed.entries, "Environment", "UtcOffset"), 2U);
    EXPECT_EQ(starfish_setting_f64(parsed.entries, "Units", "Distance"), 3.0);
    EXPECT_EQ(starfish_setting_u32(parsed.entries, "units", "Distance"), std::nullopt);

    // An entry of type 3 stops parsing at its start.
    fixtures::ByteBuilder raw;
    // The count promises two entries, but only the first has a readable type. bad_entry is taken
    // before the second entry is appended, so it holds the offset of that entry's first byte.
    raw.u32(2).text("\\A").u8(0).text("B").u8(0).u32(4).u32(7);
    const std::size_t bad_entry = 128 + raw.size();
    raw.text("\\C").u8(0).text("D").u8(0).u32(3).u32(0);
    StarFishBuilder typed;
    typed.raw_settings(raw.take());
    const auto typed_bytes = typed.bytes();
    const StarFishSettings stopped = parse_starfish_settings(typed_bytes, 128);
    EXPECT_EQ(stopped.entries.size(), 1U);
    EXPECT_EQ(stopped.end_offset, bad_entry);
}

TEST(ReadStarFish, DamagedStreamsAreWalkedAndCounted) {
    // A settings count above 100,000: no settings, the stream is searched from offset 128.
    StarFishBuilder oversized;
    // The four bytes are the little-endian number 0x000186A1, which is 100,001 and so the smallest
    // count above the limit.
    oversized.raw_settings({0xA1, 0x86, 0x01, 0x00});
    add_pings(oversized, 10);
    SonarLog log = read_starfish(oversized.bytes());
    EXPECT_EQ(log.pings.size(), 20U);
    // Since the count was rejected, its own 4 bytes are counted as skipped together with the 16
    // bytes of padding behind it.
    EXPECT_EQ(log.skipped_bytes, 4U + 16U);

    // A settings entry of type 3: its bytes lie in front of the first record.
    fixtures::ByteBuilder raw;
    raw.u32(1).text("\\C").u8(0).text("D").u8(0).u32(3).u32(0);
    // The 4 bytes of the count are left out because the parser accepted them and stopped at the
    // entry, so they do not count as skipped.
    const std::size_t entry_bytes = raw.size() - 4;
    StarFishBuilder typed;
    typed.raw_settings(raw.take());
    add_pings(typed, 10);
    log = read_starfish(typed.bytes());
    EXPECT_EQ(log.pings.size(), 20U);
    EXPECT_EQ(log.skipped_bytes, entry_bytes + 16U);

    // A bad check byte, then foreign bytes after the last record.
    StarFishBuilder damaged;
    add_pings(damaged, 5);
    // The last argument spoils the check byte. The record is otherwise complete, so it is counted
    // as a mismatch and all of its bytes, 20 + 40 + 1, go to the skipped total. With the 6 foreign
    // bytes at the end that makes the 67 of the note.
    damaged.record(0x26, kReaderStart, std::vector<std::uint8_t>(40, 0xFF), true);
    // Starting at 1000 ms continues the 200 ms steps of the first five records. Finding these ten
    // pings shows that the walk picks up again after the damaged record.
    add_pings(damaged, 5, 240, 240, 1000);
    damaged.raw({1, 2, 3, 0xFF, 0xFF, 7});
    log = read_starfish(damaged.bytes());
    EXPECT_EQ(log.checksum_mismatches, 1U);
    EXPECT_EQ(log.pings.size(), 20U);
    EXPECT_EQ(log.skipped_bytes, (20U + 40U + 1U) + 6U);
    EXPECT_EQ(log.notes.back(),
              "starfish: 67 byte(s) in the record stream belonged to no valid record");
}

TEST(ReadStarFish, BlocksBeyondTwoAndUnreadableBlocks) {
    StarFishBuilder file;
    // Each of these ten records yields two pings, and its third block is counted as ignored. With
    // one ping from the record that is cut short and one from the last record, the total is 22.
    for (std::size_t i = 0; i < 10; ++i) {
        file.ping(starfish_clock_after(kReaderStart, i * 200),
                  {StarFishBlockSpec{50.0F, starfish_echo(1000, 240)},
                   StarFishBlockSpec{50.0F, starfish_echo(1000, 240)},
                   StarFishBlockSpec{50.0F, starfish_echo(100, 20)}});
    }
    // A first block that makes its ping, then one of 15 samples that cuts the record short.
    file.ping(starfish_clock_after(kReaderStart, 2000),
              {StarFishBlockSpec{50.0F, starfish_echo(1000, 240)},
               StarFishBlockSpec{50.0F, std::vector<std::uint8_t>(15, 9)}});
    // A record without a usable block makes no ping and takes no sequence number.
    file.ping(starfish_clock_after(kReaderStart, 2200), {StarFishBlockSpec{50.0F, {1, 2, 3}}});
    file.ping(starfish_clock_after(kReaderStart, 2400),
              {StarFishBlockSpec{50.0F, starfish_echo(1000, 240)}});
    const SonarLog log = read_starfish(file.bytes());
    ASSERT_EQ(log.pings.size(), 22U);
    // Ping 20 comes from the eleventh record and ping 21 from the thirteenth. Their numbers follow
    // directly on each other, so the record between them used none up. Both that record and the
    // eleventh count in the note about blocks cut short.
    EXPECT_EQ(log.pings[20].sequence, 10U);
    EXPECT_EQ(log.pings[21].sequence, 11U);
    EXPECT_EQ(log.notes[0],
              "starfish: 2 ping record(s) had an unreadable channel block and were cut short");
    EXPECT_EQ(log.notes[1], "starfish: 10 extra channel block(s) beyond port/starboard ignored");
}

TEST(ReadStarFish, UnknownRecordTypesAndFilesWithoutPings) {
    StarFishBuilder file;
    for (int i = 0; i < 12; ++i) {
        file.record(0x05, kReaderStart, {1, 2, 3});
    }
    // Types 0x22 and the heading record are known to the reader, so they are missing from the note
    // about unknown types although they make no ping either.
    file.record(0x99, kReaderStart, {});
    file.record(0x22, kReaderStart, {});
    file.heading(kReaderStart, 90.0);
    const SonarLog log = read_starfish(file.bytes());
    // The error does not replace the notes: the whole stream has been walked by then, and the
    // tally of unknown types is still reported.
    EXPECT_EQ(log.error, "StarFish file holds no readable side-scan ping");
    EXPECT_EQ(log.notes,
              (std::vector<std::string>{
                  kNotTracked, "starfish: skipped records of unknown type (0x05 x12, 0x99 x1)"}));
}

TEST(ReadStarFishFile, ReadsThePathOrSaysWhyNot) {
    const auto dir = std::filesystem::temp_directory_path() / "kestrune_starfish_file";
    StarFishBuilder file;
    add_pings(file, 10);
    fixtures::write_file(dir / "survey.logdoc", file.bytes());
    EXPECT_EQ(read_starfish_file(dir / "survey.logdoc").pings.size(), 20U);
    const SonarLog missing = read_starfish_file(dir / "missing.logdoc");
    ASSERT_TRUE(missing.error.has_value());
    // Only the beginning of the message is compared, as what follows the colon is not fixed by
    // this test.
    EXPECT_TRUE(missing.error->starts_with("Cannot read StarFish file: ")) << *missing.error;
    std::filesystem::remove_all(dir);
}

TEST(StarFishNoiseLevel, MedianOfBytes24To55) {
    // The 250s around the window show up a window that reaches too far: taking bytes 25 to 56
    // would drop the 0, add a 250 and give 17. An even count has two middle values, and the upper
    // one is expected, not the mean of 15.5.
    std::vector<std::uint8_t> samples(64, 250);
    for (std::size_t i = 24; i < 56; ++i) {
        samples[i] = static_cast<std::uint8_t>(i - 24); // 0..31: sorted index 16 is 16
    }
    EXPECT_EQ(starfish_noise_level(samples), 16);
}

TEST(StarFishDepth, SingleSideEstimateWhenTheTrackFails) {
    // Five records with a bottom (port 12.4 m, starboard 11.9 m), then 25 without: the track is
    // refused; records 0..12 have five estimates within 12 records, the others none.
    StarFishBuilder file;
    add_pings(file, 5, 248, 238);
    // A bottom index equal to the sample count puts the bottom return outside the echo, so these
    // records offer no estimate.
    for (std::size_t i = 5; i < 30; ++i) {
        file.ping(starfish_clock_after(kReaderStart, i * 200),
                  {StarFishBlockSpec{50.0F, starfish_echo(1000, 1000)},
                   StarFishBlockSpec{50.0F, starfish_echo(1000, 1000)}});
    }
    const SonarLog log = read_starfish(file.bytes());
    ASSERT_EQ(log.pings.size(), 60U);
    EXPECT_EQ(log.notes.back(), kNotTracked);
    // Of the two sides the nearer return counts, 238 samples instead of 248, for port and
    // starboard alike. The spacing is rounded to float first and multiplied as double, because the
    // depth is compared for exact equality below.
    const float estimate = static_cast<float>(238 * static_cast<double>(50.0F / 1000.0F));
    for (const SonarPing& ping : log.pings) {
        // Record 12 still reaches back to record 0 and sees all five estimates. Record 13 reaches
        // only records 1 to 4, one too few, and gets depth 0.
        EXPECT_EQ(ping.depth_m, ping.sequence <= 12 ? estimate : 0.0F) << ping.sequence;
    }

    // Only four records with an estimate: no smoothed depth anywhere.
    StarFishBuilder four;
    add_pings(four, 4, 248, 238);
    for (std::size_t i = 4; i < 30; ++i) {
        four.ping(starfish_clock_after(kReaderStart, i * 200),
                  {StarFishBlockSpec{50.0F, starfish_echo(1000, 1000)}});
    }
    // Looping over a member of the returned log keeps the whole temporary log alive until the loop
    // ends.
    for (const SonarPing& ping : read_starfish(four.bytes()).pings) {
        EXPECT_EQ(ping.depth_m, 0.0F);
    }
}

TEST(StarFishDepth, PortOnlyRecordingsTrackOneGroup) {
    StarFishBuilder file;
    for (std::size_t i = 0; i < 20; ++i) {
        file.ping(starfish_clock_after(kReaderStart, i * 200),
                  {StarFishBlockSpec{50.0F, starfish_echo(1000, 300)}});
    }
    const SonarLog log = read_starfish(file.bytes());
    // The wording of the note is the same for a single side; the count of 20 shows that there was
    // one ping to a record. Sample 300 at 0.05 m gives the 15 m below.
    EXPECT_EQ(log.notes.back(), "starfish: first return tracked on both sides (20 of 20 pings in "
                                "an echo of this ping)");
    EXPECT_NEAR(log.pings[0].depth_m, 15.0F, 0.06F);
}

} // namespace
} // namespace kestrune
