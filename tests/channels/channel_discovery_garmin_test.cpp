// Channel discovery on a recording read by the Garmin reader, end to end.
#include "fixtures/garmin_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "channels/channel_discovery.hpp"
#include "garmin/garmin_rsd_parser/reader.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Two channels share one recording, and the beam type written into each ping must survive the
// reader and end up as discovery's beam_pair, with channel 4 as port and channel 5 as starboard.
TEST(ChannelDiscoveryOnGarmin, UhdWingsPairFromTheBeamField) {
    fixtures::TemporaryFolder folder;
    fixtures::GarminRecordingBuilder recording;
    for (std::uint32_t i = 0; i < 120; ++i) {
        fixtures::GarminPingRecord ping;
        // Even pings go to channel 4 with beam 2 and odd ones to channel 5 with beam 3, so 120
        // pings give the 60 per channel asserted below.
        const bool port = i % 2 == 0;
        ping.fields.channel_id = port ? 4 : 5;
        ping.fields.beam_type = port ? 2 : 3;
        ping.fields.sample_count = 600;
        ping.fields.depth_mm = 8000;
        // Integer division gives both pings of a port and starboard couple the same fix: i = 6 and
        // i = 7 both land on 45.00003.
        ping.fields.latitude_deg = 45.0 + 1e-5 * static_cast<double>(i / 2);
        ping.fields.longitude_deg = -122.0;
        ping.sequence = i;
        ping.sample_count = 600;
        ping.sample_seed = i;
        recording.ping(ping);
    }
    GarminReaderOptions options;
    options.working_folder = folder.path();
    const SonarLog log = read_garmin_rsd(recording.data(), folder / "survey.RSD", options);
    ASSERT_FALSE(log.error) << *log.error;
    ASSERT_EQ(log.pings.size(), 120U);
    EXPECT_EQ(log.pings_per_channel.at(4), 60U);

    const ChannelDiscovery discovery = discover_channels(log);
    ASSERT_EQ(discovery.profiles.size(), 2U);
    EXPECT_EQ(discovery.profiles[0].channel_id, 4U);
    EXPECT_EQ(discovery.profiles[1].channel_id, 5U);
    // Stops the test here when no pair was found, because the next line dereferences the optional.
    ASSERT_TRUE(discovery.beam_pair);
    EXPECT_EQ(*discovery.beam_pair, (ChannelPair{4, 5}));
    ASSERT_FALSE(discovery.pairs.empty());
    EXPECT_EQ(discovery.pairs.front(), (ChannelPair{4, 5}));
    EXPECT_FALSE(discovery.single_arm);
    EXPECT_EQ(discovery.beam_ping_counts.at({4, 2}), 60U);
    EXPECT_EQ(discovery.beam_ping_counts.at({5, 3}), 60U);
}

} // namespace
} // namespace kestrune
