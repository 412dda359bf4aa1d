#include "export/channel_probe.hpp"
#include "fixtures/sonar_log_builder.hpp"
#include "model/diagnostics.hpp"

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

PingSeries series(std::uint32_t id, std::size_t count) {
    return {.channel_id = id, .count = count, .shape = fixtures::side_scan_shape(64, 10)};
}

struct Probed {
    SidescanPair pair;
    std::string log;
};

Probed probe(const SonarLog& log) {
    const DiagnosticCapture notes;
    const SidescanPair pair = probe_channel_pair(log);
    return {pair, notes.text()};
}

bool has_line(const std::string& log, const std::string& line) {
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
    PingSeries sparse = series(5, 100);
    sparse.start_ms += 10'000;
    sparse.interval_ms = 200;
    sparse.latitude = std::nullopt;
    sparse.bytes_per_sample = 1;
    sparse.shape = fixtures::side_scan_shape(32, 10);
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
        log.generation = c.generation;
        const Probed probed = probe(log);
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

} // namespace
} // namespace kestrune
