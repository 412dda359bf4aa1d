/*
 * Checks when the recording cache calls its builder and when it hands back a recording it already
 * holds. The builder is passed to the constructor, so the tests wrap the real one or replace it
 * and count the calls. Together the counts describe a cache that remembers one successful result,
 * keyed by the exact name text and, for a file, by its modification time. Failed builds are
 * repeated on the next open, and a build in progress must not hold up an open of another name.
 */
#include "app/recording_cache.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/dvs_builder.hpp"
#include "fixtures/temporary_folder.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace kestrune {
namespace {

std::vector<std::uint8_t> small_dvs() {
    fixtures::DvsHeaderSpec header;
    // Six records with a port and a starboard echo each give the 12 pings the tests expect.
    std::vector<fixtures::DvsRecordSpec> records(6);
    for (auto& r : records) {
        r.port = fixtures::dvs_echo(64, 20);
        r.starboard = fixtures::dvs_echo(64, 22);
    }
    return fixtures::encode_dvs(header, records);
}

// A cache over the real builder that counts its builds.
struct CountingCache {
    std::atomic<int> builds{0};
    // The builder captures this, so it counts into the object it was created in; the atomic member
    // already rules out copying the struct.
    RecordingCache cache{[this](std::string_view name) {
        ++builds;
        return build_loaded_recording(name);
    }};
};

TEST(RecordingCache, HitsAndMisses) {
    fixtures::TemporaryFolder folder;
    const auto path = folder / "a.dvs";
    fixtures::write_file(path, small_dvs());
    CountingCache c;

    auto first = c.cache.open(path.string());
    ASSERT_TRUE(first) << first.error().full_text();
    EXPECT_EQ((*first)->label, "DeepVision DVS");
    EXPECT_EQ((*first)->raw.pings.size(), 12U);
    auto again = c.cache.open(path.string());
    EXPECT_EQ(c.builds, 1) << "an unchanged file is parsed once";
    // The same pointer, not just equal content, shows that the recording is shared between
    // callers.
    EXPECT_EQ(again->get(), first->get());

    // A new modification time rebuilds, even with the same content.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) +
                                               std::chrono::seconds(5));
    auto touched = c.cache.open(path.string());
    EXPECT_EQ(c.builds, 2);
    // The first result is still held here, so its address cannot have been reused and differing
    // pointers do mean a new recording.
    EXPECT_NE(touched->get(), first->get());
    EXPECT_EQ((*first)->raw.pings.size(), 12U) << "an earlier holder keeps its own recording";

    // Another text naming the same file is another entry.
    const std::string other_name = (folder.path() / "." / "a.dvs").string();
    // The added "." stays in the path text because joining paths does not normalise them.
    ASSERT_TRUE(c.cache.open(other_name));
    EXPECT_EQ(c.builds, 3);
    // Going back to the first spelling builds again, since the other spelling has taken its place
    // in the cache.
    ASSERT_TRUE(c.cache.open(path.string()));
    EXPECT_EQ(c.builds, 4);

    // A deleted file misses and fails; the entry stays for a later identical stamp.
    std::filesystem::remove(path);
    const auto gone = c.cache.open(path.string());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().full_text(), "File not found: " + path.string());
    // The failing open still reached the builder, which is where the error text comes from.
    EXPECT_EQ(c.builds, 5);
}

TEST(RecordingCache, FilesWithoutPingsAreNeverCached) {
    fixtures::TemporaryFolder folder;
    const auto path = folder / "empty.bin";
    fixtures::write_file(path, std::vector<std::uint8_t>{1, 2, 3});
    CountingCache c;
    for (int i = 0; i < 2; ++i) {
        const auto result = c.cache.open(path.string());
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().full_text().starts_with(
            path.string() + " is not a recording this program reads. It reads "))
            << result.error().full_text();
    }
    // Two opens give two builds, so a failure is not remembered.
    EXPECT_EQ(c.builds, 2);
}

TEST(RecordingCache, DemoNamesAlternate) {
    // The demo builds are replaced by a cheap stand-in: this checks only the keying.
    std::atomic<int> builds{0};
    RecordingCache cache([&](std::string_view name) -> Result<LoadedRecording> {
        ++builds;
        LoadedRecording r;
        r.label = std::string(name);
        return r;
    });
    // The builds fall on the first, third and fourth names; the second and fifth repeat the name
    // before them, which gives 3.
    for (const char* name :
         {"demo:survey", "demo:survey", "demo:survey-downscan", "demo:survey", "demo:survey"}) {
        EXPECT_EQ((*cache.open(name))->label, name);
    }
    EXPECT_EQ(builds, 3);
    // A demo name has no file behind it and so no stamp, yet the loop above shows that it is still
    // cached by name.
    EXPECT_FALSE(file_stamp("demo:survey"));
}

TEST(RecordingCache, DemoLabelsAndPreparedLog) {
    const auto demo = build_loaded_recording("demo:survey");
    ASSERT_TRUE(demo);
    EXPECT_EQ(demo->label, "Demo survey (synthetic Garmin UHD)");
    EXPECT_EQ(demo->raw.pings.size(), 7918U);
    EXPECT_EQ(demo->prepared.pings.size(), 7918U);
    EXPECT_FALSE(demo->discovery.profiles.empty());
    // Demo names are case sensitive: with a capital S the text is taken for a file path.
    const auto missing = build_loaded_recording("demo:Survey");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full_text(), "File not found: demo:Survey");
}

TEST(RecordingCache, SlowBuildDoesNotBlockAnotherInput) {
    std::latch release_slow(1);
    RecordingCache cache([&](std::string_view name) -> Result<LoadedRecording> {
        if (name == "slow") {
            // Keeps this build open until the test has finished the other one. A cache that held
            // its lock while building would make the test hang rather than fail.
            release_slow.wait();
        }
        LoadedRecording r;
        r.label = std::string(name);
        return r;
    });
    // The async policy is needed: a deferred call would not start until get() at the end.
    auto slow = std::async(std::launch::async, [&] { return cache.open("slow"); });
    // Gives the other thread time to enter its build, so that the two opens overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto fast = cache.open("fast");
    ASSERT_TRUE(fast);
    EXPECT_EQ((*fast)->label, "fast");
    release_slow.count_down();
    EXPECT_EQ((*slow.get())->label, "slow");
}

} // namespace
} // namespace kestrune
