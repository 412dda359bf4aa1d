/*
 * Checks how the probe picks one usable record out of Garmin bytes and turns it into a report with
 * a one-line summary. The tests assemble recordings in memory with GarminRecordingBuilder, pass
 * them through probe() and compare offsets, channel, checksum states and the estimated record
 * count. They go from a good record, through candidates that are passed over, to input with no
 * usable record, and end with the arithmetic of the estimate.
 */
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/probe.hpp"
#include "garmin/garmin_rsd_parser/record_format.hpp"
#include "temp_folder.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace fixtures;
using testing_support::TempFolder;

// Passing nullopt leaves field 0 out, which makes a record without a channel. Field 7 holds the
// same number as the sample bytes after the map, so the two agree unless a test replaces
// spec.samples.
GarminRecordSpec record_on(std::optional<std::uint32_t> channel, std::size_t samples = 20) {
    GarminRecordSpec spec;
    if (channel) {
        spec.body_fields.push_back(u32_field(0, *channel));
    }
    spec.body_fields.push_back(u32_field(7, static_cast<std::uint32_t>(samples)));
    spec.body_fields.push_back(u8_field(12, 2));
    spec.samples = garmin_sample_block(samples, 1, 1);
    return spec;
}

// The temporary folder lives for one call, so two probes in the same test share no working files.
ProbeReport probe(const std::vector<std::uint8_t>& bytes) {
    TempFolder working;
    return probe_garmin_rsd(bytes, std::nullopt, working.path());
}

TEST(GarminProbe, FirstRecordReport) {
    GarminRecordingBuilder b;
    // Six preamble bytes and 4 garbage bytes put the record at 10. Its field count and key byte
    // precede the magic, which therefore sits at 12.
    b.bytes({0x03, 0x03, 0x01, 0x01, 0x02, 0x00}).garbage(4);
    GarminRecordSpec first = record_on(7);
    // A failing header checksum must not disqualify the record: it is still reported, with
    // hdr_crc=mismatch.
    first.corrupt_header_checksum = true;
    b.record(first).record(record_on(4));
    const ProbeReport report = probe(b.data());
    EXPECT_EQ(report.magic_offset, 12U);
    EXPECT_EQ(report.magic_text, "0xB7E9DA86");
    EXPECT_EQ(report.channel_hints, std::vector<std::uint32_t>{2});
    EXPECT_EQ(report.first_channel_id, 7U);
    EXPECT_EQ(report.first_channel_name, "UHD Depth/Temp");
    EXPECT_EQ(report.body_field_ids, (std::vector<std::uint32_t>{0, 7, 12}));
    EXPECT_EQ(report.header_crc_ok, 0);
    EXPECT_EQ(report.body_crc_ok, 0) << "the bytes after the body map are samples";
    EXPECT_EQ(report.file_size, b.size());
    // The map takes a count byte, two u32 fields of 5 bytes (key and value) and a u8 field of 2;
    // 20 samples bring the body to 33. With 51 added, the file size is divided by 84.
    const std::uint64_t body = 1 + 5 + 5 + 2 + 20;
    EXPECT_EQ(report.estimated_records, b.size() / (body + 51));
    EXPECT_EQ(report.summary,
              fmt::format("Probe OK: magic 0xB7E9DA86 at +12, hdr_crc=mismatch (expected — "
                          "unknown poly), body_crc=sentinel (not a checksum — normal), "
                          "first_ch=7 (UHD Depth/Temp), body_fields=[0, 7, 12], est_records={}",
                          *report.estimated_records));
}

TEST(GarminProbe, CandidatesAndChannels) {
    // The first magic has no header; the second is reported, at the first magic's offset.
    GarminRecordingBuilder b;
    b.stray_magic();
    GarminRecordSpec other = record_on(4);
    other.magic = 0xB7E9DA88; // another known magic than the first: passed over
    b.record(other).record(record_on(std::nullopt));
    const ProbeReport report = probe(b.data());
    // stray_magic writes 64 bytes ahead of its magic, hence 64.
    EXPECT_EQ(report.magic_offset, 64U);
    EXPECT_FALSE(report.first_channel_id);
    EXPECT_FALSE(report.first_channel_name);
    EXPECT_THAT(report.summary, ::testing::HasSubstr("at +64, hdr_crc=OK"));
    EXPECT_THAT(report.summary, ::testing::HasSubstr("first_ch=? (unknown), body_fields=[7, 12]"));

    GarminRecordingBuilder unknown;
    unknown.record(record_on(19));
    const ProbeReport r19 = probe(unknown.data());
    EXPECT_EQ(r19.first_channel_id, 19U);
    EXPECT_FALSE(r19.first_channel_name);
    EXPECT_THAT(r19.summary, ::testing::HasSubstr("first_ch=19 (unknown)"));

    // A body checksum written after the body map reads as OK.
    GarminRecordingBuilder sealed;
    // With zero samples, the four bytes straight after the map are free to hold its checksum.
    GarminRecordSpec spec = record_on(5, 0);
    const auto map = encode_field_map(spec.body_fields);
    ByteBuilder crc;
    crc.u32(record_crc32(map));
    spec.samples = crc.take();
    sealed.record(spec);
    EXPECT_EQ(probe(sealed.data()).body_crc_ok, 1);
}

TEST(GarminProbe, NoRecord) {
    const ProbeReport empty = probe({});
    EXPECT_EQ(empty.summary, "Probe: no Garmin magic found — not a recognised RSD file");
    EXPECT_EQ(empty.file_size, 0U);
    EXPECT_FALSE(empty.magic_offset);

    GarminRecordingBuilder b;
    b.bytes({0x03, 0x03, 0x01, 0x01, 0x09, 0x00}).stray_magic().stray_magic();
    GarminRecordSpec zero = record_on(4);
    // A zero body length disqualifies the last of the three candidates. The warning still names
    // the first one, at 6 + 64 = 70.
    zero.body_length_override = 0;
    b.record(zero);
    const ProbeReport warn = probe(b.data());
    EXPECT_EQ(warn.summary, "Probe WARN: magic 0xB7E9DA86 found at +70 but no real sonar record "
                            "found in first 64 candidates");
    EXPECT_EQ(warn.magic_offset, 70U);
    EXPECT_EQ(warn.channel_hints, std::vector<std::uint32_t>{9});
    EXPECT_FALSE(warn.estimated_records);
    EXPECT_TRUE(warn.body_field_ids.empty());
    EXPECT_EQ(warn.file_size, b.size());

    // Only 64 candidates are looked at.
    GarminRecordingBuilder many;
    for (int i = 0; i < 64; ++i) {
        many.stray_magic();
    }
    // This valid record is the 65th candidate, one past the limit.
    many.record(record_on(4));
    EXPECT_THAT(probe(many.data()).summary, ::testing::StartsWith("Probe WARN"));

    TempFolder folder;
    const ProbeReport failed = probe_garmin_file(folder / "absent.rsd", folder.path());
    EXPECT_THAT(failed.summary, ::testing::StartsWith("Probe failed: No such file"));
    EXPECT_EQ(failed.file_size, 0U);
}

TEST(GarminProbe, EstimateFromBodyLength) {
    // Body length 949 in a 1,000,000-byte file.
    GarminRecordingBuilder b;
    GarminRecordSpec spec = record_on(4, 0);
    const std::size_t map = encode_field_map(spec.body_fields).size();
    // The map counts towards the body length, so the samples fill the remainder of 949. Adding 51
    // gives 1000 bytes per record, and 1,000,000 / 1000 is 1000.
    spec.samples = garmin_sample_block(949 - map, 1, 2);
    b.record(spec);
    b.garbage(1000000 - b.size());
    EXPECT_EQ(probe(b.data()).estimated_records, 1000U);
}

} // namespace
} // namespace kestrune
