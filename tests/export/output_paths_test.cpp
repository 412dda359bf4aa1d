/*
 * Tests how an export names its output, creates folders, picks pings and cuts a track into strips.
 * The folder tests touch the real file system, so they start with a TempFolder and build their
 * paths below it. The ping tests work in memory on synthetic logs or tracks. Where a result holds
 * pointers, the pings behind it must stay alive and in place until the checks are done.
 */
#include "export/output_paths.hpp"
#include "fixtures/sonar_log_builder.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <thread>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Owns a directory for the length of a test. Tests declare it first, so it is destroyed last,
// after the locals that use paths inside it.
class TempFolder {
  public:
    TempFolder() {
        std::random_device device;
        // The random suffix keeps test processes that run at the same time out of each other's
        // folders.
        path_ = fs::temp_directory_path() / ("kestrune-paths-" + std::to_string(device()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // The error_code overload reports file system errors without throwing. An exception
        // leaving a destructor would end the whole test run.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A taken name gets a number counting from 2, so the sequence is run, run_2, run_3.
TEST(UniqueOutputPath, TakesTheFirstFreeNumber) {
    TempFolder temp;
    EXPECT_EQ(unique_output_path(temp.path(), "run"), temp.path() / "run");
    fs::create_directory(temp.path() / "run");
    fs::create_directory(temp.path() / "run_2");
    EXPECT_EQ(unique_output_path(temp.path(), "run"), temp.path() / "run_3");
    // The temporary stream is destroyed at the end of this statement, so the file exists and is
    // closed before the next lookup.
    std::ofstream(temp.path() / "run_3") << "a file counts too";
    EXPECT_EQ(unique_output_path(temp.path(), "run"), temp.path() / "run_4");
    std::ofstream(temp.path() / "a.png") << "x";
    // The number goes after the whole name, extension included: a.png_2, not a_2.png.
    EXPECT_EQ(unique_output_path(temp.path(), "a.png"), temp.path() / "a.png_2");
}

TEST(CreateUniqueOutputDir, MakesParentsAndNeverReusesAFolder) {
    TempFolder temp;
    // Neither deep nor base exists yet, so the first call has to create both before the survey
    // folder.
    const fs::path base = temp.path() / "deep" / "base";
    const auto first = create_unique_output_dir(base, "survey");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, base / "survey");
    // A plain file takes number 2. With survey already made by the first call, the next free name
    // is survey_3.
    std::ofstream(base / "survey_2") << "file";
    const auto second = create_unique_output_dir(base, "survey");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, base / "survey_3");
    EXPECT_TRUE(fs::is_directory(*second));
}

// Looking for a free name and then creating it are open to a race, so eight threads ask for the
// same name in the same folder.
TEST(CreateUniqueOutputDir, ConcurrentRunsGetFoldersOfTheirOwn) {
    TempFolder temp;
    constexpr int kThreads = 8;
    constexpr int kEach = 6;
    // The outer vector has its full size before any thread starts, and a thread appends only to
    // its own made[t], so no lock is needed.
    std::vector<std::vector<fs::path>> made(kThreads);
    {
        // Leaving this block joins the jthreads. The lists read below are therefore complete, and
        // made and temp outlive the threads that refer to them.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is copied because the loop changes it while earlier threads may still be running.
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    // A failed creation is not reported here. It shows later as a list shorter
                    // than kEach.
                    if (auto folder = create_unique_output_dir(temp.path(), "run")) {
                        made[t].push_back(*folder);
                    }
                }
            });
        }
    }
    // The set merges equal paths, so a folder handed out twice leaves fewer than 8 * 6 = 48
    // entries.
    std::set<fs::path> distinct;
    for (const auto& list : made) {
        EXPECT_EQ(list.size(), static_cast<std::size_t>(kEach));
        distinct.insert(list.begin(), list.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(CreateUniqueOutputDir, ReportsThePathThatCouldNotBeMade) {
    TempFolder temp;
    // A regular file stands where a parent directory would be needed, so creation fails below it.
    const fs::path file = temp.path() / "file";
    std::ofstream(file) << "x";
    const auto under_file = create_unique_output_dir(file / "base", "run");
    ASSERT_FALSE(under_file);
    // The error names the requested run folder, although its parent could not be made either.
    EXPECT_EQ(under_file.error().path, file / "base" / "run");
    EXPECT_FALSE(under_file.error().error.message().empty());
}

// Channel 7 is added before channel 3, so a tie settled by order of appearance would give 7 and
// not the lower id.
SonarLog two_channel_log(std::size_t first, std::size_t second) {
    return fixtures::SonarLogBuilder()
        .add({.channel_id = 7, .count = first, .shape = fixtures::fixed_shape({1, 2})})
        .add({.channel_id = 3, .count = second, .shape = fixtures::fixed_shape({1, 2})})
        .build();
}

TEST(PrimaryTrackPings, BusiestChannelSortedByTime) {
    SonarLog log = two_channel_log(100, 100);
    // Reverse before selecting: the result points into log.pings, and moving elements afterwards
    // would change what the pointers show.
    std::reverse(log.pings.begin(), log.pings.end()); // file order against time order
    const auto pings = primary_track_pings(log);
    ASSERT_EQ(pings.size(), 100U);
    for (const SonarPing* ping : pings) {
        EXPECT_EQ(ping->channel_id, 3U); // the lower id on equal counts
    }
    EXPECT_TRUE(std::is_sorted(pings.begin(), pings.end(),
                               [](auto* a, auto* b) { return a->time_ms < b->time_ms; }));
    // Without per-channel counts no channel can be singled out, and the pings of both channels
    // come back: 100 + 100 = 200.
    log.pings_per_channel.clear();
    EXPECT_EQ(primary_track_pings(log).size(), 200U);
}

// Strips are half-open index ranges of at most 40 pings, apart from a very short rest that joins
// the strip before it. Of 100 pings the last 20 stand alone, while of 82 the last 2 extend {40,
// 80} to {40, 82}.
TEST(SplitTrackStrips, StraightTracksAndTurns) {
    const auto track = [](std::size_t n, std::size_t turn_at) {
        std::vector<SonarPing> pings(n);
        double lat = 45.0;
        double lon = -63.0;
        // With turn_at 10, the step after ping 8 still goes north (9 < 10) and the step after ping
        // 9 goes east. Ping 10 is the first one off the old line, which is where the second strip
        // begins. A turn_at of 1000 lies beyond these tracks and keeps them straight.
        for (std::size_t i = 0; i < n; ++i) {
            pings[i].latitude = lat;
            pings[i].longitude = lon;
            (i + 1 < turn_at ? lat : lon) += 1e-4; // north, then east
        }
        return pings;
    };
    struct Case {
        std::size_t n;
        std::size_t turn_at;
        std::vector<TrackStrip> expected;
    };
    const Case cases[] = {
        {2, 1000, {{0, 2}}},
        {100, 1000, {{0, 40}, {40, 80}, {80, 100}}},
        {82, 1000, {{0, 40}, {40, 82}}},
        {30, 10, {{0, 10}, {10, 30}}},
    };
    for (const Case& c : cases) {
        const std::vector<SonarPing> pings = track(c.n, c.turn_at);
        std::vector<const SonarPing*> refs;
        for (const SonarPing& ping : pings) {
            refs.push_back(&ping);
        }
        EXPECT_EQ(split_track_strips(refs, 40, 0.5), c.expected) << c.n << " " << c.turn_at;
    }
}

// The cases cover a busier starboard wing, a tie, a missing port id, a starboard channel without
// pings, and a pair with no ids, which selects nothing.
TEST(PingsForChannelPair, TheBusierWingPortOnATie) {
    const auto log_of = [](std::size_t port, std::size_t starboard) {
        return fixtures::SonarLogBuilder()
            .add({.channel_id = 4, .count = port, .shape = fixtures::fixed_shape({1})})
            .add({.channel_id = 5, .count = starboard, .shape = fixtures::fixed_shape({1})})
            .build();
    };
    struct Case {
        std::size_t port;
        std::size_t starboard;
        SidescanPair pair;
        std::size_t expected_count;
        // Not compared when no pings are expected, so the 0 in the last case has no meaning.
        std::uint32_t expected_channel;
    };
    const Case cases[] = {
        {500, 600, {4, 5}, 600, 5},
        {500, 500, {4, 5}, 500, 4},
        {500, 600, {std::nullopt, 5}, 600, 5},
        {500, 0, {4, 5}, 500, 4},
        {500, 600, {}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto pings = pings_for_channel_pair(log_of(c.port, c.starboard), c.pair);
        // Stops the test on a wrong count, before front() is used. The check for empty below
        // covers the case that expects no pings.
        ASSERT_EQ(pings.size(), c.expected_count);
        if (!pings.empty()) {
            EXPECT_EQ(pings.front().channel_id, c.expected_channel);
        }
    }
}

TEST(EnhancedVideoPath, DisplayTextOfTheFolder) {
    EXPECT_EQ(enhanced_video_path("/out/run"), "/out/run/sonar_waterfall_enhanced.mp4");
    // The byte FF can't occur in UTF-8, so the text carries the replacement character U+FFFD
    // instead, encoded as EF BF BD.
    EXPECT_EQ(enhanced_video_path("/out/r\xFFn"),
              "/out/r\xEF\xBF\xBDn/sonar_waterfall_enhanced.mp4");
}

} // namespace
} // namespace kestrune
