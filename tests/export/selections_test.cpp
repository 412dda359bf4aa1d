/*
 * Tests the small filters that choose pings, values, archive entries and detections for an export,
 * mostly at the edges of their conditions. The ping tests share one path: build a vector of pings,
 * take pointers to it with refs, run a filter, and turn the selected pointers back into indices
 * with positions. That vector must not be resized or destroyed in between. Expected lists are
 * compared in order, so a filter that picked the right items but reordered them would fail.
 */
#include "export/selections.hpp"
#include "fixtures/numbers.hpp"
#include "fixtures/ping_helpers.hpp"
#include "model/invariant.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace kestrune {
namespace {

using test::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();

using test::refs;

// Latitude comes first here, while the expected LonLat values below put longitude first.
SonarPing at(double latitude, double longitude, std::uint64_t time_ms = 0) {
    SonarPing ping;
    ping.latitude = latitude;
    ping.longitude = longitude;
    ping.time_ms = time_ms;
    return ping;
}

// Positions of the selected pings within `all`.
std::vector<std::size_t> positions(const std::vector<SonarPing>& all, const PingRefs& selected) {
    // Subtracting from all.data() is defined only for pointers into that same vector. A filter
    // that returned pointers to copies could not be checked this way.
    std::vector<std::size_t> out;
    for (const SonarPing* ping : selected) {
        out.push_back(static_cast<std::size_t>(ping - all.data()));
    }
    return out;
}

// The three predicates differ at zero and at non-finite values, so one list of pings is run
// through all of them.
TEST(PositionSelections, ExactPredicates) {
    const std::vector<SonarPing> pings{
        at(0.0, 0.0),      // 0: no fix, but finite
        at(45.0, kInf),    // 1: infinite longitude
        at(kNaN, -63.0),   // 2: latitude not a number
        at(0.0, 12.5),     // 3: on the equator
        at(45.0, -63.0),   // 4
        at(-0.0, 7.0),     // 5: latitude -0 on the equator
        at(0.000001, 0.0), // 6: on the prime meridian
    };
    const PingRefs all = refs(pings);
    using Positions = std::vector<std::size_t>;
    // A fix needs two finite coordinates that are not both zero. One zero is allowed, which keeps
    // pings on the equator and the prime meridian.
    EXPECT_EQ(positions(pings, pings_with_fix(all)), (Positions{3, 4, 5, 6}));
    EXPECT_EQ(positions(pings, pings_with_finite_position(all)), (Positions{0, 3, 4, 5, 6}));
    // Only a latitude equal to zero is dropped here, -0.0 included. NaN compares unequal to zero,
    // so ping 2 stays, and ping 1 stays because its longitude is not looked at.
    EXPECT_EQ(positions(pings, pings_with_latitude(pings)), (Positions{1, 2, 4, 6}));
    // These are the pings with a fix, 3 to 6, as longitude and latitude.
    EXPECT_EQ(collect_track_points(all),
              (std::vector<LonLat>{{12.5, 0.0}, {-63.0, 45.0}, {7.0, -0.0}, {0.0, 0.000001}}));
    EXPECT_TRUE(pings_with_fix({}).empty());
    EXPECT_TRUE(collect_track_points({}).empty());
}

// The last ping repeats time 100 after later ones. It must still be found, so the filter can't
// rely on the list being sorted by time.
TEST(PingsInTimeWindow, BothEndsIncluded) {
    const std::vector<SonarPing> pings{at(1, 1, 99),  at(1, 1, 100), at(1, 1, 150),
                                       at(1, 1, 200), at(1, 1, 201), at(1, 1, 100)};
    const PingRefs all = refs(pings);
    using Positions = std::vector<std::size_t>;
    EXPECT_EQ(positions(pings, pings_in_time_window(all, 100, 200)), (Positions{1, 2, 3, 5}));
    EXPECT_EQ(positions(pings, pings_in_time_window(all, 100, 100)), (Positions{1, 5}));
    // A window whose end precedes its start is empty, not an error.
    EXPECT_TRUE(pings_in_time_window(all, 200, 100).empty());
    // The largest possible end must work as no upper limit. Code that added one to it to get an
    // exclusive bound would wrap to 0 and select nothing.
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(pings_in_time_window(all, 0, last).size(), pings.size());
}

TEST(ValueSelections, DepthsGainsAndSampleCounts) {
    std::vector<SonarPing> pings(5);
    // Zero, a negative depth and NaN are all left out, since none of them is greater than zero.
    const float depths[] = {12.3F, 0.0F, -1.0F, std::numeric_limits<float>::quiet_NaN(), 0.5F};
    for (std::size_t i = 0; i < pings.size(); ++i) {
        pings[i].depth_m = depths[i];
        pings[i].sample_count = 100 + i;
    }
    const PingRefs all = refs(pings);
    // 12.3F widened to double is not the double 12.3, so the expected value has to take the same
    // route through float.
    EXPECT_EQ(positive_depths(all), (std::vector<double>{static_cast<double>(12.3F), 0.5}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> gains{1.0F, 1.0001F, nan, 0.5F, 20.0F, -3.0F};
    // The limit is strict: 1.0 is dropped and 1.0001 kept. NaN fails the comparison and drops out
    // too.
    EXPECT_EQ(values_above_one(gains), (std::vector<float>{1.0001F, 20.0F}));

    EXPECT_EQ(first_sample_counts(all, 2), (std::vector<std::uint64_t>{100, 101}));
    // A limit beyond the list returns the five counts there are.
    EXPECT_EQ(first_sample_counts(all, 99).size(), 5U);
    EXPECT_TRUE(first_sample_counts(all, 0).empty());
}

TEST(SegmentPingSlices, ViewsOfTheListAndBrokenPairsAreInternalErrors) {
    const std::vector<SonarPing> pings(8);
    const PingRefs all = refs(pings);
    // Pairs are half-open, begin to end, and need not be in order. An empty pair is valid, and so
    // is an end equal to the list size of 8.
    const std::vector<std::pair<std::size_t, std::size_t>> segments{{0, 3}, {5, 5}, {3, 8}};
    const auto slices = segment_ping_slices(segments, all);
    ASSERT_EQ(slices.size(), 3U);
    // Equal addresses show that a slice is a view into all and not a copy, so all must outlive the
    // slices.
    EXPECT_EQ(slices[0].data(), all.data());
    EXPECT_EQ(slices[0].size(), 3U);
    EXPECT_TRUE(slices[1].empty());
    EXPECT_EQ(slices[2].data(), all.data() + 3);
    EXPECT_EQ(slices[2].size(), 5U);

    // The pairs break the rule in three ways: begin after end, end past the list, and an empty
    // range that starts past it. The last one would slip through a check of the length alone.
    for (const auto& broken : {std::pair<std::size_t, std::size_t>{4, 3}, {6, 9}, {9, 9}}) {
        const std::pair<std::size_t, std::size_t> one[] = {broken};
        EXPECT_THROW((void)segment_ping_slices(one, all), InvariantViolation) << broken.first;
    }
}

TEST(KeepMosaicTileEntries, OnlyEntriesUnderTheMosaicFolderInOrder) {
    // The near misses are a bare mosaic without a slash and Mosaic with a capital: the match is on
    // the exact prefix, slash included.
    std::vector<ArchiveEntry> entries{
        {"mosaic/12/3/4.png", {1}}, {"doc.kml", {2}},           {"mosaic", {3}},
        {"strips/s0.png", {4}},     {"mosaic/L0_0_0.png", {5}}, {"Mosaic/L1.png", {6}}};
    // The vector passed in is itself reduced, so the check below looks at entries and not at a
    // returned value.
    keep_mosaic_tile_entries(entries);
    EXPECT_EQ(entries,
              (std::vector<ArchiveEntry>{{"mosaic/12/3/4.png", {1}}, {"mosaic/L0_0_0.png", {5}}}));
    std::vector<ArchiveEntry> none;
    EXPECT_TRUE(keep_mosaic_tile_entries(none).empty());
}

TEST(PathDisplayTexts, LossyTextOfEachPathInOrder) {
    // The byte FF is not valid UTF-8 and is shown as U+FFFD. An empty path keeps its place as an
    // empty text, so texts and paths still line up by index.
    const std::vector<std::filesystem::path> paths{"/data/a.rsd", std::string("/data/b\xff.sl2"),
                                                   ""};
    EXPECT_EQ(path_display_texts(paths),
              (std::vector<std::string>{"/data/a.rsd", "/data/b\uFFFD.sl2", ""}));
}

// A type local to this test is enough for detections_of_class, which is a template and relies on
// these member names.
struct Target {
    std::string classification;
    double longitude = 0.0;
    double latitude = 0.0;
};

TEST(DetectionsOfClass, ExactClassWithFinitePosition) {
    // Class names match exactly, with no folding of case and no trimming: Wreck and the name with
    // a trailing space are both refused.
    const std::vector<Target> targets{{"wreck", -63.0, 45.0}, {"Wreck", -63.0, 45.0},
                                      {"wreck", kNaN, 45.0},  {"fish", -63.0, 45.0},
                                      {"wreck", 0.0, 0.0},    {"wreck ", 1.0, 1.0},
                                      {"wreck", 1.0, kInf}};
    // Template deduction does not convert a vector to a span, so the span is spelled out.
    const auto wrecks = detections_of_class(std::span<const Target>(targets), "wreck");
    ASSERT_EQ(wrecks.size(), 2U);
    // The results point at the caller's targets, which must therefore outlive them.
    EXPECT_EQ(wrecks[0], &targets[0]);
    EXPECT_EQ(wrecks[1], &targets[4]) << "0, 0 is finite";
    EXPECT_TRUE(detections_of_class(std::span<const Target>(targets), "debris").empty());
}

} // namespace
} // namespace kestrune
