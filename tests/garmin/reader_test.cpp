/*
 * Drives the Garmin reader over recordings built in memory and checks the resulting SonarLog:
 * pings, channels, notes, and counters of skipped bytes and resynchronizations. The helpers
 * produce a predictable two-channel survey, and the tests then damage, truncate or relabel parts
 * of it. Expected offsets come from the builder, so the notes can be compared exactly. Discoveries
 * that the reader stores go into a temporary folder, and some tests load that cache again to see
 * what was kept.
 */
#include "fixtures/garmin_builder.hpp"
#include "garmin/garmin_rsd_parser/reader.hpp"
#include "garmin/healing_cache.hpp"
#include "temp_folder.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using namespace fixtures;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing_support::TempFolder;
using Bytes = std::vector<std::uint8_t>;

// Unix seconds. Garmin time starts at 1989-12-31 00:00 UTC, which is 631,065,600 s after the Unix
// epoch, and adding the raw 1,000,000,000 gives this value.
constexpr std::uint64_t kStartTimeS = 1631065600; // start_raw 1,000,000,000

// The start values surface in the file header note: 1234 is printed as firmware 12.34, and the raw
// time as 2021-09-08 01:46:40 UTC.
GarminFileHeaderSpec header_with(std::vector<std::uint32_t> channels) {
    GarminFileHeaderSpec spec;
    spec.start = GarminStartSpec{1234, 5678, 2417, 1000000000};
    for (const std::uint32_t id : channels) {
        spec.channels.push_back({.channel_id = id, .word = id, .value_table = {1000, 2000}});
    }
    return spec;
}

// Ping i of a two-wing recording: alternating channels `port` and `port + 1`, heading north.
GarminPingRecord wing_ping(std::uint32_t i, std::uint32_t port, std::size_t samples,
                           unsigned bytes_per_sample = 1) {
    GarminPingRecord p;
    p.fields.channel_id = port + i % 2;
    p.fields.depth_mm = 10000 + i;
    p.fields.range_start_mm = 0;
    p.fields.range_end_mm = 30000;
    p.fields.sample_count = static_cast<std::uint32_t>(samples);
    // Integer division gives both wings of a pair the same position: pings 0 and 1 are at 45.0,
    // pings 2 and 3 at 45.0001. Longitude stays fixed, so the track runs due north and a heading
    // derived from it must be near 0.
    p.fields.latitude_deg = 45.0 + 1e-4 * (i / 2);
    p.fields.longitude_deg = -122.0;
    p.fields.water_temp_c = 12.5F;
    p.fields.beam_type = 2 + i % 2;
    p.sequence = i;
    p.time_field = 100 * i;
    p.sample_count = samples;
    p.bytes_per_sample = bytes_per_sample;
    // A seed per ping makes the sample bytes differ, which the end-to-end test needs when it
    // expects as many distinct body checksums as pings.
    p.sample_seed = i;
    return p;
}

// The log is returned even when reading fails; callers look at its error member.
SonarLog read(const Bytes& bytes, const TempFolder& working) {
    return read_garmin_rsd(bytes, std::nullopt, GarminReaderOptions{working.path()});
}

// `at` is the offset of the magic, not of the record start. A record that directly follows another
// one thus gives a gap of 2, its field count and key byte.
std::string skipped(std::uint64_t gap, std::uint64_t at) {
    return fmt::format("Skipped {} byte(s) while resynchronizing to header at {}.", gap, at);
}

TEST(GarminReader, EarlyFailures) {
    TempFolder working;
    // 15 bytes is one short of the minimum. The 16 bytes used next pass the size check and fail
    // later, at the search for a magic.
    const SonarLog small = read(Bytes(15, 0x11), working);
    EXPECT_EQ(small.error, "Input appears too small to contain sonar records.");
    EXPECT_EQ(small.generation, 255);
    EXPECT_TRUE(small.notes.empty());

    const SonarLog none = read(Bytes(16, 0x11), working);
    EXPECT_EQ(none.error, "No Garmin record header magic detected.");
    EXPECT_TRUE(none.pings.empty());

    const SonarLog missing = read_garmin_file(working / "absent.rsd", {working.path()});
    ASSERT_TRUE(missing.error);
    EXPECT_THAT(*missing.error, ::testing::StartsWith("Failed to read file: No such file"));
    EXPECT_EQ(missing.generation, 255);
    EXPECT_FALSE(missing.garmin_header);
}

TEST(GarminReader, UhdRecordingEndToEnd) {
    GarminRecordingBuilder b;
    // The garbage shows that the header block is found away from offset 0 and need not touch the
    // first record.
    b.garbage(7).file_header(header_with({4, 5})).garbage(13);
    constexpr std::uint32_t kPings = 6;
    for (std::uint32_t i = 0; i < kPings; ++i) {
        GarminRecordSpec spec = garmin_ping_record(wing_ping(i, 4, 100));
        if (i == 0) {
            // This header field must come back three ways: as a note, as firmware_version and as a
            // raw value under key 101.
            spec.extra_header_fields.push_back(u32_field(1, 1234)); // firmware
        }
        b.record(spec);
    }
    TempFolder working;
    const Bytes bytes = b.data();
    const SonarLog log = read(bytes, working);

    ASSERT_FALSE(log.error);
    EXPECT_EQ(log.generation, 1);
    const std::uint64_t first = b.magic_offset(0);
    std::vector<std::string> notes = {
        "Generation detected: uhd [preamble_ch=[4, 5], preamble→UHD]",
        "Firmware version (header f1): 1234",
        "File header: fw 12.34, unit 5678, product 2417, start 2021-09-08 01:46:40 UTC",
        skipped(first, first),
    };
    for (std::uint32_t i = 1; i < kPings; ++i) {
        notes.push_back(skipped(2, b.magic_offset(i)));
    }
    EXPECT_EQ(log.notes, notes);
    EXPECT_EQ(log.firmware_version, 1234U);
    EXPECT_EQ(log.resync_count, kPings);
    // The first gap plus 2 bytes for the five later records, which is first + 10.
    EXPECT_EQ(log.skipped_bytes, first + 2 * (kPings - 1));
    EXPECT_EQ(log.records_parsed, kPings);
    EXPECT_EQ(log.checksum_mismatches, 0U);
    ASSERT_TRUE(log.garmin_header);
    EXPECT_FALSE(log.garmin_header->truncated);
    EXPECT_EQ(log.garmin_header->channels.size(), 2U);

    ASSERT_EQ(log.pings.size(), kPings);
    for (std::uint32_t i = 0; i < kPings; ++i) {
        const SonarPing& p = log.pings[i];
        // Pings store the record start, two bytes before the magic offset that the notes quote.
        EXPECT_EQ(p.record_offset, b.record_starts()[i]);
        EXPECT_EQ(p.channel_id, 4 + i % 2);
        EXPECT_EQ(p.sequence, i);
        EXPECT_EQ(p.time_ms, kStartTimeS * 1000 + 100 * i);
        EXPECT_EQ(p.encoding, "u8");
        EXPECT_EQ(p.samples.size(), 100U);
        EXPECT_EQ(p.beam_side, 2 + i % 2);
        ASSERT_TRUE(p.heading_deg) << "filled from the track";
        EXPECT_NEAR(*p.heading_deg, 0.0F, 0.5F);
    }
    EXPECT_EQ(log.pings_per_channel, (std::map<std::uint32_t, std::uint64_t>{{4, 3}, {5, 3}}));
    ASSERT_EQ(log.channels.size(), 2U);
    EXPECT_EQ(log.channels[0].name, "UHD Port Sidescan");
    EXPECT_EQ(log.channels[1].name, "UHD Starboard Sidescan");
    EXPECT_TRUE(log.unknown_channels.empty());

    using Counts = std::map<std::uint32_t, std::uint64_t>;
    // Body fields are counted under their own number and header fields under their number plus
    // 100, so header field 1 becomes 101.
    EXPECT_EQ(log.field_value_counts.at(0), (Counts{{4, 3}, {5, 3}}));
    EXPECT_EQ(log.field_value_counts.at(7), (Counts{{100, 6}}));
    EXPECT_EQ(log.field_value_counts.at(101), (Counts{{1234, 1}}));
    EXPECT_EQ(log.field_values.at(12), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(log.field_values.at(103).size(), kPings) << "body checksums differ";
    EXPECT_FALSE(log.field_value_counts.contains(102)) << "the sequence is no raw field";
    EXPECT_FALSE(log.field_value_counts.contains(105)) << "nor the time";
    // A clean recording yields no discovery, so no cache file may appear.
    EXPECT_FALSE(std::filesystem::exists(working / "healing_cache.json"));
}

TEST(GarminReader, EachGeneration) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> header_channels;
        std::uint32_t port;
        unsigned bytes_per_sample;
        // Values such as 7 and 10 cannot be the sample count of a 500-byte block. The classic rows
        // check that the reader then takes 500 from the block itself.
        std::optional<std::uint32_t> field7; // replaces the sample count when set
        std::uint8_t generation;
        const char* encoding;
        const char* port_name;
    };
    const Case cases[] = {
        {"uhd2", {8, 9, 10}, 8, 2, std::nullopt, 2, "i16", "UHD2 Port Sidescan"},
        {"gen1 from preamble", {0, 1}, 0, 1, 7, 0, "u8", "Classic Port Sidescan"},
        {"gen1 from the first record", {}, 0, 1, 10, 0, "u8", "Classic Port Sidescan"},
    };
    for (const Case& c : cases) {
        GarminRecordingBuilder b;
        if (!c.header_channels.empty()) {
            b.file_header(header_with(c.header_channels));
        }
        for (std::uint32_t i = 0; i < 4; ++i) {
            GarminPingRecord p = wing_ping(i, c.port, 500, c.bytes_per_sample);
            if (c.field7) {
                p.fields.sample_count = *c.field7;
            }
            b.ping(p);
        }
        TempFolder working;
        const SonarLog log = read(b.data(), working);
        EXPECT_EQ(log.generation, c.generation) << c.name;
        ASSERT_EQ(log.pings.size(), 4U) << c.name;
        EXPECT_EQ(log.pings[0].encoding, c.encoding) << c.name;
        // The uhd2 row writes two bytes per sample, so 500 samples there come from 1000 bytes.
        EXPECT_EQ(log.pings[0].samples.size(), 500U) << c.name;
        EXPECT_EQ(log.pings[0].sample_count, 500U) << c.name;
        ASSERT_FALSE(log.channels.empty());
        EXPECT_EQ(log.channels[0].name, c.port_name) << c.name;
        EXPECT_EQ(log.garmin_header.has_value(), !c.header_channels.empty()) << c.name;
        EXPECT_FALSE(std::filesystem::exists(working / "healing_cache.json")) << c.name;
    }
}

TEST(GarminReader, DamagedStretches) {
    GarminRecordingBuilder b;
    // The first ping starts at 40 and its magic lies at 42. stray_magic adds 64 bytes and then a
    // magic with no record behind it.
    b.garbage(40).ping(wing_ping(0, 4, 64)).stray_magic();
    const std::uint64_t failing = b.size() - 4;
    // From the stray magic, 4 bytes of magic, 4994 of garbage and 2 of record start put the next
    // magic exactly 5000 bytes on.
    b.garbage(5000 - 4 - 2).ping(wing_ping(1, 4, 64)).broken_record(2);
    // Stray magics take no index in the builder, so the broken record is number 2 and the ping
    // after it number 3.
    const std::uint64_t broken = b.magic_offset(2);
    b.garbage(300).ping(wing_ping(3, 4, 64));
    TempFolder working;
    const SonarLog log = read(b.data(), working);

    ASSERT_EQ(log.pings.size(), 3U);
    EXPECT_EQ(log.pings[2].sequence, 3U);
    const std::uint64_t after_broken = b.magic_offset(3);
    EXPECT_THAT(
        log.notes,
        ElementsAre(HasSubstr("Generation detected"), skipped(42, 42), skipped(64, failing),
                    fmt::format("Failed parsing at {}; jumped to {}.", failing, failing + 5000),
                    skipped(2, broken),
                    fmt::format("Failed parsing at {}; jumped to {}.", broken, after_broken)));
    // Three "Skipped" notes and two jumps. Both kinds add to the byte count too, a jump with its
    // full distance from the failing magic.
    EXPECT_EQ(log.resync_count, 5U);
    EXPECT_EQ(log.skipped_bytes, 42 + 64 + 5000 + 2 + (after_broken - broken));
}

TEST(GarminReader, MagicBeyondTheSyncWindow) {
    GarminRecordingBuilder b;
    b.ping(wing_ping(0, 4, 64)).stray_magic();
    const std::uint64_t failing = b.size() - 4;
    // In DamagedStretches a magic 5000 bytes ahead is found. Here more than 16 MiB lie between, so
    // the search gives up and the intact second ping is dropped with the tail.
    b.garbage((16U << 20) + 100).ping(wing_ping(1, 4, 64));
    TempFolder working;
    const SonarLog log = read(b.data(), working);
    EXPECT_EQ(log.pings.size(), 1U);
    EXPECT_EQ(log.notes.back(),
              fmt::format("No additional record sync found; dropped trailing {} byte(s).",
                          b.size() - failing));
}

TEST(GarminReader, EndsOfTheFile) {
    struct Case {
        const char* name;
        bool file_header;
        std::size_t cut;       // bytes cut from the last record (0: a tail is appended)
        std::size_t tail;      // garbage after the last record
        bool tail_magic;       // a stray magic ahead of the tail
        const char* last_note; // none: the last note is the last record's "Skipped"
        // Compared only in rows with a header block, since the flag is a member of garmin_header.
        bool truncated;
    };
    const Case cases[] = {
        {"cut body, header block", true, 30, 0, false, "Last record is cut off", true},
        {"cut body, no header block", false, 30, 0, false, "Last record is cut off", false},
        {"cut inside the record header", true, 0, 0, false, "Last record is cut off", true},
        {"garbage tail", true, 0, 500, false, nullptr, false},
        {"garbage tail with a magic", true, 0, 500, true, "No additional record sync", false},
        {"short tail with a magic", true, 0, 20, true, "Last record is cut off", true},
    };
    for (const Case& c : cases) {
        GarminRecordingBuilder b;
        if (c.file_header) {
            b.file_header(header_with({4, 5}));
        }
        b.ping(wing_ping(0, 4, 200)).ping(wing_ping(1, 4, 200));
        std::uint64_t last_pos = 0;
        // This row is recognised by its name, so the text must match the one in the table. Its cut
        // is 0 because the amount depends on the size of the record.
        if (std::string_view(c.name) == "cut inside the record header") {
            const std::size_t start = b.size();
            b.ping(wing_ping(2, 4, 200));
            b.cut(b.size() - start - 16); // magic and 12 more bytes remain
            // Two of the 16 remaining bytes precede the magic, so 14 bytes are reported as
            // trailing.
            last_pos = start + 2;
        } else if (c.cut != 0) {
            b.ping(wing_ping(2, 4, 200)).cut(c.cut);
            last_pos = b.magic_offset(2);
        }
        if (c.tail_magic) {
            // The 64 bytes that stray_magic writes first are not part of the reported tail, which
            // runs from the magic to the end.
            last_pos = b.size() + 64;
            b.stray_magic().garbage(c.tail);
        } else if (c.tail != 0) {
            b.garbage(c.tail);
        }
        TempFolder working;
        const SonarLog log = read(b.data(), working);
        EXPECT_EQ(log.pings.size(), 2U) << c.name;
        if (c.last_note == nullptr) {
            // Garbage without a magic ends the reading silently, leaving the second ping's note as
            // the last one.
            EXPECT_EQ(log.notes.back(), skipped(2, b.magic_offset(1))) << c.name;
            continue;
        }
        const std::uint64_t trailing = b.size() - last_pos;
        EXPECT_THAT(log.notes.back(), ::testing::StartsWith(c.last_note)) << c.name;
        EXPECT_THAT(log.notes.back(), HasSubstr(fmt::format(" {} byte(s).", trailing))) << c.name;
        if (c.file_header) {
            ASSERT_TRUE(log.garmin_header) << c.name;
            EXPECT_EQ(log.garmin_header->truncated, c.truncated) << c.name;
        } else {
            EXPECT_FALSE(log.garmin_header) << c.name;
        }
    }
}

TEST(GarminReader, SyncTooCloseToTheEnd) {
    GarminRecordingBuilder b;
    // The four bytes are 0xB7E9DA86 in little-endian order. With 7 bytes behind them, 11 remain
    // from the magic on, too few to try a record; the 14 left in EndsOfTheFile still produce a
    // note.
    b.ping(wing_ping(0, 4, 64)).garbage(3).bytes({0x86, 0xDA, 0xE9, 0xB7}).garbage(7);
    TempFolder working;
    const SonarLog log = read(b.data(), working);
    EXPECT_EQ(log.pings.size(), 1U);
    EXPECT_EQ(log.notes.back(), skipped(2, 2)) << "no note, nothing counted for the tail";
    EXPECT_EQ(log.skipped_bytes, 2U);
}

TEST(GarminReader, MagicsAndChannels) {
    // Records carrying 0xB7E9DA88, one unknown channel, a channel with two beam types.
    GarminRecordingBuilder b;
    b.file_header(header_with({4}));
    for (std::uint32_t i = 0; i < 4; ++i) {
        GarminRecordSpec spec = garmin_ping_record(wing_ping(i, 4, 50));
        // The later pings keep the default 0xB7E9DA86, so the reader has to accept two known
        // magics in one recording.
        spec.magic = 0xB7E9DA88;
        b.record(spec);
    }
    GarminPingRecord unknown = wing_ping(4, 4, 50);
    unknown.fields.channel_id = 19;
    // Without a beam type the ping is filed under its plain channel id, and the name falls back to
    // the unknown form.
    unknown.fields.beam_type.reset();
    b.ping(unknown);
    GarminPingRecord down = wing_ping(5, 4, 50);
    // Channel 5 was already seen with beam type 3. Beam type 4 on the same channel must become a
    // channel of its own, 4005, or the two beams would be mixed; channel 5 keeps its two earlier
    // pings.
    down.fields.beam_type = 4;
    b.ping(down);
    TempFolder working;
    const SonarLog log = read(b.data(), working);
    ASSERT_EQ(log.pings.size(), 6U);
    EXPECT_EQ(log.unknown_channels, std::vector<std::string>{"id 19"});
    std::vector<std::pair<std::uint32_t, std::string>> channels;
    for (const ChannelInfo& c : log.channels) {
        channels.emplace_back(c.channel_id, c.name);
    }
    EXPECT_EQ(channels,
              (std::vector<std::pair<std::uint32_t, std::string>>{{4, "UHD Port Sidescan"},
                                                                  {5, "UHD Starboard Sidescan"},
                                                                  {19, "Channel 19 (unknown)"},
                                                                  {4005, "DownVu (from ch5)"}}));
    EXPECT_EQ(log.pings_per_channel.at(4005), 1U);
    EXPECT_EQ(log.pings_per_channel.at(5), 2U);
}

TEST(GarminReader, MagicVariantsBesideTheRecording) {
    TempFolder folder;
    GarminRecordingBuilder b;
    for (std::uint32_t i = 0; i < 3; ++i) {
        GarminRecordSpec spec = garmin_ping_record(wing_ping(i, 4, 50));
        // This magic is not built in, so the first read must fail and the second can succeed
        // through the list file alone.
        spec.magic = 0xB7E9DA90;
        b.record(spec);
    }
    const auto path = folder / "trip.rsd";
    write_file(path, b.data());
    // The working folder is deliberately a different one, which proves that the list is looked up
    // beside the recording.
    const GarminReaderOptions options{folder / "elsewhere"};
    EXPECT_EQ(read_garmin_file(path, options).error, "No Garmin record header magic detected.");
    const std::string list = "# extra magics\n0xB7E9DA90\n";
    write_file(folder / "garmin_magic_variants.txt",
               std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size()));
    // Same path and options as before: the list is picked up on this call, although the first one
    // ran without it.
    const SonarLog log = read_garmin_file(path, options);
    EXPECT_FALSE(log.error);
    EXPECT_EQ(log.pings.size(), 3U);
}

TEST(GarminReader, HealingDiscoveries) {
    struct Case {
        const char* name;
        std::size_t mismatching; // of 40 pings
        bool empty_bodies;       // no record the generation probe can use
        std::optional<std::string> correction;
        const char* note;
    };
    const Case cases[] = {
        {"3 of 40 mismatch", 3, false, "sample_mismatch_detected",
         "Sample consistency: 3/40 records (7.5%) have sonar_size/sample_count mismatch"},
        {"2 of 40 mismatch", 2, false, std::nullopt,
         "Sample consistency: 2/40 records (5.0%) have sonar_size/sample_count mismatch"},
        {"unknown generation", 0, true, "generation_heuristic", nullptr},
    };
    for (const Case& c : cases) {
        GarminRecordingBuilder b;
        b.file_header(header_with({4, 5})).garbage(3);
        if (c.empty_bodies) {
            // Starts over without the file header, whose channel list would otherwise reveal the
            // generation.
            b = GarminRecordingBuilder();
        }
        for (std::uint32_t i = 0; i < 40; ++i) {
            // 1000 bytes declared with field 7 = 505: read as 505 i16 samples, 10 bytes short.
            GarminPingRecord p = wing_ping(i, 4, 1000);
            p.fields.sample_count = i < c.mismatching ? 505 : 1000;
            GarminRecordSpec spec = garmin_ping_record(p);
            if (c.empty_bodies) {
                // A zero length makes the record useless for detecting the generation, yet it
                // still counts as a ping.
                spec.body_length_override = 0;
            }
            b.record(spec);
        }
        TempFolder working;
        const SonarLog log = read(b.data(), working);
        ASSERT_EQ(log.pings.size(), 40U) << c.name;
        if (c.note != nullptr) {
            EXPECT_EQ(log.notes.back(), c.note) << c.name;
        }
        const auto stored = load_healing_cache(working.path());
        if (!c.correction) {
            EXPECT_TRUE(stored.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(stored.size(), 1U) << c.name;
        const HealingDiscovery& d = stored[0];
        EXPECT_EQ(d.correction_type, *c.correction);
        EXPECT_EQ(d.records_parsed, 40U);
        EXPECT_EQ(d.magic, 0xB7E9DA86U);
        EXPECT_EQ(d.file_fingerprint, compute_file_fingerprint(b.data()));
        // The id can be recomputed from the stored entry, so it must survive the round trip
        // through the cache file.
        EXPECT_EQ(d.id, compute_discovery_id(d));
        if (c.empty_bodies) {
            EXPECT_EQ(log.generation, 3);
            EXPECT_EQ(log.notes.front(), "Generation detected: unknown [no strong signal]");
            EXPECT_TRUE(d.channel_ids.empty());
        } else {
            EXPECT_EQ(d.generation, "uhd");
            EXPECT_EQ(d.channel_ids, (std::vector<std::uint32_t>{4, 5}));
            EXPECT_EQ(d.corrected_interpretation, "gen=uhd, mismatch_rate=0.075, mismatches=3/40");
        }
        // Reading the same recording again stores nothing new.
        (void)read(b.data(), working);
        EXPECT_EQ(load_healing_cache(working.path()).size(), 1U) << c.name;
    }
}

TEST(GarminReader, DefaultWorkingFolder) {
    TempFolder working;
    // Declared after the temporary folder, so it is destroyed first, while the folder still
    // exists.
    const testing_support::ScopedWorkingFolder inside(working.path());
    GarminRecordingBuilder b;
    for (std::uint32_t i = 0; i < 3; ++i) {
        GarminRecordSpec spec = garmin_ping_record(wing_ping(i, 4, 10));
        // As in HealingDiscoveries, zero-length bodies leave the generation unknown, which is
        // enough to store one discovery.
        spec.body_length_override = 0;
        b.record(spec);
    }
    const SonarLog log = read_garmin_rsd(b.data(), std::nullopt);
    EXPECT_EQ(log.generation, 3);
    // Reader and cache are both called without a folder and must agree on the same default place.
    EXPECT_EQ(load_healing_cache(std::nullopt).size(), 1U);
}

} // namespace
} // namespace kestrune
