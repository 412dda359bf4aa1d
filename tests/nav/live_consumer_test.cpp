#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nav/nmea_live/live_consumer.hpp"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace kestrune {
namespace {

struct PipelineFixture {
    fixtures::TemporaryFolder tmp;
    std::shared_ptr<SessionCounters> counters = std::make_shared<SessionCounters>();
    std::shared_ptr<LiveChannel> channel = std::make_shared<LiveChannel>();
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::optional<LivePipeline> pipeline;

    explicit PipelineFixture(FeedOptions options = {}, LiveLimits limits = {}) {
        Result<SessionFile> file = open_session_file(tmp.path(), counters);
        EXPECT_TRUE(file);
        pipeline.emplace(new_live_pipeline(std::move(*file), std::make_shared<SharedLiveState>(),
                                           new_feed_classifier(std::move(options)), channel,
                                           std::make_shared<std::atomic<bool>>(true), stop,
                                           std::move(limits)));
    }
    LivePipeline& p() { return *pipeline; }
    LiveState& state() { return p().state->state; }
    // The record lines of the file, header left out.
    std::vector<std::string> records() {
        p().session_file.flush();
        auto text = read_file_text(p().session_file.path());
        std::vector<std::string> lines;
        std::string_view rest = text ? std::string_view(*text) : std::string_view();
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            lines.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        if (!lines.empty()) {
            lines.erase(lines.begin());
        }
        return lines;
    }
};

const std::string kHdt = fixtures::nmea_sentence("GPHDT,274.1,T");

TEST(HandleReceivedChunk, SplitsPerSourceAndTimesLinesByTheCompletingChunk) {
    PipelineFixture f;
    handle_received_chunk(f.p(), {"a", kHdt.substr(0, 6), 1.0});
    handle_received_chunk(f.p(), {"b", "$GPDBT,1", 2.0});
    EXPECT_TRUE(f.records().empty());
    handle_received_chunk(f.p(), {"a", kHdt.substr(6) + "\r\n\r\n", 3.5});
    ASSERT_EQ(f.records(), std::vector<std::string>{"3500\ta\t" + kHdt});
    EXPECT_EQ(f.state().line_stats["a"].lines, 1U);
    EXPECT_EQ(f.state().heading_true->value, 274.1);
    EXPECT_EQ(f.counters->records.load(), 1U);

    // At the end the unfinished line of b is written with the stop time.
    finish_live_pipeline(f.p());
    const auto records = f.records();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_TRUE(records[1].ends_with("\tb\t$GPDBT,1"));
    EXPECT_NE(records[1].substr(0, 4), "2000");
}

TEST(HandleReceivedChunk, BinaryAndOverlongLines) {
    PipelineFixture f;
    handle_received_chunk(f.p(), {"s", std::string("\xFF\x00\x01\n", 4), 1.0});
    EXPECT_EQ(f.records(), std::vector<std::string>{"1000\ts\t!BIN /wAB"});
    EXPECT_EQ(f.p().classifier.binary_frames, 1U);
    EXPECT_EQ(f.state().line_stats["s"].lines, 1U);
    EXPECT_EQ(f.state().line_stats["s"].checksum_failures, 0U);

    handle_received_chunk(f.p(), {"s", std::string(4096, 'k') + "\n", 2.0});
    EXPECT_EQ(f.records().size(), 2U); // 4,096 bytes are kept
    handle_received_chunk(f.p(), {"s", std::string(4097, 'k'), 3.0});
    EXPECT_EQ(f.p().overflow_lines, 0U); // counted at its line end
    handle_received_chunk(f.p(), {"s", "\n", 3.0});
    EXPECT_EQ(f.p().overflow_lines, 1U);
    EXPECT_EQ(f.records().size(), 2U);
    EXPECT_EQ(f.state().overflow_lines, 0U); // published by the tick
    tick_live_pipeline(f.p());
    EXPECT_EQ(f.state().overflow_lines, 1U);
    EXPECT_EQ(f.state().decoder_summary["binaryFrames"], 1);
}

// Lines without '$' are held for the magnetometer rule learning. Only a column that looks like
// a total field (five digits, 20000 to 70000 nT, varying, no counter) teaches a rule, and a
// leading word of letters becomes its tag, NMEA-like or not.
TEST(HandleReceivedChunk, LinesWithoutDollarTeachARuleOnlyFromAFieldColumn) {
    struct Case {
        std::string name;
        std::function<std::string(int)> line;
        bool learns;
    };
    const std::vector<Case> cases = {
        {"malformed GGA", [](int) { return std::string("GPGGA,no dollar,123"); }, false},
        {"GGA without its dollar",
         [](int i) {
             return fmt::format("GPGGA,1200{:02}.00,4807.0380,N,01131.0000,E,1,08,0.9,545.4,M,"
                                "46.9,M,,*47",
                                i);
         },
         false},
        {"tagged field readings",
         [](int i) { return fmt::format("GPGGA,no dollar,{:.1f}", 48120.0 + (i * 7) % 13); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineFixture f;
        for (int i = 0; i < 30; ++i) {
            handle_received_chunk(f.p(), {"gps", c.line(i) + "\r\n", 10.0 + i});
        }
        tick_live_pipeline(f.p());
        EXPECT_EQ(f.p().classifier.active_rule.has_value(), c.learns);
        EXPECT_EQ(f.state().mag_nt.has_value(), c.learns);
        finish_live_pipeline(f.p());
        EXPECT_EQ(f.p().classifier.mag_lines, c.learns ? 30U : 0U);
        EXPECT_EQ(f.p().classifier.other_lines, c.learns ? 0U : 30U);
        if (c.learns) {
            EXPECT_EQ(f.p().classifier.active_rule->prefix, "GPGGA");
            EXPECT_EQ(f.p().classifier.active_rule->field, 1U);
        }
    }
}

TEST(ByteAllowance, BurstThenASteadyRate) {
    const LiveInstant t0{};
    ByteAllowance allowance;
    const auto whole_burst = static_cast<std::size_t>(kOtherLineBurstBytes);
    const auto one_second = static_cast<std::size_t>(kOtherLineBytesPerS);
    struct Step {
        double at_s;
        std::size_t bytes;
        bool taken;
    };
    for (const Step& step :
         {Step{0.0, whole_burst, true}, Step{0.0, 1, false}, Step{1.0, one_second + 1, false},
          Step{1.0, one_second, true}, Step{1.5, one_second / 2, true}, Step{1.5, 1, false},
          // A long pause fills the allowance up to the burst, no further.
          Step{3600.0, whole_burst, true}, Step{3600.0, 1, false}}) {
        const auto now = t0 + std::chrono::duration_cast<LiveInstant::duration>(
                                  std::chrono::duration<double>(step.at_s));
        EXPECT_EQ(take_allowance(allowance, step.bytes, now), step.taken)
            << step.at_s << " s, " << step.bytes << " bytes";
    }
}

// Binary junk from one source: NMEA sentences and the other source's lines are all written,
// the junk only up to its allowance, and the rest is counted for its source.
TEST(HandleReceivedChunk, OtherLinesOverTheAllowanceAreCountedNotWritten) {
    PipelineFixture f;
    const std::string junk = std::string(1000, '\xFF') + "\n";
    const int junk_lines = 2000; // 2 MB, twice the burst
    for (int i = 0; i < junk_lines; ++i) {
        handle_received_chunk(f.p(), {"noise", junk + (i % 100 == 0 ? kHdt + "\r\n" : ""), 1.0});
        if (i % 100 == 0) {
            handle_received_chunk(f.p(), {"gps", kHdt + "\r\n", 1.0});
        }
    }
    const auto records = f.records();
    const auto count = [&](std::string_view piece) {
        return std::ranges::count_if(records,
                                     [&](const std::string& r) { return r.ends_with(piece); });
    };
    EXPECT_EQ(count("\tnoise\t" + kHdt), 20);
    EXPECT_EQ(count("\tgps\t" + kHdt), 20);
    const auto written_junk = std::ranges::count_if(records, [](const std::string& r) {
        return r.find("\tnoise\t!BIN ") != std::string::npos;
    });
    const SourceLineStats& noise = f.state().line_stats["noise"];
    // Its records ("!BIN " and base64) are what the allowance counts.
    const double record = 13 + 1 + 5 + 1 + 5 + 1336 + 1;
    EXPECT_GT(written_junk, kOtherLineBurstBytes / record * 0.95);
    EXPECT_LT(written_junk, kOtherLineBurstBytes / record * 1.05);
    EXPECT_EQ(noise.other_lines_dropped, static_cast<std::uint64_t>(junk_lines - written_junk));
    EXPECT_EQ(noise.lines, static_cast<std::uint64_t>(junk_lines + 20));
    EXPECT_EQ(f.state().line_stats["gps"].other_lines_dropped, 0U);
    EXPECT_EQ(f.p().classifier.binary_frames, static_cast<std::uint64_t>(junk_lines));
}

// Sentences count against a source's ceiling like any line: past it they are decoded and
// counted, not written; another source keeps its own.
TEST(HandleReceivedChunk, LinesOverTheSourceCeilingAreCountedNotWritten) {
    LiveLimits limits;
    limits.source_bytes_per_s = 1.0; // nothing refills within the test
    // A hundred records: time, label "fast", two TABs, the sentence and a line feed.
    limits.source_burst_bytes = 100.0 * (13 + 4 + kHdt.size() + 3);
    PipelineFixture f({}, limits);
    for (int i = 0; i < 150; ++i) {
        handle_received_chunk(f.p(), {"fast", kHdt + "\r\n", 1.0});
    }
    handle_received_chunk(f.p(), {"slow", kHdt + "\r\n", 1.0});
    const auto records = f.records();
    EXPECT_EQ(
        std::ranges::count_if(
            records, [](const std::string& r) { return r.find("\tfast\t") != std::string::npos; }),
        100);
    EXPECT_EQ(records.back(), "1000\tslow\t" + kHdt);
    const SourceLineStats& fast = f.state().line_stats["fast"];
    EXPECT_EQ(fast.lines, 150U);
    EXPECT_EQ(fast.ceiling_lines_dropped, 50U);
    EXPECT_EQ(fast.other_lines_dropped, 0U);
    EXPECT_EQ(f.p().classifier.lines, 151U); // every line is still decoded
}

// Below the free-space floor the file keeps what it has, takes no more lines, and the session
// stops with the reason; the figure is in the counters for the status.
TEST(TickLivePipeline, FreeSpaceBelowTheFloorStopsTheSession) {
    LiveLimits limits;
    limits.free_space_floor = 100U << 20;
    auto free_bytes = std::make_shared<std::uint64_t>(200U << 20);
    limits.free_space = [free_bytes](const SessionFile&) {
        return std::optional<std::uint64_t>(*free_bytes);
    };
    PipelineFixture f({}, limits);
    handle_received_chunk(f.p(), {"gps", kHdt + "\r\n", 1.0});
    tick_live_pipeline(f.p());
    EXPECT_FALSE(f.stop->load());
    EXPECT_EQ(f.counters->disk_free_bytes.load(), 200U << 20);

    *free_bytes = 99U << 20;
    handle_received_chunk(f.p(), {"gps", kHdt + "\r\n", 2.0}); // checked at the next tick
    tick_live_pipeline(f.p());
    EXPECT_TRUE(f.stop->load());
    EXPECT_EQ(f.state().session_error,
              "only 99.0 MB left on the disk of the session file, below the 100 MB a session "
              "keeps free");
    handle_received_chunk(f.p(), {"gps", kHdt + "\r\n", 3.0});
    finish_live_pipeline(f.p());
    EXPECT_EQ(f.records().size(), 2U);
    EXPECT_EQ(f.counters->records.load(), 3U);
    EXPECT_EQ(f.counters->lines_lost.load(), 1U);
    EXPECT_EQ(f.counters->write_errors.load(), 0U);
    EXPECT_EQ(f.counters->disk_free_bytes.load(), 99U << 20);
}

TEST(LowDiskText, OnlyBelowTheFloor) {
    EXPECT_EQ(low_disk_text(std::nullopt, 128U << 20), std::nullopt);
    EXPECT_EQ(low_disk_text(128U << 20, 128U << 20), std::nullopt);
    EXPECT_EQ(low_disk_text((128U << 20) - 1, 128U << 20),
              "only 127.9 MB left on the disk of the session file, below the 128 MB a session "
              "keeps free");
    EXPECT_EQ(low_disk_text(0, 128U << 20),
              "only 0.0 MB left on the disk of the session file, below the 128 MB a session "
              "keeps free");
}

FeedOptions live_options() {
    FeedOptions options;
    options.times_follow_last_date = true;
    return options;
}

// A receiver that sends GGA before RMC, replayed years after it was recorded: a GGA shows no
// date until the feed has given one, then the date of the feed's last RMC, never the receive
// clock's.
TEST(HandleReceivedChunk, GgaTimesTakeTheFeedsDateNotTheReceiveClocks) {
    PipelineFixture f(live_options());
    const double now = 1.76e9; // 2025-10-09, the replay's receive time
    const auto gga = [](int s) {
        return fixtures::nmea_sentence(
                   fmt::format("GPGGA,0854{:02}.000,5222.3215,N,00454.5778,E,1,4,2.95,16.0,M,"
                               "47.0,M,,",
                               s)) +
               "\r\n";
    };
    const auto rmc = [](int s) {
        return fixtures::nmea_sentence(fmt::format(
                   "GPRMC,0854{:02}.000,A,5222.3215,N,00454.5778,E,0.58,251.34,030414,,,A", s)) +
               "\r\n";
    };
    struct Step {
        std::string line;
        std::string shown;
    };
    for (const Step& step :
         {Step{gga(11), "08:54:11.000Z"}, Step{rmc(11), "2014-04-03T08:54:11.000Z"},
          Step{gga(12), "2014-04-03T08:54:12.000Z"}, Step{rmc(12), "2014-04-03T08:54:12.000Z"},
          Step{gga(13), "2014-04-03T08:54:13.000Z"}}) {
        handle_received_chunk(f.p(), {"gps", step.line, now});
        ASSERT_TRUE(f.state().fix);
        EXPECT_EQ(f.state().fix->value.time_utc, step.shown) << step.line;
    }
    // The GGA and RMC of one second are one place on the track.
    EXPECT_EQ(f.state().track.size(), 1U);
}

// The same on the real receiver log, fed line by line as a live source would: every fix after
// the first RMC is on the log's day.
TEST(HandleReceivedChunk, RealReceiverLogReplayedLiveKeepsItsDate) {
    const char* root = std::getenv("KESTRUNE_REALDATA");
    const auto path =
        root != nullptr ? std::filesystem::path(root) / "signalk_gps.log" : std::filesystem::path();
    const auto text = root != nullptr ? read_file_text(path) : Result<std::string>(fail("none"));
    if (!text) {
        GTEST_SKIP() << "KESTRUNE_REALDATA or signalk_gps.log absent";
    }
    PipelineFixture f(live_options());
    std::size_t fixes_shown = 0;
    std::size_t on_the_day = 0;
    std::string_view rest = *text;
    double now = 1.76e9;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string line(
            rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1));
        rest.remove_prefix(line.size());
        handle_received_chunk(f.p(), {"gps", line, now += 0.25});
        if (line.find("GGA") != std::string::npos && f.state().fix) {
            ++fixes_shown;
            on_the_day += f.state().fix->value.time_utc.starts_with("2014-04-03T");
        }
    }
    EXPECT_GT(fixes_shown, 1100U);
    EXPECT_EQ(on_the_day, fixes_shown - 1); // the first GGA came before any date
}

TEST(LiveConsumerLoop, DrainsTheChannelWhenTheLastSenderGoes) {
    PipelineFixture f;
    LiveSender sender(f.channel);
    std::thread consumer([&] { live_consumer_loop(f.p()); });
    for (int i = 0; i < 50; ++i) {
        sender.try_send({"gps", kHdt + "\r\n", 10.0 + i});
    }
    sender.try_send({"gps", "$GPHDT,1", 70.0}); // unterminated
    sender.release();
    consumer.join();
    EXPECT_FALSE(f.p().consumer_running->load());
    EXPECT_EQ(f.records().size(), 51U);
    EXPECT_EQ(f.state().line_stats["gps"].lines, 51U);
    EXPECT_EQ(f.state().decoder_summary["lines"], 51);
    EXPECT_EQ(f.counters->write_errors.load(), 0U);
}

TEST(LiveChannel, FullChannelRefusesAndClosesWithItsSenders) {
    auto channel = std::make_shared<LiveChannel>(2, 10);
    ReaderContext context{"x", LiveSender(channel), std::make_shared<SourceHealth>()};
    push_live_chunk(context, "abc");
    push_live_chunk(context, "defg");
    push_live_chunk(context, "h"); // no room: two chunks queued
    EXPECT_EQ(context.health->dropped_chunks.load(), 1U);
    EXPECT_EQ(context.health->bytes.load(), 8U);
    ASSERT_TRUE(channel->try_receive());
    push_live_chunk(context, "0123456789"); // over the byte budget with "defg" queued
    EXPECT_EQ(context.health->dropped_chunks.load(), 2U);
    push_live_chunk(context, "ijklmn");
    EXPECT_EQ(context.health->dropped_chunks.load(), 2U);

    const auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    EXPECT_TRUE(std::holds_alternative<ReceivedChunk>(channel->receive_until(soon)));
    EXPECT_TRUE(std::holds_alternative<ReceivedChunk>(channel->receive_until(soon)));
    EXPECT_TRUE(std::holds_alternative<ChannelTimedOut>(channel->receive_until(soon)));
    context.sender.release();
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(channel->receive_until(soon)));
}

} // namespace
} // namespace kestrune
