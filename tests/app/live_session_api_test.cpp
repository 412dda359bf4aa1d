/*
 * Drives live sessions through start, status, processing and stop, with scripted readers in place
 * of serial ports. The calls share one LiveSlots: a start is refused while a session there is
 * running, and a stopped session's final status stays readable until the next successful start.
 * Received lines are counted in the background, so the tests poll for the expected count before
 * relying on it.
 */
#include "app/app_api/live_session.hpp"
#include "fixtures/live_source.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

using fixtures::eventually;

const std::string kHdt = fixtures::nmea_sentence("GPHDT,274.1,T") + "\r\n";

struct ApiFixture : ::testing::Test {
    fixtures::TemporaryFolder tmp;
    // Declared after tmp, so it is destroyed first, while the folder its sessions write to still
    // exists.
    LiveSlots slots;
    // The script holds two sentences for "hdg", the label config() uses, so a session's line count
    // settles at 2.
    ApiFixture() { slots.make_reader = fixtures::scripted_sources({{"hdg", {kHdt, kHdt}}}); }
    // Giving each start its own folder name lets a test tell from the session file's parent which
    // start produced it.
    LiveConfig config(std::string folder) {
        return {{{"hdg", source::Serial{"COM1", 4800}}}, (tmp / folder).string(), {}, false};
    }
    // An unexpected success becomes a readable text that fails the comparison, instead of error()
    // being called on a result that holds a value.
    std::string error_of(const auto& result) {
        return result ? std::string("<succeeded>") : result.error().full_text();
    }
};

TEST_F(ApiFixture, NothingBeforeTheFirstSession) {
    EXPECT_FALSE(api_live_status(slots));
    EXPECT_EQ(error_of(api_live_stop(slots)), "No live session is running.");
    EXPECT_EQ(error_of(api_live_process("metric", slots)), "There is no session yet.");
}

TEST_F(ApiFixture, StartStopAndTheKeptFinalStatus) {
    Result<LiveStatus> started = api_live_start(config("one"), slots);
    ASSERT_TRUE(started) << started.error().full_text();
    EXPECT_TRUE(started->running);

    // A second start is refused and leaves the running session alone.
    EXPECT_EQ(error_of(api_live_start(config("two"), slots)),
              "A live session is already running. Stop it first.");
    // The refusal comes before anything is created on disk, so not even the folder exists.
    EXPECT_FALSE(std::filesystem::exists(tmp / "two"));
    // Both lines must be counted before the stop below, or session_records could fall short of 2.
    ASSERT_TRUE(eventually([&] { return api_live_status(slots)->sources[0].lines == 2; }));
    EXPECT_TRUE(api_live_status(slots)->running);

    // Processing while recording leaves the recording running.
    Result<PipelineResult> during = api_live_process("metric", slots);
    ASSERT_TRUE(during) << during.error().full_text();
    EXPECT_TRUE(api_live_status(slots)->running);

    Result<LiveStatus> stopped = api_live_stop(slots);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->running);
    EXPECT_EQ(stopped->session_records, 2U);
    EXPECT_EQ(api_live_status(slots), *stopped);
    EXPECT_EQ(api_live_status(slots), *stopped); // frozen: same ages and elapsed time
    // A second stop is refused too, and the kept status must survive it.
    EXPECT_EQ(error_of(api_live_stop(slots)), "No live session is running.");
    EXPECT_EQ(api_live_status(slots), *stopped);

    // A refused start keeps the final status; processing uses the stopped session's file.
    LiveConfig bad = config("three");
    // Without sources the config is invalid, so this start fails even though no session is
    // running.
    bad.sources.clear();
    EXPECT_EQ(error_of(api_live_start(bad, slots)), "Add at least one source.");
    EXPECT_EQ(api_live_status(slots), *stopped);
    // Processing the same session twice must land in one folder, not a numbered second one as an
    // ordinary pipeline run does.
    Result<PipelineResult> first = api_live_process("metric", slots);
    Result<PipelineResult> again = api_live_process("metric", slots);
    ASSERT_TRUE(first && again);
    // The products sit beside the session file: a file named a.nmealog would give the folder
    // a-products.
    const auto products =
        stopped->session_file.parent_path() / (stopped->session_file.stem().string() + "-products");
    EXPECT_TRUE(std::filesystem::is_directory(products));
    EXPECT_EQ(first->outputs.output_dir, again->outputs.output_dir);
    EXPECT_FALSE(first->stitch_layout);
    EXPECT_FALSE(first->layout_confirmation_required);
    EXPECT_TRUE(std::filesystem::exists(stopped->session_file)); // never removed

    // A successful start makes the old final status unavailable.
    ASSERT_TRUE(api_live_start(config("four"), slots));
    const std::optional<LiveStatus> fresh = api_live_status(slots);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->running);
    EXPECT_NE(fresh->session_file, stopped->session_file);
    ASSERT_TRUE(api_live_stop(slots));
}

TEST_F(ApiFixture, ProcessingFailureIsPrefixed) {
    ASSERT_TRUE(api_live_start(config("gone"), slots));
    Result<LiveStatus> stopped = api_live_stop(slots);
    ASSERT_TRUE(stopped);
    // The session is stopped first, so its path is known and recording has ended before the file
    // goes; processing then has no input to read.
    std::filesystem::remove(stopped->session_file);
    EXPECT_TRUE(error_of(api_live_process("metric", slots)).starts_with("Processing failed: "));
}

TEST_F(ApiFixture, StartThatLosesTheRaceRemovesItsFile) {
    // The other start lands while this one builds its readers.
    const SourceReaderFactory plain = slots.make_reader;
    // The nested start calls this same factory, so the flag is set before it; otherwise the starts
    // would nest without end. For the same reason the original factory is copied beforehand, as
    // make_reader is about to be replaced.
    bool raced = false;
    slots.make_reader = [&](const SourceSpec& spec) {
        if (!raced) {
            raced = true;
            EXPECT_TRUE(api_live_start(config("winner"), slots));
        }
        return plain(spec);
    };
    EXPECT_EQ(error_of(api_live_start(config("loser"), slots)),
              "A live session is already running. Stop it first.");
    // The loser passed the first check and made its folder before losing, unlike the plain
    // refusal, which leaves no folder. is_empty throws on a missing path, so this also proves the
    // folder is there.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "loser"));
    const std::optional<LiveStatus> status = api_live_status(slots);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->session_file.parent_path(), tmp / "winner");
    ASSERT_TRUE(api_live_stop(slots));
}

// A session that stopped by itself (its file could not be written) reports so, and a new start
// puts it away as the last session instead of calling it still running.
TEST_F(ApiFixture, ASessionThatStoppedByItselfMakesRoomForTheNext) {
    ASSERT_TRUE(api_live_start(config("full"), slots));
    ASSERT_TRUE(eventually([&] { return api_live_status(slots)->sources[0].lines == 2; }));
    {
        // live_mutex guards the session pointer while the test reaches into it; the block releases
        // it before the calls below use the slots.
        const std::lock_guard lock(slots.live_mutex);
        slots.live->stop->store(true); // what the consumer does when the file fails
    }
    EXPECT_FALSE(api_live_status(slots)->running);
    // No api_live_stop comes first: a set stop flag is enough for the start to be accepted.
    Result<LiveStatus> next = api_live_start(config("next"), slots);
    ASSERT_TRUE(next) << next.error().full_text();
    EXPECT_TRUE(next->running);
    EXPECT_EQ(next->session_file.parent_path(), tmp / "next");
    ASSERT_TRUE(api_live_stop(slots));
}

// The ports depend on the machine, so only their order is checked, and an empty list passes. Byte
// order puts COM10 before COM2.
TEST(ApiListSerialPorts, SortedByBytes) {
    const std::vector<std::string> ports = api_list_serial_ports();
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
}

} // namespace
} // namespace kestrune
