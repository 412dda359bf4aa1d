/*
 * Runs the two passes that correct channels by the beam field of their pings.
 * split_channels_by_beam moves the extra beams of a channel to a new channel, and
 * relabel_channels_by_beam changes a label that the beam contradicts. build_garmin_channels does
 * both on one log. The logs come from log_of, and a DiagnosticCapture opened before the pass
 * collects the lines it reports. The passes change the log in place, so pings, counts and channel
 * entries are checked afterwards on the same object.
 */
#include "garmin/garmin_rsd_parser/channel_labels.hpp"
#include "garmin/garmin_rsd_parser/channel_rework.hpp"
#include "model/diagnostics.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using ::testing::HasSubstr;

// A log as the reader assembles it: pings of (channel, beam) groups, channels from the table.
SonarLog
log_of(const std::vector<std::tuple<std::uint32_t, std::optional<std::uint8_t>, std::size_t>>&
           groups) {
    SonarLog log;
    for (const auto& [channel, beam, count] : groups) {
        for (std::size_t i = 0; i < count; ++i) {
            SonarPing ping;
            ping.channel_id = channel;
            ping.beam_side = beam;
            log.pings.push_back(ping);
            // Keeps the tally equal to the number of pings in the log, which a split has to
            // preserve for both the old and the new channel.
            ++log.pings_per_channel[channel];
        }
    }
    std::vector<std::uint32_t> ids;
    // Taking the ids from the tally gives one entry per channel, even where several groups share a
    // channel.
    for (const auto& [id, n] : log.pings_per_channel) {
        ids.push_back(id);
    }
    log.channels = garmin_channel_labels(ids);
    return log;
}

// Counts from the pings themselves, so that the result can be held against pings_per_channel,
// which the split updates separately.
std::size_t pings_on(const SonarLog& log, std::uint32_t channel) {
    return static_cast<std::size_t>(
        std::count_if(log.pings.begin(), log.pings.end(),
                      [&](const SonarPing& p) { return p.channel_id == channel; }));
}

TEST(GarminChannelRework, SplitMovesExtraBeams) {
    // The new id is beam * 1000 + channel, here 4 * 1000 + 0 = 4000. Channel 0 keeps its 1500
    // beam-2 pings and the 5 without a beam, 1505 in all, but the reported tally lists only pings
    // that have a beam.
    SonarLog log = log_of({{0, 2, 1500}, {0, 4, 300}, {0, std::nullopt, 5}});
    const DiagnosticCapture notes;
    split_channels_by_beam(log);
    EXPECT_EQ(notes.text(),
              "[channels] ch0 carries beams {2: 1500, 4: 300}: 300 beam-4 pings moved to "
              "ch4000\n");
    EXPECT_EQ(pings_on(log, 0), 1505U) << "pings without a beam stay";
    EXPECT_EQ(pings_on(log, 4000), 300U);
    EXPECT_EQ(log.pings_per_channel.at(0), 1505U);
    EXPECT_EQ(log.pings_per_channel.at(4000), 300U);
    ASSERT_EQ(log.channels.size(), 2U);
    EXPECT_EQ(log.channels[1].channel_id, 4000U);
    EXPECT_EQ(log.channels[1].name, "DownVu (from ch0)");
    EXPECT_EQ(log.channels[1].key, "chirp_downscan");
    // Id 4000 has no generation of its own in the label table; the new entry takes over that of
    // channel 0, while its key follows from beam 4.
    EXPECT_EQ(log.channels[1].generation, "classic");
}

TEST(GarminChannelRework, MainBeamChoice) {
    struct Case {
        std::uint32_t channel;
        std::vector<std::pair<std::uint8_t, std::size_t>> tally;
        std::uint8_t kept;
        std::uint32_t moved_to;
        const char* moved_name;
        const char* moved_key;
    };
    // In these rows a tie keeps the higher beam: 10 to 10 keeps beam 3, 50 to 50 keeps beam 5. A
    // clear majority wins in the second and fourth rows. The last row shows that counts do not
    // settle everything: beam 3 stays with 1 ping against 90 of beam 7.
    const Case cases[] = {
        {4, {{2, 10}, {3, 10}}, 3, 2004, "Port Sidescan (from ch4)", "port_sidescan"},
        {4, {{2, 11}, {3, 10}}, 2, 3004, "Starboard Sidescan (from ch4)", "starboard_sidescan"},
        {9, {{1, 50}, {5, 50}}, 5, 1009, "2D Sonar (from ch9)", "sonar_2d"},
        {9, {{0, 60}, {5, 50}}, 0, 5009, "2D Sonar (from ch9)", "sonar_2d"},
        {30, {{3, 1}, {7, 90}}, 3, 7030, "2D Sonar (from ch30)", "sonar_2d"},
    };
    for (const Case& c : cases) {
        std::vector<std::tuple<std::uint32_t, std::optional<std::uint8_t>, std::size_t>> groups;
        for (const auto& [beam, n] : c.tally) {
            groups.emplace_back(c.channel, beam, n);
        }
        SonarLog log = log_of(groups);
        const DiagnosticCapture notes2;
        split_channels_by_beam(log);
        for (const SonarPing& p : log.pings) {
            // Reading beam_side without a check is allowed because each group in the tally gives
            // its pings a beam.
            EXPECT_EQ(p.channel_id, *p.beam_side == c.kept ? c.channel : c.moved_to);
        }
        ASSERT_EQ(log.channels.size(), 2U);
        EXPECT_EQ(log.channels[1].name, c.moved_name);
        EXPECT_EQ(log.channels[1].key, c.moved_key);
    }
}

TEST(GarminChannelRework, SplitEntriesSortByChannel) {
    // Channel 3's extra beam lands on 4003, after the entry of channel 2500.
    SonarLog log = log_of({{3, 2, 5}, {3, 4, 5}, {2500, std::nullopt, 1}});
    const DiagnosticCapture notes3;
    // Beams 2 and 4 tie with 5 pings each, and here the lower one stays, unlike beams 2 and 3 on
    // channel 4 above.
    split_channels_by_beam(log);
    std::vector<std::uint32_t> ids;
    for (const ChannelInfo& c : log.channels) {
        ids.push_back(c.channel_id);
    }
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{3, 2500, 4003}));
}

TEST(GarminChannelRework, Relabel) {
    struct Case {
        std::vector<std::tuple<std::uint32_t, std::optional<std::uint8_t>, std::size_t>> groups;
        std::optional<std::string> key;
        std::string name;
        // True where the pass must report a relabelling; a channel left alone must report nothing.
        bool line;
    };
    // A label changes only if every ping carries the same beam, that beam has a label, and the key
    // differs. A single ping without a beam is enough to prevent it. The new name puts the
    // generation before the beam's name, or uses the beam's name alone when the channel has no
    // generation, as for channel 19.
    const Case cases[] = {
        {{{0, 3, 4}}, "starboard_sidescan", "Classic Starboard Sidescan", true},
        {{{4, 2, 4}}, "port_sidescan", "UHD Port Sidescan", false},            // already so
        {{{4, 3, 1}, {4, 2, 1}}, "port_sidescan", "UHD Port Sidescan", false}, // mixed beams
        {{{4, 3, 1}, {4, std::nullopt, 1}}, "port_sidescan", "UHD Port Sidescan", false},
        {{{4, std::nullopt, 3}}, "port_sidescan", "UHD Port Sidescan", false},
        {{{4, 5, 3}}, "port_sidescan", "UHD Port Sidescan", false}, // beam 5 never relabels
        {{{19, 4, 2}}, "chirp_downscan", "DownVu", true},           // no generation
        {{{10, 1, 2}}, "sonar_2d", "UHD2 2D Sonar", true},
    };
    for (const Case& c : cases) {
        SonarLog log = log_of(c.groups);
        const DiagnosticCapture notes4;
        relabel_channels_by_beam(log);
        const std::string err = notes4.text();
        ASSERT_EQ(log.channels.size(), 1U);
        EXPECT_EQ(log.channels[0].key, c.key);
        EXPECT_EQ(log.channels[0].name, c.name);
        EXPECT_EQ(!err.empty(), c.line) << err;
    }

    SonarLog classic = log_of({{0, 3, 2}});
    const DiagnosticCapture notes5;
    relabel_channels_by_beam(classic);
    EXPECT_EQ(notes5.text(),
              "[channels] ch0: labelled port_sidescan by channel number, beam field says "
              "starboard_sidescan on every ping: relabelled\n");

    // A key that begins with the beam's key is left alone.
    SonarLog hf = log_of({{4, 2, 2}});
    // Set by hand because the table gives channel 4 the plain key. Beam 2 stands for
    // port_sidescan, which is a prefix of this key, so the more specific label must survive.
    hf.channels[0].key = "port_sidescan_hf";
    hf.channels[0].name = "HF";
    relabel_channels_by_beam(hf);
    EXPECT_EQ(hf.channels[0].key, "port_sidescan_hf");
    EXPECT_EQ(hf.channels[0].name, "HF");
}

TEST(GarminChannelRework, BuildSplitsThenRelabels) {
    // Channel 4 carries beams 2 and 3; the moved starboard pings form a channel of their own
    // whose key already matches, and the remaining port pings keep theirs.
    SonarLog log = log_of({{4, 2, 6}, {4, 3, 4}, {5, 2, 3}});
    const DiagnosticCapture notes6;
    // Channel 4 keeps beam 2, 6 pings against 4, and beam 3 goes to 3 * 1000 + 4 = 3004. Channel 5
    // carries only beam 2, so its starboard label gives way to port.
    build_garmin_channels(log);
    const std::string err = notes6.text();
    EXPECT_THAT(err, HasSubstr("[channels] ch4 carries beams {2: 6, 3: 4}: 4 beam-3 pings moved "
                               "to ch3004"));
    EXPECT_THAT(err, HasSubstr("[channels] ch5: labelled starboard_sidescan by channel number, "
                               "beam field says port_sidescan on every ping: relabelled"));
    // The entries stand in id order 4, 5, 3004, which the indexes below rely on.
    ASSERT_EQ(log.channels.size(), 3U);
    EXPECT_EQ(log.channels[0].name, "UHD Port Sidescan");
    EXPECT_EQ(log.channels[1].name, "UHD Port Sidescan") << "channel 5 relabelled";
    EXPECT_EQ(log.channels[2].channel_id, 3004U);
    EXPECT_EQ(log.channels[2].name, "Starboard Sidescan (from ch4)");
}

} // namespace
} // namespace kestrune
