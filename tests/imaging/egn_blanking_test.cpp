#include "imaging/egn.hpp"

#include <gtest/gtest.h>

namespace kestrune {
namespace {

using Row = std::vector<std::uint16_t>;

// `dark` samples (alternating 0 and 4, both dark) then bright samples up to `length`.
Row dark_then_bright(std::size_t dark, std::size_t length) {
    Row row(length, 800);
    for (std::size_t i = 0; i < dark && i < length; ++i) {
        row[i] = i % 2 == 0 ? 0 : 4;
    }
    return row;
}

TEST(DetectBlankingZone, FindsTheNearRangeZone) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::size_t end_sample;
        float peak;
    };
    // 12 of 20 rows start with 30 dark samples; one more row is dark only from sample 30 on.
    std::vector<Row> zone(12, dark_then_bright(30, 100));
    zone.resize(19, Row(100, 800));
    Row late_dark(100, 800);
    std::fill(late_dark.begin() + 30, late_dark.end(), 4);
    zone.push_back(late_dark);

    // Two of 20 rows end at sample 30: past it they count as dark, so the share stays at 0.1.
    std::vector<Row> lingering(12, dark_then_bright(30, 100));
    lingering.resize(18, Row(100, 800));
    lingering.resize(20, Row(30, 800));

    // Samples of 5 are not dark.
    std::vector<Row> fives(20, Row(50, 5));

    const Case cases[] = {
        {"zone ends where the dark share falls below 0.1", zone, 30, 0.6F},
        {"share never falls below 0.1: the whole longest row", lingering, 100, 0.6F},
        {"nine rows never have a zone", std::vector<Row>(9, Row(50, 0)), 0, 0.0F},
        {"ten dark rows: zone over the whole row", std::vector<Row>(10, Row(50, 0)), 50, 1.0F},
        {"every row empty", std::vector<Row>(12), 0, 0.0F},
        {"no sample below 5", fives, 0, 0.0F},
        {"peak below one half",
         [] {
             std::vector<Row> rows(9, dark_then_bright(30, 60));
             rows.resize(20, Row(60, 800));
             return rows;
         }(),
         0, 0.45F},
    };
    for (const Case& c : cases) {
        const BlankingZone zone_found = detect_blanking_zone(c.rows);
        EXPECT_EQ(zone_found.end_sample, c.end_sample) << c.what;
        EXPECT_FLOAT_EQ(zone_found.peak_blank_rate, c.peak) << c.what;
        EXPECT_EQ(zone_found.dark_floor, 4) << c.what;
    }
}

TEST(FillSampleDropouts, FillsDarkSamplesInsideTheZoneFromNeighbours) {
    const std::vector<Row> rows{
        {4, 0, 5, 0},  // 0
        {10, 3, 9, 0}, // 1
        {20, 4, 9, 0}, // 2
        {60, 7, 9, 0}, // 3
        {0, 0, 9},     // 4
        {30, 2, 9, 0}, // 5
        {90},          // 6
    };
    const BlankingZone zone{3, 0.7F, 4};
    struct Case {
        const char* what;
        std::size_t index;
        Row expected;
    };
    const Case cases[] = {
        // Sample 0: (3*10 + 2*20 + 1*60) / 6 = 21.67. Sample 1: rows 1 and 2 are dark there,
        // row 3 (weight 1) gives 7. A 5 is kept, and so is the 0 at the end of the zone.
        {"first row: the next three rows only", 0, {22, 7, 5, 0}},
        // Sample 0: (3*60 + 3*30 + 2*20 + 2*90 + 1*10) / 11 = 45.45. Sample 1: only row 3;
        // row 6 is too short to have a sample there.
        {"middle row: both sides, short rows skipped", 4, {45, 7, 9}},
        {"dark neighbours do not count", 5, {30, 7, 9, 0}},
        {"short row", 6, {90}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fill_sample_dropouts(c.index, rows, zone), c.expected) << c.what;
    }
    EXPECT_TRUE(fill_sample_dropouts(7, rows, zone).empty()) << "index outside the rows";
    EXPECT_EQ(fill_sample_dropouts(1, rows, BlankingZone{}), rows[1]) << "no zone: a copy";
}

TEST(FillSampleDropouts, NoUsableNeighbourGivesFiveAndHalvesRoundAway) {
    const std::vector<Row> dark{{0, 8}, {3, 10}, {4, 11}};
    const BlankingZone zone{2, 1.0F, 4};
    EXPECT_EQ(fill_sample_dropouts(0, dark, zone), (Row{5, 8}));
    // (3*10 + 3*11) / 6 = 10.5 -> 11.
    const std::vector<Row> halves{{10}, {0}, {11}};
    EXPECT_EQ(fill_sample_dropouts(1, halves, zone), (Row{11}));
}

} // namespace
} // namespace kestrune
