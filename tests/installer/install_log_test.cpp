/*
 * Checks the install log from both ends: where it lives and who may write to it, and what is shown
 * of it after a failed run. The tail tests write a log and read back its last lines, optionally
 * from a size noted before the run. The writing tests append bootstrap lines and put links, FIFOs
 * and files of other owners in the way. The folder tests work on environment values, either passed
 * in as a struct or set in the process and put back afterwards. Some checks need root and are left
 * out otherwise.
 */
#include "fixtures/temporary_folder.hpp"
#include "installer/install_log.hpp"
#include "model/file_io.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune::installer {
namespace {

// Every line ends with a line feed, the last one too, and a count of 0 gives an empty text.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        text += fmt::format("line {}\n", i);
    }
    return text;
}

struct TailCase {
    const char* label;
    std::string log;
    // Set apart from an empty `log`, since an absent file and an empty one are different inputs
    // even though both give an empty tail.
    bool missing = false; // no log file at all
    std::string expected;
};

TEST(InstallLogTail, KeepsTheLastFifteenLinesOfTheText) {
    std::string last_fifteen;
    for (int i = 26; i <= 40; ++i) {
        last_fifteen += fmt::format("{}line {}", i == 26 ? "" : "\n", i);
    }
    // A final line feed ends the last line and does not open an empty one: "\n" is one empty line
    // and gives "", while "\n\n\n" is three, joined by two line feeds. A carriage return is
    // dropped just where a line feed follows it. Text that is not valid UTF-8 gives an empty tail
    // as a whole, including its readable lines.
    const std::vector<TailCase> cases = {
        {"40 lines", numbered_lines(40), false, last_fifteen},
        {"3 lines with a final line feed", "a\nb\nc\n", false, "a\nb\nc"},
        {"no final line feed", "a\nb", false, "a\nb"},
        {"CRLF line ends", "a\r\nb\r\nc\r\n", false, "a\nb\nc"},
        {"a carriage return that ends no line stays", "a\rb\nc\r", false, "a\rb\nc\r"},
        {"empty lines inside count", "a\n\nb\n", false, "a\n\nb"},
        {"empty file", "", false, ""},
        {"one line feed only", "\n", false, ""},
        {"three line feeds only", "\n\n\n", false, "\n\n"},
        {"invalid UTF-8", "good\n\xff\xfe bad\n", false, ""},
        {"no file", "", true, ""},
    };
    fixtures::TemporaryFolder folder("install_log");
    for (const TailCase& c : cases) {
        const std::filesystem::path log = folder / "Kestrune-install.log";
        // The cases share one path, so the log of the case before has to go or the "no file" case
        // would find it.
        std::filesystem::remove(log);
        if (!c.missing) {
            ASSERT_TRUE(write_file_atomic(log, c.log));
        }
        EXPECT_EQ(install_log_tail(log), c.expected) << c.label;
    }
}

TEST(InstallLogTail, ShowsOnlyWhatWasAppendedAfterTheStart) {
    fixtures::TemporaryFolder folder("install_log");
    const std::filesystem::path log = folder / "Kestrune-install.log";
    ASSERT_TRUE(write_file_atomic(log, numbered_lines(20)));
    // The start is a position in bytes: nine lines of 7 and eleven of 8 make 151.
    const std::uintmax_t start = install_log_size(log);
    EXPECT_EQ(install_log_tail(log, start), "") << "nothing appended yet";

    ASSERT_TRUE(append_bootstrap_log_line(log, "this run"));
    EXPECT_THAT(install_log_tail(log, start), ::testing::EndsWith("[bootstrap] this run"));
    EXPECT_EQ(install_log_tail(log, start).find("line 20"), std::string::npos);

    // Replaced by a shorter log: all of it belongs to this run.
    ASSERT_TRUE(write_file_atomic(log, std::string_view("fresh\n")));
    EXPECT_EQ(install_log_tail(log, start), "fresh");
    // A missing log has size 0, so a log first created during the run is shown from its beginning.
    EXPECT_EQ(install_log_size(folder / "missing.log"), 0U);
}

TEST(InstallLog, ExitStatusTextIsDecimalUnlessBit31IsSet) {
    // 0x7fffffff is the last value written in decimal. One higher sets bit 31 and switches to
    // eight lower-case hex digits, the usual way to write such status codes.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {1, "exit code: 1"},
        {3010, "exit code: 3010"},
        {0x7fffffff, "exit code: 2147483647"},
        {0x80000000, "exit code: 0x80000000"},
        {0xc000013a, "exit code: 0xc000013a"},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(exit_status_text(code), text) << code;
    }
}

TEST(InstallLog, FailureTextNamesTheLogOrItsAbsence) {
    EXPECT_EQ(install_failure_text(1, "/tmp/Kestrune-install.log", "a\nb"),
              "the installer did not finish (exit code: 1).\n"
              "Last lines of /tmp/Kestrune-install.log:\na\nb");
    // The function is given the tail as text, so an empty tail is what selects the sentence about
    // the absent log.
    EXPECT_EQ(install_failure_text(3010, "/tmp/Kestrune-install.log", ""),
              "the installer did not finish (exit code: 3010).\n"
              "No install log was written at /tmp/Kestrune-install.log.");
}

TEST(InstallLog, BootstrapLinesCarryTheLocalSortableTime) {
    fixtures::TemporaryFolder folder("install_log");
    const std::filesystem::path log = folder / "with space" / "Kestrune-install.log";
    // Appending does not create the parent folder; the caller has to, as the next step does.
    EXPECT_FALSE(append_bootstrap_log_line(log, "no folder")) << "a missing folder is reported";
    std::filesystem::create_directories(log.parent_path());
    ASSERT_TRUE(append_bootstrap_log_line(log, "Elevation attempt 1 of 3"));
    ASSERT_TRUE(append_bootstrap_log_line(log, "Elevation succeeded"));
    const std::string text = read_file_text(log).value();
    // The whole text must match and the group repeats exactly twice, so the second append has to
    // keep the first line and add nothing else. Date and time are joined by a "T", which makes the
    // stamps sort as plain text.
    const std::regex two_lines(R"((\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\] \[bootstrap\] [^\n]+\n){2})");
    EXPECT_TRUE(std::regex_match(text, two_lines)) << text;
    EXPECT_NE(text.find("] [bootstrap] Elevation attempt 1 of 3\n"), std::string::npos);
}

TEST(InstallLog, BootstrapLinesNeverGoThroughALinkOrIntoAnotherUsersFile) {
    fixtures::TemporaryFolder folder("install_log");
    const std::filesystem::path log = folder / "Kestrune-install.log";
    const std::filesystem::path victim = folder / "root-only";
    ASSERT_TRUE(write_file_atomic(victim, std::string_view("secret\n")));
    // An append that followed the link would land in `victim`, whose content is compared
    // afterwards.
    std::filesystem::create_symlink(victim, log);
    EXPECT_FALSE(append_bootstrap_log_line(log, "through the link"));
    EXPECT_EQ(read_file_text(victim).value(), "secret\n");
    Result<FileDescriptor> opened = open_install_log(log);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full_text(),
              "cannot use the install log " + log.string() + ": it is a symbolic link");

    // Giving a file to another owner takes root, so this half is passed over for an ordinary user.
    if (::geteuid() == 0) {
        // Removes the link and not its target, so the next write creates a regular file under the
        // log's name.
        std::filesystem::remove(log);
        ASSERT_TRUE(write_file_atomic(log, std::string_view("their line\n")));
        ASSERT_EQ(::chown(log.c_str(), 4242, 4242), 0);
        EXPECT_FALSE(append_bootstrap_log_line(log, "into their file"));
        EXPECT_EQ(read_file_text(log).value(), "their line\n");
        EXPECT_EQ(open_install_log(log).error().full_text(),
                  "cannot use the install log " + log.string() + ": it belongs to another user");
    }
}

// A FIFO at the log's name is refused at once, not waited on for a reader.
TEST(InstallLog, AFifoAtTheLogsNameIsRefusedWithoutWaiting) {
    fixtures::TemporaryFolder folder("install_log");
    const std::filesystem::path log = folder / "Kestrune-install.log";
    // No process opens the other end, so a plain blocking open for writing would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    Result<FileDescriptor> opened = open_install_log(log);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full_text(),
              "cannot use the install log " + log.string() + ": not a regular file");
    EXPECT_FALSE(append_bootstrap_log_line(log, "into the fifo"));
}

// Run as root with another user's HOME (sudo -E), the log goes to root's own state folder, and
// nothing of the other user's is taken; root's own HOME is used as it is.
TEST(InstallLog, RootNeverTakesAnotherUsersStateFolder) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    fixtures::TemporaryFolder folder("install_log_root");
    const std::filesystem::path user_home = folder / "home" / "user";
    std::filesystem::create_directories(user_home / ".local" / "state");
    // A change of owner does not reach into subfolders, so every level is handed over by itself.
    for (const std::filesystem::path& path :
         {user_home, user_home / ".local", user_home / ".local" / "state"}) {
        ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    }
    const std::filesystem::path root_home = folder / "root";
    const std::string user_state = (user_home / ".local" / "state").string();
    const std::string user_text = user_home.string();
    const std::string root_text = root_home.string();
    const std::filesystem::path roots = root_home / ".local" / "state" / "kestrune";
    // An empty `folder` means that no log folder can be named; the third value in `env` says
    // whether the process counts as root.
    struct Case {
        const char* label;
        StateFolderEnv env;
        std::optional<std::filesystem::path> folder;
    };
    // As root, a folder of the other user's is replaced by the one below `root_home`. When that is
    // unknown the answer is no folder at all, never the user's. Without root the user's own HOME
    // is taken as it stands.
    const std::vector<Case> cases = {
        {"the user's HOME", {nullptr, user_text.c_str(), true, root_home}, roots},
        {"the user's XDG_STATE_HOME",
         {user_state.c_str(), user_text.c_str(), true, root_home},
         roots},
        {"a folder still to make in the user's home",
         {(user_home / "new").c_str(), root_text.c_str(), true, root_home},
         roots},
        {"root's own HOME", {nullptr, root_text.c_str(), true, root_home}, roots},
        {"no root entry", {nullptr, user_text.c_str(), true, std::nullopt}, std::nullopt},
        {"no HOME at all", {nullptr, nullptr, true, root_home}, std::nullopt},
        {"not root",
         {nullptr, user_text.c_str(), false, root_home},
         user_home / ".local" / "state" / "kestrune"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(install_log_folder(c.env), c.folder) << c.label;
    }
    // The "not root" case names exactly this folder, so its absence shows that working out the
    // path creates nothing.
    EXPECT_FALSE(std::filesystem::exists(user_home / ".local" / "state" / "kestrune"));
}

TEST(InstallLog, TheLogFolderIsTheUsersStateFolder) {
    // Copies the value into a string, because the pointer from getenv may no longer be valid once
    // the variable is set again.
    const auto value_of = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::string> state = value_of("XDG_STATE_HOME");
    const std::optional<std::string> home = value_of("HOME");
    struct Case {
        const char* state;
        const char* home;
        std::optional<std::filesystem::path> folder;
    };
    // An absolute XDG_STATE_HOME wins over HOME and a relative one is ignored. An empty HOME is
    // treated like a missing one.
    const std::vector<Case> cases = {
        {"/s", "/h", "/s/kestrune"},
        {"relative", "/h", "/h/.local/state/kestrune"},
        {nullptr, "/h", "/h/.local/state/kestrune"},
        {nullptr, "", std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    // A null value removes the variable, which is not the same as setting it to an empty text. The
    // same helper restores the saved values at the end.
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    };
    for (const Case& c : cases) {
        set("XDG_STATE_HOME", c.state);
        set("HOME", c.home);
        // An EXPECT and not an ASSERT, so that a failing case still reaches the lines below that
        // restore the environment for later tests.
        EXPECT_EQ(install_log_folder(), c.folder) << (c.home != nullptr ? c.home : "no home");
    }
    set("XDG_STATE_HOME", state ? state->c_str() : nullptr);
    set("HOME", home ? home->c_str() : nullptr);
}

} // namespace
} // namespace kestrune::installer
