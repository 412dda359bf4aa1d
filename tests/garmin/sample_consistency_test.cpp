/*
 * Tests the comparison of each ping's byte size with its sample count, and what follows from it.
 * check_sample_consistency yields a count, a rate and a note; healing_discovery_due decides from
 * the rate and the generation whether a finding is worth recording; the last test builds such
 * findings from hand-made inputs and stores them in a cache folder.
 */
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/sample_consistency.hpp"
#include "model/number_text.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using testing_support::TempFolder;

SonarPing ping(const char* encoding, std::uint64_t count, std::uint64_t bytes) {
    SonarPing p;
    p.encoding = encoding;
    p.sample_count = count;
    p.sample_bytes = bytes;
    return p;
}

TEST(GarminSampleConsistency, MismatchTest) {
    struct Case {
        SonarPing ping;
        bool mismatch;
    };
    // Labels beginning with i16 expect two bytes a sample and the others one, with 8 bytes of
    // slack either way: 1000 samples allow 1992 to 2008. A count or size of zero leaves nothing to
    // compare and is no mismatch.
    const Case cases[] = {
        {ping("i16", 1000, 2008), false},
        {ping("i16", 1000, 2009), true},
        {ping("i16", 1000, 1992), false},
        {ping("i16-by-ratio", 1000, 1000), true},
        {ping("i16-fallback-full+mux2", 500, 1000), false},
        {ping("u8", 1000, 2000), true},
        {ping("u8", 1000, 1008), false},
        {ping("u12-packed", 200, 300), true}, // counted as one byte a sample
        {ping("u8", 0, 2000), false},
        {ping("u8", 1000, 0), false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> notes;
        const SampleConsistency check = check_sample_consistency({&c.ping, 1}, notes);
        EXPECT_EQ(check.mismatches, c.mismatch ? 1U : 0U)
            << c.ping.encoding << " " << c.ping.sample_count << " " << c.ping.sample_bytes;
        EXPECT_EQ(notes.size(), c.mismatch ? 1U : 0U);
    }
}

TEST(GarminSampleConsistency, RateNoteAndWhenToHeal) {
    std::vector<SonarPing> pings(40, ping("u8", 100, 100));
    for (int i = 0; i < 3; ++i) {
        pings[static_cast<std::size_t>(i)].sample_bytes = 500;
    }
    std::vector<std::string> notes;
    const SampleConsistency three = check_sample_consistency(pings, notes);
    EXPECT_EQ(three.denominator, 40U);
    EXPECT_DOUBLE_EQ(three.mismatch_rate, 0.075);
    ASSERT_EQ(notes.size(), 1U);
    EXPECT_EQ(notes[0],
              "Sample consistency: 3/40 records (7.5%) have sonar_size/sample_count mismatch");
    EXPECT_TRUE(healing_discovery_due(GarminGeneration::uhd, three));

    // Mending one ping leaves 2 / 40 = 0.05, which is not enough for a known generation. An
    // unknown one is due whatever the rate.
    pings[2].sample_bytes = 100;
    notes.clear();
    const SampleConsistency two = check_sample_consistency(pings, notes);
    EXPECT_EQ(notes.size(), 1U) << "a note, but at 5 % no discovery";
    EXPECT_FALSE(healing_discovery_due(GarminGeneration::uhd, two));
    EXPECT_TRUE(healing_discovery_due(GarminGeneration::unknown, two));

    notes.clear();
    const SampleConsistency none = check_sample_consistency({}, notes);
    // With no pings the denominator is 1, so the rate is 0 and not a division by zero.
    EXPECT_EQ(none.denominator, 1U);
    EXPECT_EQ(none.mismatch_rate, 0.0);
    EXPECT_TRUE(notes.empty());
    EXPECT_FALSE(healing_discovery_due(GarminGeneration::gen1, none));
    EXPECT_TRUE(healing_discovery_due(GarminGeneration::unknown, none));
}

TEST(GarminSampleConsistency, DiscoveryFields) {
    // The walk ended at the second record; the preamble scan runs up to there.
    fixtures::GarminRecordingBuilder b;
    // The three six-byte runs differ in their fifth byte, 5, 6 and 7. The last follows the second
    // magic, where the scan stops, so 7 must be missing from channel_ids.
    b.bytes({0x03, 0x03, 0x01, 0x01, 0x05, 0x00})
        .ping({.fields = {.channel_id = 5}, .sample_count = 10})
        .bytes({0x03, 0x03, 0x01, 0x01, 0x06, 0x00})
        .record({.magic = 0xB7E9DA88})
        .bytes({0x03, 0x03, 0x01, 0x01, 0x07, 0x00});
    // Index 1 is the second record, whose magic is the one the discovery must report.
    const std::uint64_t end_sync = b.magic_offset(1);
    const std::vector<std::uint8_t> data = b.take();

    const HealingInputs mismatch{data, GarminGeneration::uhd, 1234, end_sync, 40, {3, 40, 0.075}};
    const HealingDiscovery d = build_healing_discovery(mismatch);
    EXPECT_EQ(d.magic, 0xB7E9DA88U);
    EXPECT_EQ(d.firmware_version, 1234U);
    EXPECT_EQ(d.generation, "uhd");
    EXPECT_EQ(d.channel_ids, (std::vector<std::uint32_t>{5, 6}));
    EXPECT_EQ(d.correction_type, "sample_mismatch_detected");
    EXPECT_EQ(d.original_interpretation, "gen=uhd, field7=sample_count");
    EXPECT_EQ(d.corrected_interpretation, "gen=uhd, mismatch_rate=0.075, mismatches=3/40");
    EXPECT_EQ(d.records_parsed, 40U);
    // Confidence is one less the mismatch rate, 1 - 0.075 = 0.925.
    EXPECT_EQ(json_f32(d.confidence), "0.925");
    EXPECT_EQ(d.app_version, "0.9.3");
    EXPECT_EQ(d.file_fingerprint, compute_file_fingerprint(data));
    EXPECT_EQ(d.id, compute_discovery_id(d));

    // Empty statistics still read as 0/1, and the unknown generation selects the other correction
    // type.
    const HealingInputs unknown{data, GarminGeneration::unknown, std::nullopt, end_sync, 0, {}};
    const HealingDiscovery u = build_healing_discovery(unknown);
    EXPECT_EQ(u.correction_type, "generation_heuristic");
    EXPECT_EQ(u.corrected_interpretation, "gen=unknown, mismatch_rate=0.000, mismatches=0/1");
    EXPECT_FALSE(u.firmware_version);
    EXPECT_EQ(json_f32(u.confidence), "1.0");
    EXPECT_NE(u.id, d.id);

    TempFolder folder;
    record_healing_discovery(mismatch, folder.path());
    // Recording the same finding again must not add an entry; the unknown case has its own id and
    // is stored after it.
    record_healing_discovery(mismatch, folder.path());
    record_healing_discovery(unknown, folder.path());
    const auto stored = load_healing_cache(folder.path());
    ASSERT_EQ(stored.size(), 2U) << "once per id";
    EXPECT_EQ(stored[0].id, d.id);
    EXPECT_EQ(stored[1].id, u.id);
}

} // namespace
} // namespace kestrune
