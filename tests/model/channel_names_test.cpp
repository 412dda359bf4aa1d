/*
 * Pins down two lookups on sonar channels: the key text for a channel id, and the side number
 * worked out from a channel's name and id. Both are tables of expected answers, including the
 * fallbacks for ids and names that match nothing.
 */
#include "model/channel_names.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace kestrune {
namespace {

TEST(ChannelKeyText, KeyOfTheFirstListedChannelElseUnknown) {
    ChannelInfo keyless;
    keyless.channel_id = 7;
    ChannelInfo port;
    port.channel_id = 4;
    port.key = "port_sidescan";
    ChannelInfo later;
    later.channel_id = 4;
    later.key = "later";
    const std::vector<ChannelInfo> channels{keyless, port, later};
    // Id 4 is listed twice and the first entry wins. Id 7 is listed but was given no key, so it
    // reads the same as the unlisted 99.
    EXPECT_EQ(channel_key_text(channels, 4), "port_sidescan");
    EXPECT_EQ(channel_key_text(channels, 7), "unknown");
    EXPECT_EQ(channel_key_text(channels, 99), "unknown");
    EXPECT_EQ(channel_key_text({}, 4), "unknown");
}

TEST(ChannelSideFromName, NameTestsInOrderThenTheId) {
    struct Case {
        const char* name;
        std::uint32_t id;
        std::uint8_t expected;
    };
    // A recognised name beats the id: "port_sidescan" with id 5 gives 3, though id 5 alone gives
    // 1. "port downscan" gives 0, not 2, so the port test comes before the downscan test.
    const Case cases[] = {
        {"Port Sidescan", 99, 3},
        {"starboard_sidescan", 99, 4},
        {"port_sidescan", 5, 3},
        {"PORT", 99, 0},
        {"Starboard", 4, 1},
        {"star_wing", 4, 1},
        {"chirp_downscan", 4, 2},
        {"ClearVu", 4, 2},
        {"nadir", 4, 2},
        {"starboard side", 4, 4},
        {"port downscan", 4, 0},
        {"unknown", 4, 0},
        {"unknown", 5, 1},
        {"unknown", 6, 5},
        {"unknown", 9, 5},
        {"unknown", 10, 0},
        {"unknown", 11, 1},
        {"unknown", 12, 2},
        {"unknown", 13, 2},
        {"unknown", 20, 5},
        {"", 3, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(channel_side_from_name(c.name, c.id), c.expected) << c.name << " " << c.id;
    }
}

} // namespace
} // namespace kestrune
