/*
 * Checks the tables that give channel ids a name, a key and a generation for several sonar
 * formats, and the functions that pick the busiest channel from ping counts. The catalogue tests
 * pass a list of ids and compare the entries in the same order through one shared helper. XTF also
 * needs header bytes, since its names come from blocks in the file header, so a small builder
 * makes those. The selection tests work on hand-written counts where ties, exclusions and a
 * starting best decide the result.
 */
#include "fixtures/byte_builder.hpp"
#include "readers/cerulean_parser.hpp"
#include "readers/channel_catalogs.hpp"
#include "readers/dvs_parser.hpp"
#include "readers/humminbird_parser.hpp"
#include "readers/jsf_parser.hpp"
#include "readers/starfish_parser.hpp"
#include "readers/xtf_parser.hpp"

#include <cstring>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

std::vector<std::uint32_t> ids(std::initializer_list<std::uint32_t> list) {
    return list;
}

// One expected catalogue entry; the generation and kind are the same for a whole list and are
// checked by expect_catalog itself.
struct Expected {
    std::uint32_t id;
    const char* name;
    const char* key; // nullptr = absent
};

// Compares by position, so the catalogue must keep the order of the ids it was given. The size
// assertion leaves the helper before the loop could index past the end, but the calling test goes
// on.
void expect_catalog(const std::vector<ChannelInfo>& got, const char* generation,
                    std::initializer_list<Expected> expected) {
    ASSERT_EQ(got.size(), expected.size());
    std::size_t i = 0;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(got[i].channel_id, e.id);
        EXPECT_EQ(got[i].name, e.name);
        EXPECT_EQ(got[i].key.has_value(), e.key != nullptr);
        // Presence was compared just above with a non-fatal check, so the key may still be absent
        // here and must be tested before it is dereferenced.
        if (e.key != nullptr && got[i].key) {
            EXPECT_EQ(*got[i].key, e.key);
        }
        EXPECT_EQ(got[i].generation, generation);
        EXPECT_EQ(got[i].kind, 1);
        ++i;
    }
}

TEST(ChannelCatalogs, MakerTables) {
    // Id 5 shows that starboard is not tied to id 1.
    expect_catalog(dvs_channel_catalog(ids({0, 5})), "dvs",
                   {{0, "DeepVision Port", "port_sidescan"},
                    {5, "DeepVision Starboard", "starboard_sidescan"}});
    expect_catalog(
        starfish_channel_catalog(ids({0, 5})), "starfish",
        {{0, "StarFish Port", "port_sidescan"}, {5, "StarFish Starboard", "starboard_sidescan"}});
    // An unlisted JSF id gets the key "unknown", whereas the Cerulean and Humminbird tables leave
    // the key absent for theirs. Id 257 checks that ids above one byte keep their own entry.
    expect_catalog(jsf_channel_catalog(ids({0, 4, 6, 9, 257})), "jsf",
                   {{0, "JSF Port Low-Freq", "port_sidescan"},
                    {4, "JSF SBP", "chirp_downscan"},
                    {6, "JSF Star SS 2", "starboard_sidescan"},
                    {9, "JSF Unknown", "unknown"},
                    {257, "JSF Star Low-Freq", "starboard_sidescan"}});
    expect_catalog(cerulean_channel_catalog(ids({0, 1, 7})), "cerulean",
                   {{0, "Ping1D (single-beam echosounder)", "primary"},
                    {1, "Ping360 (scanning sonar)", "chirp_downscan"},
                    {7, "Unknown Cerulean channel", nullptr}});
    expect_catalog(humminbird_channel_catalog(ids({0, 1, 2, 3, 4, 9})), "humminbird-BE",
                   {{0, "Humminbird Primary 83 kHz", "primary"},
                    {1, "Humminbird Secondary 200 kHz", "secondary"},
                    {2, "Humminbird Port Sidescan", "port_sidescan"},
                    {3, "Humminbird Starboard Sidescan", "starboard_sidescan"},
                    {4, "Humminbird Downscan", "chirp_downscan"},
                    {9, "Humminbird Unknown", nullptr}});
}

// An XTF file header with CHANINFO blocks: type, name, frequency per block.
std::vector<std::uint8_t>
xtf_header(std::initializer_list<std::tuple<std::uint8_t, const char*, float>> blocks) {
    // The 1024 bytes have room for six blocks: 256 + 6 * 128 = 1024. A seventh would be written
    // past the end.
    std::vector<std::uint8_t> bytes(1024, 0);
    std::size_t k = 0;
    for (const auto& [type, name, frequency] : blocks) {
        const std::size_t at = 256 + 128 * k++;
        bytes[at] = type;
        // Copies at most 16 bytes and no terminator, so a full-length name runs right up to the
        // end of its field. Shorter names are ended by the zeros already there.
        std::memcpy(bytes.data() + at + 12, name, std::min<std::size_t>(16, std::strlen(name)));
        std::memcpy(bytes.data() + at + 32, &frequency, 4);
    }
    return bytes;
}

TEST(ChannelCatalogs, XtfSidesNamesAndFrequencies) {
    // Untyped (types 0 and 3): channel 0 port, 1 starboard, others Aux.
    const auto untyped = xtf_header({{0, "", 0.0F}, {3, "", 0.0F}, {0, "", 0.0F}});
    expect_catalog(xtf_channel_catalog(ids({0, 1, 2}), untyped), "xtf",
                   {{0, "XTF Port", "port_sidescan"},
                    {1, "XTF Starboard", "starboard_sidescan"},
                    {2, "XTF Aux", "unknown"}});
    // A header shorter than 257 bytes is untyped too.
    const std::vector<std::uint8_t> tiny(200, 2);
    EXPECT_EQ(xtf_channel_catalog(ids({0, 1}), tiny)[1].name, "XTF Starboard");

    // Typed: block 0 type 0, block 1 type 2; names trimmed, frequencies rounded half to even.
    const auto typed = xtf_header({{0, "", 0.0F}, {2, "  SSS High \t", 100.5F}, {1, "Low", 99.5F}});
    // Once a block has a side type, ids 0 and 1 lose their default sides, so channel 0 with type 0
    // becomes Aux. Id 7 has no block and is Aux too. 100.5 rounds down to 100 and 99.5 up to 100,
    // both to the even neighbour; a frequency of 0 adds no text.
    expect_catalog(xtf_channel_catalog(ids({0, 1, 2, 7}), typed), "xtf",
                   {{0, "XTF Aux", "unknown"},
                    {1, "XTF Starboard SSS High 100 kHz", "starboard_sidescan"},
                    {2, "XTF Port Low 100 kHz", "port_sidescan"},
                    {7, "XTF Aux", "unknown"}});
    // A 16-byte name without a terminator is read whole; invalid bytes become U+FFFD.
    auto odd = xtf_header({{1, "ABCDEFGHIJKLMNOP", 0.0F}});
    odd[256 + 12] = 0xFF;
    // The literal is split because a hex escape takes in all hex digits that follow, and B to F
    // would be read as part of \xBD.
    EXPECT_EQ(read_xtf_chaninfo(odd, 0).name, "\xEF\xBF\xBD"
                                              "BCDEFGHIJKLMNOP");
    // Block 6 would start at byte 1024, just past the end of the header.
    EXPECT_EQ(read_xtf_chaninfo(odd, 6).name, "");
    // A file that ends inside the name field gives no name and no frequency.
    const std::vector<std::uint8_t> cut(odd.begin(), odd.begin() + 256 + 20);
    // The cut leaves 276 bytes, while the name field spans bytes 268 to 283, so only half of it is
    // present.
    EXPECT_EQ(read_xtf_chaninfo(cut, 0).name, "");
    EXPECT_EQ(read_xtf_chaninfo(cut, 0).frequency_khz, 0.0F);
}

TEST(ChannelCatalogs, BusiestDownscanChoice) {
    // Channel 30 qualifies through its key; 2 and 6 are not listed here and qualify by their ids
    // alone.
    const std::vector<ChannelInfo> channels = {
        {"a", std::string("chirp_downscan"), std::nullopt, 30, 1},
        {"b", std::string("port_sidescan"), std::nullopt, 4, 1},
        {"c", std::nullopt, std::nullopt, 9, 1},
    };
    const std::map<std::uint32_t, std::uint64_t> counts = {
        {2, 50}, {4, 90}, {6, 50}, {9, 99}, {30, 10}};
    // 2 and 6 tie at 50: the higher id wins; 4 and 9 are no candidates.
    EXPECT_EQ(busiest_downscan_channel(counts, channels, 1000, std::nullopt, {}),
              (BusiestChannel{50, 6}));
    // An excluded id is never chosen, even from the fixed list.
    EXPECT_EQ(busiest_downscan_channel(counts, channels, 6, 2, {}), (BusiestChannel{10, 30}));
    // The last argument is a starting best as count and id. With 2 and 6 excluded only channel 30
    // is left, and its 10 pings do not beat 100.
    EXPECT_EQ(busiest_downscan_channel(counts, channels, 6, 2, {100, 77}),
              (BusiestChannel{100, 77}));
}

TEST(ChannelCatalogs, BusiestBeamChannel) {
    // Keys are channel and beam. For beam 2, channels 4 and 8 tie at 10 and the higher id wins;
    // for beam 3, channel 5 wins with 12 pings against 3.
    const BeamPingCounts counts = {{{4, 2}, 10}, {{5, 3}, 12}, {{8, 2}, 10}, {{9, 3}, 3}};
    EXPECT_EQ(busiest_beam_channel(counts, 2), (BusiestChannel{10, 8}));
    EXPECT_EQ(busiest_beam_channel(counts, 3), (BusiestChannel{12, 5}));
    // No entry has beam 7, so the starting value comes back unchanged.
    EXPECT_EQ(busiest_beam_channel(counts, 7, {1, 42}), (BusiestChannel{1, 42}));
}

} // namespace
} // namespace kestrune
