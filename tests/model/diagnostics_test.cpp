/*
 * Exercises the process-wide sink that diagnostic_note writes to: replacing it, capturing lines
 * for a scope, and writing from several threads at once. A DiagnosticCapture takes the lines while
 * it lives and hands them back to the previous sink when it ends.
 */
#include "model/diagnostics.hpp"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

TEST(Diagnostics, CaptureKeepsLinesAndPutsThePreviousSinkBack) {
    std::vector<std::string> host;
    const DiagnosticSink before =
        set_diagnostic_sink([&](std::string_view line) { host.emplace_back(line); });
    diagnostic_note("[engine] one");
    {
        const DiagnosticCapture capture;
        diagnostic_note("[video] two");
        // An empty note still counts as a line, hence the second newline in text().
        diagnostic_note("");
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[video] two", ""}));
        EXPECT_EQ(capture.text(), "[video] two\n\n");
        EXPECT_TRUE(capture.contains("two"));
        EXPECT_FALSE(capture.contains("one"));
    }
    diagnostic_note("[engine] three");
    // The installed sink refers to the local vector host, so it must be replaced before this test
    // returns.
    set_diagnostic_sink(before);
    EXPECT_EQ(host, (std::vector<std::string>{"[engine] one", "[engine] three"}));
}

TEST(Diagnostics, LinesFromManyThreadsArriveWhole) {
    const DiagnosticCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                diagnostic_note("[thread " + std::to_string(t) + "] line " + std::to_string(i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Read after the joins, so all 8 * 200 = 1600 lines have arrived. Their order across threads
    // is not fixed and is not checked.
    const std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1600U);
    for (int t = 0; t < 8; ++t) {
        EXPECT_TRUE(capture.contains("[thread " + std::to_string(t) + "] line 199"));
    }
}

} // namespace
} // namespace kestrune
