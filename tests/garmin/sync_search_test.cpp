/*
 * Pins down two byte searches on hand-made buffers: find_next_sync gives the position of the first
 * sync magic at or after a start, and scan_preamble_channels lists the channel ids it finds before
 * a limit. Both take the limit as a byte count that is clipped to the buffer, and a match has to
 * fit wholly below it. The expected positions and ids are worked out by hand.
 */
#include "fixtures/byte_builder.hpp"
#include "garmin/garmin_rsd_parser/sync_search.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Bytes = std::vector<std::uint8_t>;
const std::vector<std::uint32_t> kSyncMagics = {0xB7E9DA86, 0xB7E9DA87, 0xB7E9DA88, 0xB7E9DA89};

TEST(GarminSyncSearch, Bounds) {
    fixtures::ByteBuilder b;
    b.fill(5, 0x11).u32(0xB7E9DA88).fill(3, 0x11);
    const Bytes& data = b.data();
    // The magic fills bytes 5 to 8 of the 12, so a limit of 9 just admits it and a limit of 8 cuts
    // off its last byte.
    EXPECT_EQ(find_next_sync(data, 0, data.size(), kSyncMagics), 5U);
    EXPECT_EQ(find_next_sync(data, 5, 9, kSyncMagics), 5U) << "start + 4 = limit: one position";
    EXPECT_FALSE(find_next_sync(data, 5, 8, kSyncMagics)) << "start + 4 > limit";
    EXPECT_FALSE(find_next_sync(data, 6, data.size(), kSyncMagics));
    EXPECT_EQ(find_next_sync(data, 0, 1U << 30, kSyncMagics), 5U) << "limit clipped to the data";
    EXPECT_FALSE(find_next_sync(data, 100, 200, kSyncMagics));
    EXPECT_FALSE(find_next_sync(data, 0, data.size(), {}));
}

TEST(GarminSyncSearch, OverlappingMagicsAndVariants) {
    // 0x86868686 overlaps itself: found at the earliest position.
    const Bytes overlap = {0x01, 0x86, 0x86, 0x86, 0x86, 0x86, 0x86};
    const std::vector<std::uint32_t> repeated = {0x86868686};
    EXPECT_EQ(find_next_sync(overlap, 0, overlap.size(), repeated), 1U);
    EXPECT_EQ(find_next_sync(overlap, 2, overlap.size(), repeated), 2U);
    // Variants with different first bytes are all looked for.
    const Bytes data = {0x00, 0x10, 0x20, 0x30, 0x40, 0xAA, 0xBB, 0xCC, 0xDD};
    // Magics are matched low byte first: 0x40302010 is 10 20 30 40 at offset 1. It comes second in
    // the list yet wins, since the earliest position counts, not the list order.
    const std::vector<std::uint32_t> variants = {0xDDCCBBAA, 0x40302010};
    EXPECT_EQ(find_next_sync(data, 0, data.size(), variants), 1U);
    EXPECT_EQ(find_next_sync(data, 2, data.size(), variants), 5U);
}

TEST(GarminPreambleScan, Patterns) {
    struct Case {
        Bytes data;
        std::vector<std::uint32_t> ids;
    };
    // Two patterns occur: 03 03 01 01 is followed by a one-byte id, 03 04 01 02 by a two-byte id,
    // low byte first, so E1 03 is 3 * 256 + 225 = 993.
    const Case cases[] = {
        {{0x03, 0x03, 0x01, 0x01, 0x05, 0x03, 0x04, 0x01, 0x02, 0xE1, 0x03, 0x00}, {5, 993}},
        {{0x03, 0x03, 0x01, 0x01, 0x07, 0x00, 0x03, 0x03, 0x01, 0x01, 0x02, 0x00, 0x03, 0x03, 0x01,
          0x01, 0x07, 0x00},
         {7, 2}},                                          // repeats listed once, first order
        {{0x03, 0x03, 0x01, 0x01, 0x05, 0x00}, {5}},       // i + 6 = n: still scanned
        {{0x00, 0x03, 0x03, 0x01, 0x01, 0x05}, {}},        // X is the last byte: not found
        {{0x03, 0x03, 0x03, 0x01, 0x01, 0x09, 0x00}, {9}}, // found after a false start
        {{0x03, 0x03, 0x01, 0x01, 0x05}, {}},              // five bytes: nothing scanned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan_preamble_channels(c.data, c.data.size()), c.ids);
    }
    const Bytes& data = cases[0].data;
    EXPECT_EQ(scan_preamble_channels(data, 5), (std::vector<std::uint32_t>{}))
        << "the limit counts, not the buffer";
    EXPECT_EQ(scan_preamble_channels(data, 6), (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(scan_preamble_channels(data, 1000), (std::vector<std::uint32_t>{5, 993}));
}

} // namespace
} // namespace kestrune
