/*
 * Feeds one list of channel ids through garmin_channel_labels in a single call and compares the
 * results by index, so the output has to keep the order of the input.
 */
#include "garmin/garmin_rsd_parser/channel_labels.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

TEST(GarminChannelLabels, CatalogueEntries) {
    struct Case {
        std::uint32_t id;
        const char* name;
        const char* key;
        const char* generation;
    };
    // Keys repeat across ids (2, 993 and 1487 share one), so an entry is told apart by its id. Ids
    // 19 and 4000 show the fallback: a name made from the number, with neither key nor generation.
    const Case cases[] = {
        {0, "Classic Port Sidescan", "port_sidescan", "classic"},
        {1, "Classic Starboard Sidescan", "starboard_sidescan", "classic"},
        {2, "Classic Chirp Downscan", "chirp_downscan", "classic"},
        {5, "UHD Starboard Sidescan", "starboard_sidescan", "uhd"},
        {7, "UHD Depth/Temp", "depth_temp", "uhd"},
        {993, "UHD Chirp Downscan", "chirp_downscan", "uhd"},
        {1487, "UHD Chirp Downscan", "chirp_downscan", "uhd"},
        {8, "UHD2 Port Sidescan", "port_sidescan", "uhd2"},
        {17, "UHD2 Depth/Temp", "depth_temp", "uhd2"},
        {19, "Channel 19 (unknown)", nullptr, nullptr},
        {4000, "Channel 4000 (unknown)", nullptr, nullptr},
    };
    std::vector<std::uint32_t> ids;
    for (const Case& c : cases) {
        ids.push_back(c.id);
    }
    const std::vector<ChannelInfo> channels = garmin_channel_labels(ids);
    // Stops the test on a short result, since the loop below indexes channels by the positions of
    // ids.
    ASSERT_EQ(channels.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(channels[i].channel_id, c.id);
        EXPECT_EQ(channels[i].name, c.name);
        EXPECT_EQ(channels[i].key, c.key ? std::optional<std::string>(c.key) : std::nullopt);
        EXPECT_EQ(channels[i].generation,
                  c.generation ? std::optional<std::string>(c.generation) : std::nullopt);
        EXPECT_EQ(channels[i].kind, 1);
    }
    EXPECT_TRUE(garmin_channel_labels({}).empty());
}

} // namespace
} // namespace kestrune
