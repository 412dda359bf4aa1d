/*
 * Checks the life of a session log, from naming and opening through buffered records to flushing
 * and failure. open_session_file creates the folder and a file with its header,
 * write_session_record fills a buffer, and tick_session_file or finish_session_file sends the rest
 * out. The shared SessionCounters let the tests watch progress from outside, and after a failed
 * write the file stays failed.
 */
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "nav/nmea_live/session_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

namespace kestrune {
namespace {

// Returns a marker for an unreadable file, so a comparison fails with a visible text.
std::string file_text(const std::filesystem::path& path) {
    auto text = read_file_text(path);
    return text ? *text : std::string("<unreadable>");
}

TEST(SessionFileName, DateTimeAndNumber) {
    // 1709294400 is noon on 1 March 2024. Number 1 adds no suffix, and a time before 1970 is
    // raised to the epoch.
    EXPECT_EQ(session_file_name(1709294400, 1), "session-20240301-120000.nmealog");
    EXPECT_EQ(session_file_name(1709294400, 3), "session-20240301-120000-3.nmealog");
    EXPECT_EQ(session_file_name(-5, 1), "session-19700101-000000.nmealog");
}

TEST(OpenSessionFile, CreatesParentsHeaderAndNumbersTakenNames) {
    fixtures::TemporaryFolder tmp;
    const auto folder = tmp / "a" / "b";
    auto counters = std::make_shared<SessionCounters>();
    Result<SessionFile> first = open_session_file(folder, counters);
    ASSERT_TRUE(first) << first.error().full_text();
    // The extra byte is the newline after the header, which counts as bytes but not as a record.
    EXPECT_EQ(counters->bytes.load(), kSessionHeader.size() + 1);
    EXPECT_EQ(counters->records.load(), 0U);
    EXPECT_EQ(file_text(first->path()), std::string(kSessionHeader) + "\n");
}

TEST(OpenSessionFile, SessionsOfOneSecondAreNumbered) {
    fixtures::TemporaryFolder tmp;
    // Retried when the clock passes a second boundary between the three opens.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A fresh folder for each attempt keeps earlier names from counting as taken.
        const auto folder = tmp / std::to_string(attempt);
        std::vector<std::string> names;
        for (int i = 0; i < 3; ++i) {
            auto file = open_session_file(folder, std::make_shared<SessionCounters>());
            ASSERT_TRUE(file);
            names.push_back(file->path().filename().string());
        }
        const std::string stem = names[0].substr(0, names[0].size() - 8); // no ".nmealog"
        // If the third name shares the first one's second, the second name does too, so one check
        // is enough.
        if (names[2].starts_with(stem)) {
            EXPECT_EQ(names[1], stem + "-2.nmealog");
            EXPECT_EQ(names[2], stem + "-3.nmealog");
            return;
        }
    }
    FAIL() << "the clock kept crossing second boundaries";
}

TEST(OpenSessionFile, UncreatableFolderIsTheSystemError) {
    fixtures::TemporaryFolder tmp;
    // A plain file stands where a parent folder is needed, so creating the folder must fail.
    write_file_atomic(tmp / "plain", std::string_view("x"));
    auto opened = open_session_file(tmp / "plain" / "sub", std::make_shared<SessionCounters>());
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().full_text().empty());
}

TEST(WriteSessionRecord, RecordsReachTheFileOnFlush) {
    fixtures::TemporaryFolder tmp;
    auto counters = std::make_shared<SessionCounters>();
    Result<SessionFile> file = open_session_file(tmp.path(), counters);
    ASSERT_TRUE(file);
    write_session_record(*file, SessionLine{1709294400.1234, false, "$GPHDT,274.1,T*35", "gps"});
    // The length is given because the data starts with a zero byte. Binary data is written in
    // base64, and 00 FF 10 becomes AP8Q.
    write_session_record(*file, SessionLine{1.0, true, std::string("\x00\xFF\x10", 3), "bin"});
    EXPECT_EQ(counters->records.load(), 2U);
    // Buffered until the tick.
    EXPECT_EQ(file_text(file->path()), std::string(kSessionHeader) + "\n");
    tick_session_file(*file);
    const std::string expected = std::string(kSessionHeader) +
                                 "\n1709294400123\tgps\t$GPHDT,274.1,T*35\n1000\tbin\t!BIN AP8Q\n";
    EXPECT_EQ(file_text(file->path()), expected);
    EXPECT_EQ(counters->bytes.load(), expected.size());
    EXPECT_EQ(counters->write_errors.load(), 0U);

    // More than a buffer's worth goes out without a tick, and a line longer than the buffer
    // is written whole.
    const std::string long_line(10000, 'x');
    write_session_record(*file, SessionLine{2.0, false, long_line, "l"});
    finish_session_file(*file);
    EXPECT_TRUE(file_text(file->path()).ends_with("2000\tl\t" + long_line + "\n"));
}

// A device that is full: the first failed write ends the file, later records are only
// counted as lost, and no tick or finish writes (or counts a failure) again.
TEST(WriteSessionRecord, AnUnwritableFileStopsAndCountsLostLines) {
    // On Linux this device opens normally, but every write to it fails for lack of space.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto counters = std::make_shared<SessionCounters>();
    SessionFile file(fd, "/dev/full", counters);
    write_session_record(file, SessionLine{1.0, false, "short", "a"});
    EXPECT_FALSE(file.failed()); // still in the buffer
    // Too long to join the buffered record, so it forces a write. That fails once and loses both
    // lines, giving one write error and two lost.
    write_session_record(file, SessionLine{1.0, false, std::string(9000, 'a'), "a"});
    EXPECT_TRUE(file.failed());
    EXPECT_EQ(file.failure(), "No space left on device");
    EXPECT_EQ(counters->write_errors.load(), 1U);
    EXPECT_EQ(counters->lines_lost.load(), 2U);
    write_session_record(file, SessionLine{1.0, false, "later", "a"});
    tick_session_file(file);
    finish_session_file(file);
    // A record is counted even when it is lost.
    EXPECT_EQ(counters->records.load(), 3U);
    EXPECT_EQ(counters->lines_lost.load(), 3U);
    EXPECT_EQ(counters->write_errors.load(), 1U);
    // Only the first record ever went into the buffer.
    EXPECT_EQ(counters->bytes.load(), std::string_view("1000\ta\tshort\n").size());
}

} // namespace
} // namespace kestrune
