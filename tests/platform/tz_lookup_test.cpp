#include "platform/tz_lookup.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace kestrune {
namespace {

// A cell code in the data's base-56 digits.
std::string code(int value) {
    return {static_cast<char>('#' + value / 56), static_cast<char>('#' + value % 56)};
}

// A hand-made data set over three zones: every grid cell names zone "B", except the cell at
// 45..52.5 N, 0..7.5 E, which is a node with "A" in the north-west and another node in the
// south-east whose south-east child is "C".
struct SmallData {
    const char* zones_array[4] = {"Etc/GMT", "A", "B", "C"};
    std::string cells;
    SmallData() {
        const int first_zone = 3136 - 4;
        for (int row = 0; row < 24; ++row) {
            for (int column = 0; column < 48; ++column) {
                const bool node_cell = row == 5 && column == 24;
                cells += code(node_cell ? 0 : first_zone + 2);
            }
        }
        // Node 0: NW "A", NE "B", SW "B", SE -> node 1 (0 nodes after node 0).
        cells += code(first_zone + 1) + code(first_zone + 2) + code(first_zone + 2) + code(0);
        // Node 1: everything "B" but the south-east "C".
        cells += code(first_zone + 2) + code(first_zone + 2) + code(first_zone + 2) +
                 code(first_zone + 3);
    }
    TzBoundaryData data() const { return {cells, std::span<const char* const>(zones_array)}; }
};

TEST(TzLookup, WalksTheQuadtree) {
    const SmallData small;
    struct Case {
        double latitude, longitude;
        std::optional<std::string_view> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {51.0, 1.0, "A"},   // north-west quarter of the node cell
        {51.0, 6.0, "B"},   // north-east quarter
        {45.5, 7.0, "C"},   // south-east of the south-east quarter
        {47.0, 4.5, "B"},   // north-west of the south-east quarter
        {10.0, 100.0, "B"}, // a plain grid cell
        {90.0, 0.0, "Etc/GMT"},
        {-90.0, 180.0, "B"}, // the south-east corner stays inside the grid
        {-90.0, -180.0, "B"},
        {90.5, 0.0, std::nullopt},
        {0.0, 180.5, std::nullopt},
        {nan, 0.0, std::nullopt},
        {0.0, std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_zone_in(small.data(), c.latitude, c.longitude), c.expected)
            << c.latitude << ", " << c.longitude;
    }
}

TEST(TzLookup, MalformedDataGivesNoZone) {
    SmallData small;
    // A node pointer past the end of the data.
    small.cells.replace(2 * (5 * 48 + 24), 2, code(500));
    EXPECT_EQ(time_zone_in(small.data(), 51.0, 1.0), std::nullopt);
    // A character outside the digit range.
    small.cells[2 * (5 * 48 + 24)] = '~';
    EXPECT_EQ(time_zone_in(small.data(), 51.0, 1.0), std::nullopt);
    // Data shorter than the grid.
    small.cells.resize(100);
    EXPECT_EQ(time_zone_in(small.data(), 10.0, 100.0), std::nullopt);
}

TEST(TzLookup, EmbeddedDataAtKnownPlaces) {
    struct Case {
        double latitude, longitude;
        const char* expected;
    };
    const Case cases[] = {
        {52.52, 13.405, "Europe/Berlin"},
        {48.8566, 2.3522, "Europe/Paris"},
        {22.5726, 88.3639, "Asia/Kolkata"},
        {42.7235, -73.6931, "America/New_York"},
        // Open ocean: the nautical zones.
        {0.0, -30.0, "Etc/GMT+2"},
        {-40.0, -120.0, "Etc/GMT+8"},
        {-30.0, 80.0, "Etc/GMT-5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(time_zone_at(c.latitude, c.longitude),
                  std::optional<std::string_view>(c.expected))
            << c.latitude << ", " << c.longitude;
    }
    EXPECT_EQ(time_zone_at(91.0, 0.0), std::nullopt);
}

} // namespace
} // namespace kestrune
