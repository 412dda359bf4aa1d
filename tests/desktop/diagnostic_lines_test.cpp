/*
 * Checks how diagnostic lines noted on any thread reach the page as JSON events.
 * DiagnosticForwarder gathers lines and queues a delivery through the schedule it is given,
 * MainLoopQueue runs that delivery when asked, and LineEmitter records the resulting event. Tests
 * therefore add lines, call run, and only then look at the events. The last test goes through
 * WindowDiagnosticSink and diagnostic_note instead, with several threads at once.
 */
#include "desktop/lib/diagnostic_lines.hpp"

#include <atomic>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::desktop {
namespace {

struct LineEmitter final : EventEmitter {
    std::mutex mutex;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    // Parsing on arrival makes a payload that is not valid JSON throw as soon as it is emitted.
    Status emit(std::string_view event, std::string payload_json) override {
        const std::scoped_lock lock(mutex);
        events.emplace_back(std::string(event), nlohmann::json::parse(payload_json));
        return {};
    }
};

// The shell's main loop in small: work is queued from any thread and run when asked.
struct MainLoopQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    // The returned function points back to this queue, so the queue must outlive the forwarder
    // that holds it.
    DiagnosticForwarder::Schedule schedule() {
        return [this](std::function<void()> work) {
            const std::scoped_lock lock(mutex);
            queue.push_back(std::move(work));
        };
    }
    std::size_t run() {
        std::deque<std::function<void()>> now;
        {
            const std::scoped_lock lock(mutex);
            // Takes the whole queue under the lock and runs it after the release. Work can then
            // queue more work without locking the same mutex twice, and what it adds waits for the
            // next run.
            now.swap(queue);
        }
        for (auto& work : now) {
            work();
        }
        return now.size();
    }
};

TEST(DiagnosticLines, PayloadListsTheLinesAndWhatWasLeftOut) {
    const std::vector<std::string> lines = {"[track] heading from the GPS track", "say \"hi\""};
    // The text is compared exactly, so lines must come before dropped; sorted keys would put
    // dropped first.
    EXPECT_EQ(diagnostic_lines_payload(lines, 0),
              R"({"lines":["[track] heading from the GPS track","say \"hi\""],"dropped":0})");
    EXPECT_EQ(diagnostic_lines_payload({}, 7), R"({"lines":[],"dropped":7})");
}

TEST(DiagnosticLines, LinesGoToThePageInBatchesOneDeliveryEach) {
    LineEmitter emitter;
    MainLoopQueue main;
    DiagnosticForwarder forwarder(emitter, main.schedule());
    forwarder.add("[discovery] one");
    forwarder.add("[discovery] two");
    forwarder.add("[video] three");
    EXPECT_TRUE(emitter.events.empty()) << "nothing reaches the page from the noting thread";
    EXPECT_EQ(main.run(), 1U) << "one delivery for the batch";
    ASSERT_EQ(emitter.events.size(), 1U);
    EXPECT_EQ(emitter.events[0].first, kDiagnosticLinesEvent);
    EXPECT_EQ(emitter.events[0].second["lines"],
              nlohmann::json::parse(R"(["[discovery] one","[discovery] two","[video] three"])"));

    forwarder.add("[layout] later");
    EXPECT_EQ(main.run(), 1U) << "a line after a delivery starts a new batch";
    ASSERT_EQ(emitter.events.size(), 2U);
    EXPECT_EQ(emitter.events[1].second["lines"], nlohmann::json::array({"[layout] later"}));
    EXPECT_EQ(main.run(), 0U);
}

TEST(DiagnosticLines, AFloodIsCutAndCounted) {
    LineEmitter emitter;
    MainLoopQueue main;
    DiagnosticForwarder forwarder(emitter, main.schedule());
    // Nothing is delivered inside the loop, so all lines compete for one batch. The earliest lines
    // are kept and the last five are only counted.
    for (std::size_t i = 0; i < kMaxPendingDiagnosticLines + 5; ++i) {
        forwarder.add("[parser] record " + std::to_string(i));
    }
    main.run();
    ASSERT_EQ(emitter.events.size(), 1U);
    const nlohmann::json& payload = emitter.events[0].second;
    EXPECT_EQ(payload["lines"].size(), kMaxPendingDiagnosticLines);
    EXPECT_EQ(payload["lines"].back(),
              "[parser] record " + std::to_string(kMaxPendingDiagnosticLines - 1));
    EXPECT_EQ(payload["dropped"], 5);
}

// Worker threads note while the main loop delivers: every line arrives once, whole.
TEST(DiagnosticLines, LinesFromWorkerThreadsArriveOnceEach) {
    LineEmitter emitter;
    MainLoopQueue main;
    {
        const WindowDiagnosticSink sink(DiagnosticForwarder(emitter, main.schedule()));
        testing::internal::CaptureStderr();
        std::atomic<bool> done{false};
        std::thread loop([&] {
            while (!done) {
                main.run();
            }
        });
        std::vector<std::thread> workers;
        for (int t = 0; t < 6; ++t) {
            workers.emplace_back([t] {
                for (int i = 0; i < 300; ++i) {
                    diagnostic_note("[worker " + std::to_string(t) + "] " + std::to_string(i));
                }
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        // Set only after the workers have been joined. A delivery may still have been queued after
        // the loop's last pass, so run is called once more on this thread.
        done = true;
        loop.join();
        main.run();
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_NE(console.find("[worker 5] 299\n"), std::string::npos) << "the console's copy";
    }
    std::multiset<std::string> seen;
    for (const auto& [event, payload] : emitter.events) {
        for (const auto& line : payload.at("lines")) {
            seen.insert(line.get<std::string>());
        }
    }
    // Six workers with 300 different lines each make 1800. A lost line, or one cut by the limit,
    // would make the multiset too small, and the set shows that no repeated line makes up for a
    // missing one.
    EXPECT_EQ(seen.size(), 1800U);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1800U);

    // Once the window's sink is gone, the earlier one has the lines again.
    const DiagnosticCapture after;
    diagnostic_note("[engine] after the window");
    main.run();
    EXPECT_TRUE(after.contains("after the window"));
    EXPECT_EQ(seen.count("[engine] after the window"), 0U);
}

} // namespace
} // namespace kestrune::desktop
