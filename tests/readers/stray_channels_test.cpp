/*
 * Checks that pings on damaged channel ids are recognised and taken out of a log.
 * stray_channel_ids decides from the counts per channel alone, set_aside_stray_channels then
 * removes the pings, channel entries and counts and adds a note, and open_sonar_log is shown to
 * apply this to files of two formats. The counts and the pings of a log have to agree, so the
 * later tests compare both.
 */
#include "fixtures/lowrance_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/xtf_builder.hpp"
#include "model/file_io.hpp"
#include "readers/format_dispatcher.hpp"
#include "readers/stray_channels.hpp"

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace kestrune {
namespace {

using Counts = std::map<std::uint32_t, std::uint64_t>;

// A handful of pings beside thousands is damage; a short channel of a small recording is not.
TEST(StrayChannels, AHandfulBesideThousands) {
    // Every case sets the counts and no pings, which is enough because the decision rests on
    // pings_per_channel.
    struct Case {
        const char* what;
        Counts counts;
        std::vector<std::uint32_t> stray;
    };
    // A channel is stray if it has 1 to 5 pings and the largest channel has at least 200 times as
    // many: 1 beside 200 and 5 beside 1000 qualify, 1 beside 199 does not. The comparison is with
    // the largest channel and not with the sum, or 3 pings beside 300 and 300 would be stray. A
    // count of 0 is not stray, even when the others are 0 too.
    const Case cases[] = {
        {"bit-flipped ids of a side-scan XTF",
         {{0, 1446}, {1, 1446}, {257, 1}, {4097, 1}, {32768, 2}},
         {257, 4097, 32768}},
        {"one ping beside 200", {{0, 200}, {7, 1}}, {7}},
        {"one ping beside 199", {{0, 199}, {7, 1}}, {}},
        {"five pings beside 1000", {{0, 1000}, {3, 5}}, {3}},
        {"six pings beside any number", {{0, 100000}, {3, 6}}, {}},
        {"a short channel of a small recording", {{0, 300}, {2, 300}, {9, 3}}, {}},
        {"channels of a few pings each", {{0, 2}, {1, 1}}, {}},
        {"no ping at all", {{0, 0}, {1, 0}}, {}},
    };
    for (const Case& c : cases) {
        SonarLog log;
        log.pings_per_channel = c.counts;
        EXPECT_EQ(stray_channel_ids(log), c.stray) << c.what;
    }
}

// The stray pings, their channel entries and counts go; the note says which and why.
TEST(StrayChannels, SetAsideWithANote) {
    SonarLog log;
    for (std::uint32_t i = 0; i < 400; ++i) {
        SonarPing ping;
        // Ping 100 goes to channel 4096 and ping 300 to channel 9, which leaves 398 on channel 1.
        // The higher id comes first in the file so that the ascending order of ids in the note is
        // put to the test.
        ping.channel_id = i == 100 ? 4096 : (i == 300 ? 9 : 1);
        ping.sequence = i;
        log.pings.push_back(ping);
        ++log.pings_per_channel[ping.channel_id];
    }
    // Channel 4096 has no entry here, as a damaged id need not be described anywhere. Its pings
    // must go all the same.
    log.channels = {{"Port", std::nullopt, std::nullopt, 1, 1},
                    {"Odd", std::nullopt, std::nullopt, 9, 1}};
    log.notes = {"earlier note"};
    set_aside_stray_channels(log);
    EXPECT_EQ(log.pings.size(), 398U);
    EXPECT_TRUE(std::all_of(log.pings.begin(), log.pings.end(),
                            [](const SonarPing& p) { return p.channel_id == 1; }));
    EXPECT_EQ(log.pings[100].sequence, 101U); // file order kept
    EXPECT_EQ(log.pings_per_channel, (Counts{{1, 398}}));
    ASSERT_EQ(log.channels.size(), 1U);
    EXPECT_EQ(log.channels[0].name, "Port");
    EXPECT_EQ(
        log.notes,
        (std::vector<std::string>{
            "earlier note",
            "2 pings on channel ids 9, 4096, each a channel of at most 5 pings beside 398 "
            "pings on channel 1: taken for damaged channel ids and left out of the products"}));

    // A second run has to change nothing. Once the strays are gone no channel meets the rule, so
    // no further note may be added.
    const SonarLog whole = log;
    set_aside_stray_channels(log);
    EXPECT_EQ(log, whole);
}

// Every reader's log passes the test: an XTF whose channel headers had bits flipped, and a
// Lowrance log whose frame types did.
TEST(StrayChannels, TheDispatcherSetsThemAside) {
    const fixtures::TemporaryFolder folder;
    std::vector<std::uint8_t> xtf = fixtures::encode_xtf_file_header(
        {fixtures::XtfLead::file_format, 3, {{1, 1, "Port", 400.0F}, {2, 1, "Starboard", 400.0F}}});
    const std::vector<std::uint8_t> samples(64, 90);
    // Each odd id differs from the real one by a single bit: 0x0100 is 256 in place of 0, and
    // 0x2001 is 8193 in place of 1. That leaves 249 pings on each real channel, enough to outweigh
    // one ping 200 times.
    for (std::uint16_t i = 0; i < 250; ++i) {
        fixtures::XtfPacketSpec packet;
        packet.sensor_y = 41.0 + i * 1e-5;
        packet.sensor_x = -73.9;
        packet.channels = {fixtures::xtf_u8_channel(i == 50 ? 0x0100 : 0, samples),
                           fixtures::xtf_u8_channel(i == 120 ? 0x2001 : 1, samples)};
        const std::vector<std::uint8_t> bytes = fixtures::encode_xtf_packet(packet);
        xtf.insert(xtf.end(), bytes.begin(), bytes.end());
    }
    std::vector<fixtures::LowranceFrameSpec> frames(240);
    // One frame of 240 gets type 0x0400, which is 1024, and 239 stay on channel 2. With a single
    // stray ping the note must use the singular.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].channel_type = i == 7 ? 0x0400 : 2;
        frames[i].time_offset_ms = static_cast<std::uint32_t>(500 * i);
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::map<std::uint32_t, std::uint64_t> kept;
        const char* note;
    };
    // Channels 0 and 1 are tied at 249 pings, and the note names the lower one.
    const Case cases[] = {
        {"flipped.xtf",
         xtf,
         {{0, 249}, {1, 249}},
         "2 pings on channel ids 256, 8193, each a channel of at most 5 pings beside 249 pings on "
         "channel 0: taken for damaged channel ids and left out of the products"},
        {"flipped.sl2",
         fixtures::encode_lowrance_file(2, frames),
         {{2, 239}},
         "1 ping on channel id 1024, a channel of at most 5 pings beside 239 pings on channel 2: "
         "taken for damaged channel ids and left out of the products"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_file_atomic(folder / c.name, c.bytes));
        const OpenedSonarLog opened = open_sonar_log(folder / c.name);
        EXPECT_EQ(opened.log.pings_per_channel, c.kept);
        // The pings are counted afresh, so a log whose counts were corrected but whose pings were
        // left in place would fail.
        std::map<std::uint32_t, std::uint64_t> counted;
        for (const SonarPing& ping : opened.log.pings) {
            ++counted[ping.channel_id];
        }
        EXPECT_EQ(counted, c.kept);
        ASSERT_FALSE(opened.log.notes.empty());
        EXPECT_EQ(opened.log.notes.back(), c.note);
    }
}

} // namespace
} // namespace kestrune
