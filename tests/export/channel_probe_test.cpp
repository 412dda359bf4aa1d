/*
 * Checks how two sonar channels are chosen as the port and starboard side-scan channels, and the
 * smaller rules behind that choice. The pair tests build a synthetic recording from channel infos
 * and ping series, run it through probe, and compare the chosen pair and the diagnostic text, so
 * the wording and number format of that text are part of what is fixed here. The later tests call
 * the median, downscan and candidate rules directly on hand-made pings grouped by channel. Those
 * groups hold pointers, so the pings behind them must stay alive until the last call.
 */
#include "export/channel_probe.hpp"
#include "fixtures/ping_helpers.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "model/diagnostics.hpp"
#include "model/sonar_log.hpp"

#include <gtest/gtest.h>
#include <string>

namespace kestrune {
namespace {

using fixtures::PingSeries;

ChannelInfo channel(std::uint32_t id, std::optional<std::string> key,
                    std::optional<std::string> generation) {
    ChannelInfo info;
    info.channel_id = id;
    info.key = std::move(key);
    info.generation = std::move(generation);
    return info;
}

// Series made here differ just in id and count, as shape, start time and interval are shared. Two
// of them with the same count therefore score bal=1.00 and ovlp=1.00. The 64 given to the shape
// comes back as med_samples=64 in the first test.
PingSeries series(std::uint32_t id, std::size_t count) {
    return {.channel_id = id, .count = count, .shape = fixtures::side_scan_shape(64, 10)};
}

// Keeps the pair together with its own copy of the log text, so both can be checked after the
// capture has ended.
struct Probed {
    SidescanPair pair;
    std::string log;
};

Probed probe(const SonarLog& log) {
    // The capture has to exist before the probe runs, or the probe's lines would not be in it. Its
    // text is taken while it is still in scope.
    const DiagnosticCapture notes;
    const SidescanPair pair = probe_channel_pair(log);
    return {pair, notes.text()};
}

bool has_line(const std::string& log, const std::string& line) {
    // The added newline ties the match to the end of a line, so an expected line that is followed
    // by further text does not match.
    return log.find(line + "\n") != std::string::npos;
}

TEST(ProbeChannelPair, SingleImagingChannelBesideDepthTemperature) {
    SonarLog log = fixtures::SonarLogBuilder()
                       .channel_info(channel(1, "depth_temp", "uhd"))
                       .channel_info(channel(4, "port_sidescan", "uhd"))
                       .add(series(1, 300))
                       .add(series(4, 300))
                       .build();
    const Probed probed = probe(log);
    // Channel 1 has as many pings as channel 4, so it is the depth_temp key that keeps it out. One
    // candidate makes no pair, and the second side stays empty.
    EXPECT_EQ(probed.pair, (SidescanPair{4, std::nullopt}));
    EXPECT_EQ(probed.log, "[channel-probe] 1 candidates from 2 channels (min_pings=50)\n"
                          "  ch4: port_sidescan(uhd) total=300 gps=300 ratio=2.00 med_samples=64\n"
                          "[channel-probe] single-arm: ch4\n");
}

TEST(ProbeChannelPair, ScoresThePairTerms) {
    struct Wing {
        std::optional<std::string> key;
        std::optional<std::string> generation;
        PingSeries pings;
    };
    struct Case {
        const char* what;
        Wing a; // channel 4
        Wing b; // channel 5
        std::uint8_t generation;
        std::string pair_line;
        SidescanPair expected;
    };
    const auto wing = [](std::uint32_t id, std::optional<std::string> key,
                         std::optional<std::string> generation) {
        return Wing{std::move(key), std::move(generation), series(id, 200)};
    };
    // Against the 200 pings of channel 4, 100 pings give bal=0.50. The late start cuts the shared
    // time to ovlp=0.50, the missing latitude lowers gps from 2.0 to 0.5, and one byte a sample
    // with 32 samples brings struct down to 0.00+0.50.
    PingSeries sparse = series(5, 100);
    sparse.start_ms += 10'000;
    sparse.interval_ms = 200;
    sparse.latitude = std::nullopt;
    sparse.bytes_per_sample = 1;
    sparse.shape = fixtures::side_scan_shape(32, 10);
    // The terms from gps to dup enter the score as printed, while bal, ovlp and struct carry
    // weights. In the first case the former make 2.0 + 1.5 + 5.0 + 2.0 = 10.5, so the four values
    // of 1.00 bring the other 9.5 of the 20.00. In the last case they cancel out (0.5 + 1.5 - 2.0
    // = 0), and the 4.00 comes from the halves alone. Where the keys do not tell the sides apart,
    // the lower id is expected first.
    const Case cases[] = {
        {"keys decide the sides, not the ids",
         wing(4, "starboard_sidescan", "uhd"),
         wing(5, "port_sidescan", "uhd"),
         1,
         "score=20.00 (bal=1.00 ovlp=1.00 struct=1.00+1.00 gps=2.0 xgen=1.5 lbl=5.0 det=2.0 "
         "ds=0.0 dup=0.0)",
         {5, 4}},
        {"two port keys of one generation; no recording label",
         wing(4, "port_sidescan", "uhd"),
         wing(5, "port_sidescan", "uhd"),
         kNotGarmin,
         "score=11.50 (bal=1.00 ovlp=1.00 struct=1.00+1.00 gps=2.0 xgen=1.5 lbl=1.5 det=0.0 "
         "ds=0.0 dup=-3.0)",
         {4, 5}},
        {"generations differ",
         wing(4, "port_sidescan", "uhd"),
         wing(5, "starboard_sidescan", "uhd2"),
         1,
         "score=11.80 (bal=1.00 ovlp=1.00 struct=1.00+1.00 gps=2.0 xgen=-2.5 lbl=2.0 det=0.8 "
         "ds=0.0 dup=0.0)",
         {4, 5}},
        {"classic channels of a first-generation recording",
         wing(4, "port_sidescan", "classic"),
         wing(5, "starboard_sidescan", "classic"),
         0,
         "score=20.00 (bal=1.00 ovlp=1.00 struct=1.00+1.00 gps=2.0 xgen=1.5 lbl=5.0 det=2.0 "
         "ds=0.0 dup=0.0)",
         {4, 5}},
        {"two downscans: half the pings, half the time, other layout, one without fixes",
         wing(4, "chirp_downscan", std::nullopt),
         Wing{"clearvu_downscan", std::nullopt, sparse},
         kNotGarmin,
         "score=4.00 (bal=0.50 ovlp=0.50 struct=0.00+0.50 gps=0.5 xgen=1.5 lbl=0.0 det=0.0 "
         "ds=-2.0 dup=0.0)",
         {4, 5}},
    };
    for (const Case& c : cases) {
        SonarLog log = fixtures::SonarLogBuilder()
                           .channel_info(channel(4, c.a.key, c.a.generation))
                           .channel_info(channel(5, c.b.key, c.b.generation))
                           .add(c.a.pings)
                           .add(c.b.pings)
                           .build();
        // The det term compares the channels with this value: 2.0 when both fit it, 0.8 in the uhd
        // and uhd2 case, 0.0 under kNotGarmin. It has to be set before the probe reads the log.
        log.generation = c.generation;
        const Probed probed = probe(log);
        // The pair line names the channels in id order, even in the case where the result is {5,
        // 4}.
        EXPECT_TRUE(has_line(probed.log, "  pair ch4+ch5: " + c.pair_line)) << c.what << "\n"
                                                                            << probed.log;
        EXPECT_EQ(probed.pair, c.expected) << c.what;
    }
}

TEST(ProbeChannelPair, CandidatesNeedEnoughPingsAndAnAllowedId) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::size_t>> channels; // id, pings
        std::string candidates_line;
        SidescanPair expected;
    };
    // The minimum is 50 pings or a twentieth of the largest channel, whichever is more: 3000 / 20
    // = 150 lets 150 pings in and keeps 149 out. Channels refused by id still count as the largest
    // one: 993 and 1487 take no part, yet their 5000 pings raise the minimum to 250, which the 300
    // of channel 4 reach.
    const Case cases[] = {
        {"49 pings are never enough",
         {{4, 49}, {5, 100}},
         "[channel-probe] 1 candidates from 2 channels (min_pings=50)",
         {5, std::nullopt}},
        {"3000 pings in the largest channel: 150 needed",
         {{4, 3000}, {5, 149}, {7, 150}},
         "[channel-probe] 2 candidates from 3 channels (min_pings=150)",
         {4, 7}},
        {"downscan and legacy ids never take part",
         {{993, 5000}, {1487, 5000}, {4, 300}},
         "[channel-probe] 1 candidates from 3 channels (min_pings=250)",
         {4, std::nullopt}},
        {"nothing qualifies", {{4, 10}}, "[channel-probe] no candidates found", {}},
        {"no pings", {}, "[channel-probe] 0 candidates from 0 channels (min_pings=50)", {}},
    };
    for (const Case& c : cases) {
        // No channel infos are given to the builder, so these cases do not rest on keys.
        fixtures::SonarLogBuilder builder;
        for (const auto& [id, count] : c.channels) {
            builder.add(series(id, count));
        }
        const Probed probed = probe(builder.build());
        EXPECT_TRUE(has_line(probed.log, c.candidates_line)) << c.what << "\n" << probed.log;
        EXPECT_EQ(probed.pair, c.expected) << c.what;
    }
}

TEST(ProbeChannelPair, FirstOfEqualScoresWins) {
    // The series are alike but for the id, so the pairs tie. They are added as 7, 5, 4, and the
    // expected 4 and 5 show that the order of ids decides, not the order of arrival. A later pair
    // has to beat the best score, not just reach it.
    const SonarLog log = fixtures::SonarLogBuilder()
                             .add(series(7, 200))
                             .add(series(5, 200))
                             .add(series(4, 200))
                             .build();
    const Probed probed = probe(log);
    EXPECT_EQ(probed.pair, (SidescanPair{4, 5}));
    EXPECT_TRUE(has_line(probed.log, "[channel-probe] SELECTED ch4=port ch5=star (score=13.00)"))
        << probed.log;
}

TEST(MedianChannelSampleCount, UpperMedianOfTheFirst500Pings) {
    // Sets sample_count and leaves the samples empty, because the median is taken from the
    // recorded count and not from the size of the sample list.
    const auto pings_with_counts = [](std::vector<std::uint64_t> counts) {
        std::vector<SonarPing> pings(counts.size());
        for (std::size_t i = 0; i < counts.size(); ++i) {
            pings[i].sample_count = counts[i];
        }
        return pings;
    };
    // In sorted order 1, 2, 3, 4 the index 4 / 2 = 2 holds 3, the upper of the two middle values.
    const std::vector<SonarPing> four = pings_with_counts({3, 1, 2, 4});
    // 250 of 1 then 250 of 9 in the first 500; 100 more of 1 would move the median to 1.
    std::vector<std::uint64_t> long_counts(250, 1);
    // Index 250 of the sorted first 500 is the first 9. A window of 499 or of 501 pings would
    // already land on a 1, so the limit is held from both sides.
    long_counts.insert(long_counts.end(), 250, 9);
    long_counts.insert(long_counts.end(), 100, 1);
    const std::vector<SonarPing> six_hundred = pings_with_counts(long_counts);

    PingsByChannel by_channel;
    by_channel[4] = test::refs(four);
    by_channel[5] = test::refs(six_hundred);
    // A channel with an empty list and one missing from the map, such as 7, both give 0 instead of
    // an error.
    by_channel[6] = {};
    EXPECT_EQ(median_channel_sample_count(by_channel, 4), 3U);
    EXPECT_EQ(median_channel_sample_count(by_channel, 5), 9U);
    EXPECT_EQ(median_channel_sample_count(by_channel, 6), 0U);
    EXPECT_EQ(median_channel_sample_count(by_channel, 7), 0U);
}

TEST(IsDownscanChannel, ByKeyTextThenById) {
    // Either test is enough for a downscan: 9 is caught by its key alone, and 2 by its id although
    // its key says side-scan.
    const std::vector<ChannelInfo> channels{
        test::channel_info(4, "chirp_downscan"), test::channel_info(2, "port_sidescan"),
        test::channel_info(5, "starboard_sidescan"), test::channel_info(8, std::nullopt),
        test::channel_info(9, "unknown_downscan_x")};
    const std::pair<std::uint32_t, bool> cases[] = {
        {4, true},   // key says downscan, whatever the id
        {2, true},   // id 2 is a downscan id even with a side-scan key
        {5, false},  // side-scan key and id
        {8, false},  // no key: "unknown", id not listed
        {9, true},   // substring test
        {993, true}, // not listed: by id only
        {1487, true}, {1000, false},
    };
    for (const auto& [id, expected] : cases) {
        EXPECT_EQ(is_downscan_channel(channels, id), expected) << id;
    }
}

TEST(IsSidescanCandidate, RefusesDepthTempEmptyDownscanAndSmallChannels) {
    // Channel id -> pings: how many, and how many of the first ones are empty.
    struct Group {
        std::uint32_t id;
        std::size_t pings;
        std::size_t empty_first;
        // The minimum is checked against this count and not against the list of pings: 14 has 300
        // pings at hand but a count of 49 and is refused, while 5 passes with 10 pings and a count
        // of 300.
        std::uint64_t total; // the recording's ping count of the channel
        bool expected;
        const char* why;
    };
    const Group groups[] = {
        {4, 300, 0, 300, true, "plain side-scan channel"},
        {7, 300, 0, 300, false, "key contains depth_temp"},
        {5, 10, 5, 300, true, "5 empty of 10 is not more than half"},
        {8, 10, 6, 300, false, "6 empty of 10 is more than half"},
        {9, 400, 0, 400, true, "only the first 200 pings are looked at"},
        {12, 300, 0, 300, false, "downscan id"},
        {993, 3000, 0, 3000, false, "legacy downscan id"},
        {14, 300, 0, 49, false, "below the minimum of 50"},
        {15, 300, 0, 50, true, "exactly the minimum"},
    };
    const std::vector<ChannelInfo> channels{test::channel_info(4, "port_sidescan"),
                                            test::channel_info(7, "depth_temp")};
    std::vector<std::vector<SonarPing>> storage;
    PingsByChannel by_channel;
    std::map<std::uint32_t, std::uint64_t> counts;
    for (const Group& g : groups) {
        std::vector<SonarPing> pings;
        for (std::size_t i = 0; i < g.pings; ++i) {
            SonarPing ping = test::constant_ping(100, 50, g.id);
            // Channel 9: its last 200 pings are empty, past the part the filter reads.
            const bool empty = i < g.empty_first || (g.id == 9 && i >= 200);
            if (empty) {
                // Two kinds of empty ping alternate: a sample count of 1, or just 2 bytes of data.
                // Channel 8 needs both to be recognised, since its six empty pings are three of
                // each kind, and three of ten would not be more than half.
                ping.sample_count = i % 2 == 0 ? 1 : 100;
                ping.sample_bytes = i % 2 == 0 ? 200 : 2;
            }
            pings.push_back(std::move(ping));
        }
        storage.push_back(std::move(pings));
        // Moving a vector keeps its buffer, so these pointers stay valid when storage grows and
        // moves its inner vectors. The pings must be complete before this point, as a later
        // push_back into an inner vector could relocate them.
        by_channel[g.id] = test::refs(storage.back());
        counts[g.id] = g.total;
    }
    for (const Group& g : groups) {
        EXPECT_EQ(is_sidescan_candidate(channels, by_channel, counts, 50, g.id), g.expected)
            << g.id << ": " << g.why;
    }
    EXPECT_FALSE(is_sidescan_candidate(channels, by_channel, counts, 50, 77)) << "no pings";
    // Reuses the pings of channel 4, which pass the filter, so that a lack of pings cannot be the
    // reason for the refusal.
    by_channel[20000] = by_channel[4];
    EXPECT_FALSE(is_sidescan_candidate(channels, by_channel, counts, 50, 20000))
        << "no entry in the ping counts counts as 0";
}

} // namespace
} // namespace kestrune
