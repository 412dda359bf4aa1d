/*
 * Checks how the hardware generation of a recording is chosen and explained. Channel ids from the
 * preamble decide when there are any; otherwise the first usable record decides by its channel,
 * its field 7 and the length of its samples. The answer carries a note that spells out the
 * evidence, and the tests compare its full text, so a change of wording fails them too.
 */
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/generation.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace fixtures;
using Ids = std::vector<std::uint32_t>;
const std::vector<std::uint32_t> kMagics(kGarminBuiltinMagics.begin(), kGarminBuiltinMagics.end());

// Sets only what detection weighs: the channel in field 0, field 7, and the number of sample
// bytes, which the notes call sonar.
GarminRecordSpec first_record(std::uint32_t channel, std::uint32_t f7, std::size_t sample_bytes) {
    GarminRecordSpec spec;
    spec.body_fields = {u32_field(0, channel), u32_field(7, f7)};
    spec.samples.assign(sample_bytes, 0x40);
    return spec;
}

GenerationDecision detect(const GarminRecordingBuilder& b, const Ids& preamble = {}) {
    // The search starts at the magic of the first record, or at 0 when the builder holds no
    // record.
    const auto first = b.record_starts().empty() ? 0 : b.magic_offset(0);
    return detect_garmin_generation(b.data(), kMagics, first, preamble);
}

TEST(GarminGeneration, Labels) {
    EXPECT_EQ(garmin_generation_label(GarminGeneration::gen1), "gen1");
    EXPECT_EQ(garmin_generation_label(GarminGeneration::uhd), "uhd");
    EXPECT_EQ(garmin_generation_label(GarminGeneration::uhd2), "uhd2");
    EXPECT_EQ(garmin_generation_label(GarminGeneration::unknown), "unknown");
    EXPECT_EQ(garmin_generation_from_code(2), GarminGeneration::uhd2);
    // A code that stands for no generation gives an empty result, not GarminGeneration::unknown.
    EXPECT_FALSE(garmin_generation_from_code(255));
}

TEST(GarminGeneration, FromPreambleIds) {
    struct Case {
        Ids ids;
        GarminGeneration generation;
        const char* note;
    };
    // The highest id settles each row, wherever it stands in the list: 9 outweighs 2, and 7
    // outweighs 1. The note repeats the ids in the order given.
    const Case cases[] = {
        {{4, 5},
         GarminGeneration::uhd,
         "Generation detected: uhd [preamble_ch=[4, 5], preamble→UHD]"},
        {{2, 9},
         GarminGeneration::uhd2,
         "Generation detected: uhd2 [preamble_ch=[2, 9], preamble→UHD2]"},
        {{3},
         GarminGeneration::gen1,
         "Generation detected: gen1 [preamble_ch=[3], preamble→Gen1Classic]"},
        {{7, 1},
         GarminGeneration::uhd,
         "Generation detected: uhd [preamble_ch=[7, 1], preamble→UHD]"},
    };
    // The records are not looked at when the preamble names channels.
    GarminRecordingBuilder b;
    // Channel 9 alone would mean uhd2, so the uhd and gen1 rows would fail if this record were
    // read.
    b.record(first_record(9, 0, 10));
    for (const Case& c : cases) {
        const GenerationDecision d = detect(b, c.ids);
        EXPECT_EQ(d.generation, c.generation);
        EXPECT_EQ(d.note, c.note);
    }
}

TEST(GarminGeneration, FromTheFirstRecord) {
    struct Case {
        std::uint32_t channel;
        std::uint32_t f7;
        std::size_t sample_bytes;
        GarminGeneration generation;
        const char* note;
    };
    // Field 7 matters only for channels 0 to 3. Above 400 it means uhd; exactly 400 does not, and
    // 800 / 400 = 2 is no signal either, so the row falls back to gen1. A ratio of 1000 / 10 = 100
    // is a reason for gen1. A field 7 of zero gives no ratio and takes the fallback. Channel 5
    // stays uhd although 4000 / 3 is large.
    const Case cases[] = {
        {0, 1000, 1980, GarminGeneration::uhd,
         "Generation detected: uhd [first_rec: ch=0, f7=1000, sonar=1980; "
         "f7>400→likely sample_count→UHD]"},
        {0, 400, 800, GarminGeneration::gen1,
         "Generation detected: gen1 [first_rec: ch=0, f7=400, sonar=800; "
         "ch≤3, ambiguous→Gen1Classic]"},
        {2, 10, 1000, GarminGeneration::gen1,
         "Generation detected: gen1 [first_rec: ch=2, f7=10, sonar=1000; "
         "ratio=100.0→field7 is NOT sample_count→Gen1]"},
        {1, 0, 50, GarminGeneration::gen1,
         "Generation detected: gen1 [first_rec: ch=1, f7=0, sonar=50; "
         "ch≤3, ambiguous→Gen1Classic]"},
        {5, 3, 4000, GarminGeneration::uhd,
         "Generation detected: uhd [first_rec: ch=5, f7=3, sonar=4000]"},
        {8, 0, 0, GarminGeneration::uhd2,
         "Generation detected: uhd2 [first_rec: ch=8, f7=0, sonar=0]"},
    };
    for (const Case& c : cases) {
        GarminRecordingBuilder b;
        b.record(first_record(c.channel, c.f7, c.sample_bytes));
        const GenerationDecision d = detect(b);
        EXPECT_EQ(d.generation, c.generation) << c.note;
        EXPECT_EQ(d.note, c.note);
    }
}

TEST(GarminGeneration, CandidatesThatAreSkipped) {
    // A zero body length, then a record carrying another magic, then the deciding one.
    GarminRecordingBuilder b;
    // Both records to be skipped carry channel 9, which would give uhd2, so the uhd answer below
    // can only come from the third.
    GarminRecordSpec empty_body = first_record(9, 0, 0);
    empty_body.body_length_override = 0;
    b.record(empty_body);
    GarminRecordSpec other_magic = first_record(9, 0, 0);
    other_magic.magic = 0xB7E9DA88;
    b.record(other_magic);
    b.record(first_record(5, 100, 100));
    EXPECT_EQ(detect(b).note, "Generation detected: uhd [first_rec: ch=5, f7=100, sonar=100]");

    // Only 20 candidates are tried.
    for (const std::size_t strays : {19U, 20U}) {
        GarminRecordingBuilder s;
        for (std::size_t i = 0; i < strays; ++i) {
            s.stray_magic();
        }
        s.record(first_record(5, 100, 100));
        const auto first_magic = 64;
        // Called directly because the search has to begin ahead of the strays, while detect()
        // begins at the first record.
        const GenerationDecision d = detect_garmin_generation(s.data(), kMagics, first_magic, {});
        if (strays == 19) {
            EXPECT_EQ(d.generation, GarminGeneration::uhd);
        } else {
            EXPECT_EQ(d.generation, GarminGeneration::unknown);
            EXPECT_EQ(d.note, "Generation detected: unknown [no strong signal]");
        }
    }
}

} // namespace
} // namespace kestrune
