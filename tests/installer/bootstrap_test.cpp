/*
 * Drives the elevation loop with real child processes, so exit codes, argument passing and log
 * writes are exercised as they happen at run time. Rig lays out a kit, a log folder and a scripted
 * pkexec in a temporary folder; run_loop then feeds typed answers to run_elevated_install and
 * captures both output streams. The scripts leave their traces in files, which the tests read back
 * after the run to compare with the returned status and the log's bootstrap lines. Rig must
 * therefore outlive the run and the checks.
 */
#include "fixtures/temporary_folder.hpp"
#include "installer/bootstrap.hpp"
#include "installer/install_log.hpp"
#include "installer/test_text.hpp"
#include "model/file_io.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

namespace kestrune::installer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::lines_of;

// The messages of the log's bootstrap lines, without their time stamps.
std::vector<std::string> bootstrap_messages(const std::filesystem::path& log) {
    std::vector<std::string> messages;
    // A log that cannot be read counts as empty text, so the caller sees an empty list and its own
    // expectation fails with a readable message.
    for (const std::string& line : lines_of(read_file_text(log).value_or(""))) {
        const std::size_t at = line.find("] [bootstrap] ");
        if (at != std::string::npos) {
            // The marker is 14 characters long, so "[time] [bootstrap] Elevation succeeded" yields
            // "Elevation succeeded". Lines without the marker, such as the script's own output,
            // are left out.
            messages.push_back(line.substr(at + 14));
        }
    }
    return messages;
}

// A kit with an install script that records its arguments and working folder and ends with
// `script_exit`, and a stand-in for pkexec that refuses (126) its first `refusals` calls and
// then runs what it was given.
struct Rig {
    // Must stay the first member: the paths below are initialised from it in order of declaration,
    // and it is destroyed after them.
    fixtures::TemporaryFolder folder{"bootstrap"};
    // The spaces and the quote would split or break the path if a command were ever pasted
    // together as shell text instead of passed as separate arguments.
    std::filesystem::path kit = folder / "kit with 'quote'";
    std::filesystem::path log = folder / "tmp dir" / "Kestrune-install.log";
    std::filesystem::path calls = folder / "calls";

    Rig(int refusals, int script_exit) {
        std::filesystem::create_directories(kit);
        std::filesystem::create_directories(log.parent_path());
        // Writes the working folder on the first line and then one argument per line, so an
        // argument split at a space would show up as an extra line. The script needs no execute
        // bit because it is handed to /bin/sh as an argument.
        write(kit / "install_kestrune_full.sh",
              fmt::format("printf '%s\\n' \"$PWD\" \"$@\" > '{}'\nexit {}\n",
                          (folder / "script_args").string(), script_exit));
        // The call is recorded before it is counted, so the count includes the current one. With
        // one refusal, the first call finds 1 line, 1 is not greater than 1, and it exits 126; the
        // second finds 2 and goes on. Through exec the script's exit code becomes that of this
        // tool.
        write(folder / "pkexec", fmt::format("#!/bin/sh\n"
                                             "echo call >> '{0}'\n"
                                             "[ $(wc -l < '{0}') -gt {1} ] || exit 126\n"
                                             "exec \"$@\"\n",
                                             calls.string(), refusals));
        // Unlike the kit's script, this file is started directly through its #! line and so needs
        // the execute bit.
        std::filesystem::permissions(folder / "pkexec", std::filesystem::perms::owner_all);
    }
    // Returns void because ASSERT_TRUE leaves the function with a plain return. A constructor
    // cannot hold that macro, which is why the writes go through here; a failed one marks the test
    // as failed but does not stop the constructor.
    static void write(const std::filesystem::path& path, const std::string& text) {
        ASSERT_TRUE(write_file_atomic(path, text));
    }
    // The tool is given by its full path, so a pkexec installed on the machine is not picked up.
    ElevatedInstall install(bool as_root = false) const {
        return {kit, kit / "install_kestrune_full.sh", log, as_root, (folder / "pkexec").string()};
    }
    // No calls file means that the tool never ran, which reads as 0 calls.
    std::size_t elevation_calls() const {
        return lines_of(read_file_text(calls).value_or("")).size();
    }
    std::vector<std::string> script_args() const {
        return lines_of(read_file_text(folder / "script_args").value_or(""));
    }
};

// An error in `status` means that the loop could not do its work; a refused, cancelled or failed
// install is still a value, namely the exit code.
struct LoopRun {
    Result<int> status;
    std::string out;
    std::string err;
};

// Once `answers` is used up the loop reads end of input, so a test can never hang on a prompt.
LoopRun run_loop(const ElevatedInstall& install, const std::string& answers) {
    std::istringstream in(answers);
    std::ostringstream out;
    std::ostringstream err;
    Result<int> status = run_elevated_install(install, in, out, err);
    return {std::move(status), out.str(), err.str()};
}

constexpr std::string_view kRetryPrompt =
    "Administrator approval was not given. [R] Retry / [C] Cancel: ";

TEST(InstallCommand, IsOneArgumentVectorWithTheLogPassedOn) {
    const ElevatedInstall install{"/tmp/Kestrune-Setup-ab12 x", "/tmp/Kestrune-Setup-ab12 x/s.sh",
                                  "/tmp/o'k/Kestrune-install.log", false, "pkexec"};
    EXPECT_THAT(install_command(install),
                ElementsAre("pkexec", "/bin/sh", "/tmp/Kestrune-Setup-ab12 x/s.sh",
                            "--strict-silent", "--log", "/tmp/o'k/Kestrune-install.log",
                            "--log-to-stdout"));
    // Root needs no elevation tool: the first element goes and the rest of the vector stays the
    // same.
    ElevatedInstall as_root = install;
    as_root.as_root = true;
    EXPECT_THAT(install_command(as_root),
                ElementsAre("/bin/sh", "/tmp/Kestrune-Setup-ab12 x/s.sh", "--strict-silent",
                            "--log", "/tmp/o'k/Kestrune-install.log", "--log-to-stdout"));
}

TEST(ElevatedInstall, RetriesARefusedPromptThenRunsTheScriptOnce) {
    Rig rig(/*refusals=*/1, /*script_exit=*/0);
    // The one empty line answers the one prompt, and it counts as a retry.
    const LoopRun run = run_loop(rig.install(), "\n");
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 0);
    EXPECT_EQ(rig.elevation_calls(), 2U);
    EXPECT_THAT(bootstrap_messages(rig.log),
                ElementsAre("Elevation attempt 1 of 3",
                            fmt::format("Elevation prompt refused or failed: {} exit 126",
                                        (rig.folder / "pkexec").string()),
                            "Elevation attempt 2 of 3", "Elevation succeeded"));
    // The script ran in the kit folder with the log path handed to it, paths kept whole.
    EXPECT_THAT(rig.script_args(), ElementsAre(rig.kit.string(), "--strict-silent", "--log",
                                               rig.log.string(), "--log-to-stdout"));
    // The prompt holds no line feed, so all eight come from the other messages; one more or one
    // fewer line of output fails here.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 8);
    EXPECT_THAT(run.out, HasSubstr("Waiting for administrator approval.\n"));
    EXPECT_THAT(run.out, HasSubstr(kRetryPrompt));
    EXPECT_EQ(run.err, "");
}

TEST(ElevatedInstall, PassesOnTheScriptsCodeWithoutRetrying) {
    // Exit code 3 comes from the script after a granted elevation, so it is returned as it is and
    // a second attempt would be wrong.
    Rig rig(0, 3);
    const LoopRun run = run_loop(rig.install(), "");
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 3);
    EXPECT_EQ(rig.elevation_calls(), 1U);
    EXPECT_THAT(bootstrap_messages(rig.log),
                ElementsAre("Elevation attempt 1 of 3", "Elevated installer exit 3"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr(kRetryPrompt)));
}

TEST(ElevatedInstall, AnAnswerStartingWithCCancels) {
    // The first letter decides, in either case, so even "Continue" cancels. The tool would refuse
    // three times; had an answer been taken as a retry, the call count would be above 1.
    for (const std::string answer : {"c", "C", "cancel", "Continue"}) {
        Rig rig(3, 0);
        const LoopRun run = run_loop(rig.install(), answer + "\n");
        ASSERT_TRUE(run.status) << answer;
        EXPECT_EQ(*run.status, 1) << answer;
        EXPECT_EQ(rig.elevation_calls(), 1U) << answer;
        // One line for the attempt and one for the refusal; the cancel itself adds none.
        EXPECT_EQ(bootstrap_messages(rig.log).size(), 2U) << answer;
    }
}

TEST(ElevatedInstall, GivesUpAfterThreeRefusals) {
    // Empty lines, words starting with "r" and the end of input all lead to another attempt, so
    // the attempt limit is what ends the loop. Five refusals are more than it can use up.
    for (const std::string answers : {"\n\n", "r\nretry\n", ""}) {
        Rig rig(5, 0);
        const LoopRun run = run_loop(rig.install(), answers);
        ASSERT_TRUE(run.status);
        EXPECT_EQ(*run.status, 1);
        EXPECT_EQ(rig.elevation_calls(), 3U);
        const std::vector<std::string> messages = bootstrap_messages(rig.log);
        // Two lines per attempt, 3 * 2 = 6. This has to stop the test on failure, as index 4, the
        // third attempt's first line, is read next.
        ASSERT_EQ(messages.size(), 6U);
        EXPECT_EQ(messages[4], "Elevation attempt 3 of 3");
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) {
                                    return m.starts_with("Elevation prompt refused or failed: ");
                                }),
                  3);
        std::size_t prompts = 0;
        // Searching again from at + 1 steps past the match just counted.
        for (std::size_t at = run.out.find(kRetryPrompt); at != std::string::npos;
             at = run.out.find(kRetryPrompt, at + 1)) {
            ++prompts;
        }
        EXPECT_EQ(prompts, 2U) << "no prompt after the third attempt";
        EXPECT_EQ(run.err, "Elevation failed after 3 attempts\n");
    }
}

// Without pkexec no retry can help: the cause is said at once, and nobody is asked again.
TEST(ElevatedInstall, AMissingElevationToolEndsAtOnceWithItsCause) {
    Rig rig(0, 0);
    ElevatedInstall install = rig.install();
    // The two answers passed below would allow two more attempts, so a loop that treated a failed
    // start as a refusal would show the prompt and log more lines.
    install.elevation_tool = (rig.folder / "no-such-pkexec").string();
    const LoopRun run = run_loop(install, "\n\n");
    ASSERT_FALSE(run.status);
    const std::string cause =
        "cannot start " + install.elevation_tool + ": No such file or directory (os error 2)";
    EXPECT_EQ(run.status.error().full_text(), "cannot ask for administrator approval: " + cause);
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr(kRetryPrompt)));
    // The log line carries the cause alone, without the "cannot ask for administrator approval"
    // that the returned error puts before it.
    EXPECT_THAT(bootstrap_messages(rig.log),
                ElementsAre("Elevation attempt 1 of 3", "Elevation failed: " + cause));
}

// The elevated script writes no file: its standard output goes into the log this program opened
// and checked, even when the log's folder is swapped for a link once it was opened.
TEST(ElevatedInstall, TheScriptsLogLinesGoThroughTheCheckedLog) {
    Rig rig(0, 0);
    // Replaces Rig's script with one that prints three lines to standard output, one already
    // stamped and two not, and one to standard error, which must stay out of the log.
    Rig::write(rig.kit / "install_kestrune_full.sh",
               "echo '[2024-03-01 12:00:00] [INFO] first'\nprintf 'two\\nlines\\n'\n"
               "echo 'console' >&2\nexit 0\n");
    Result<FileDescriptor> opened = open_install_log(rig.log);
    ASSERT_TRUE(opened);
    ElevatedInstall install = rig.install();
    // Passes the bare descriptor number, so `opened` has to stay alive until the run is over.
    install.log_fd = opened->get();
    const std::filesystem::path moved = rig.folder / "checked";
    // An open descriptor follows the file through the rename, while the old path now leads to
    // `elsewhere`. Writing by path would therefore leave a file in `elsewhere`, and the check for
    // an empty folder would catch it.
    std::filesystem::rename(rig.log.parent_path(), moved);
    const std::filesystem::path elsewhere = rig.folder / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, rig.log.parent_path());

    const LoopRun run = run_loop(install, "");
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 0);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    const std::vector<std::string> lines =
        lines_of(read_file_text(moved / "Kestrune-install.log").value_or(""));
    // Two bootstrap lines around three script lines, in the order they were produced; "console"
    // would make a sixth.
    ASSERT_EQ(lines.size(), 5U);
    EXPECT_THAT(lines[0], HasSubstr("] [bootstrap] Elevation attempt 1 of 3"));
    EXPECT_EQ(lines[1], "[2024-03-01 12:00:00] [INFO] first");
    EXPECT_EQ(lines[2], "two");
    EXPECT_EQ(lines[3], "lines");
    EXPECT_THAT(lines[4], HasSubstr("] [bootstrap] Elevation succeeded"));
}

TEST(ElevatedInstall, AsRootRunsTheScriptDirectly) {
    // As root a 126 is the script's own code, not a refusal, and nobody is asked.
    Rig rig(5, 126);
    const LoopRun run = run_loop(rig.install(/*as_root=*/true), "");
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 126);
    EXPECT_EQ(rig.elevation_calls(), 0U);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(bootstrap_messages(rig.log),
                ElementsAre("Elevation attempt 1 of 3", "Elevated installer exit 126"));
}

TEST(ElevatedInstall, KeepsGoingWhenTheLogCannotBeWritten) {
    Rig rig(0, 0);
    ElevatedInstall install = rig.install();
    // Nobody creates this folder, so appending fails. That is reported on the error stream, and
    // the install still runs and returns the script's 0.
    install.log = rig.folder / "missing folder" / "Kestrune-install.log";
    const LoopRun run = run_loop(install, "");
    ASSERT_TRUE(run.status);
    EXPECT_EQ(*run.status, 0);
    EXPECT_THAT(run.err, HasSubstr("cannot write the install log"));
}

} // namespace
} // namespace kestrune::installer
