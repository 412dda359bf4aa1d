/*
 * Tests the setup from two sides: run_setup called inside the test process with string streams and
 * kits built in memory, and the finished setup program started as a child process. Both ways give
 * each test its own temporary folder, then examine the exit code, the two outputs, the staging
 * folders and the log left behind. The in-process runs pretend to be root and probe an empty root,
 * so their output is the same on every machine; the program runs use the real machine and are
 * skipped without root.
 */
#include "fixtures/temporary_folder.hpp"
#include "installer/kit_builder.hpp"
#include "installer/setup.hpp"
#include "model/file_io.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

// POSIX leaves the declaration of this variable to the program; run_program copies the inherited
// environment from it.
extern char** environ;

namespace kestrune::installer {
namespace {

using testing::build_kit;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// These texts are compared in full, so a change to the program's wording, blank lines included,
// has to be made here as well.
constexpr std::string_view kBanner = "Kestrune \u2014 preparing install...\n\n";
constexpr std::string_view kLaunch = "Launching install script (Administrator)...\n\n";
constexpr std::string_view kNoRuntime =
    "WebKitGTK: not detected \u2014 installer will attempt runtime install.\n";

// An install script that logs `lines` numbered lines on its standard output, as the kit's
// script does with --log-to-stdout, and ends with `code`.
std::string install_script(int lines, int code) {
    return fmt::format("for a; do [ \"$a\" = --log-to-stdout ] || continue; stream=1; done\n"
                       "[ \"$stream\" = 1 ] || exit 64\n"
                       "i=1; while [ $i -le {} ]; do echo \"script line $i\";"
                       " i=$((i + 1)); done\n"
                       "exit {}\n",
                       lines, code);
}

// Finds the folders that runs left in the temporary folder, by name prefix. The order is that of
// the directory, so tests check the count before they use an index, and the temporary folder must
// exist.
std::vector<std::filesystem::path> staging_folders(const std::filesystem::path& temporary) {
    std::vector<std::filesystem::path> folders;
    for (const auto& item : std::filesystem::directory_iterator(temporary)) {
        if (item.path().filename().string().starts_with("Kestrune-Setup-")) {
            folders.push_back(item.path());
        }
    }
    return folders;
}

struct FakeSetupRun {
    int code = -1;
    std::string out;
    std::string err;
};

// The user's log folder of a run in `temporary`.
std::filesystem::path log_folder_in(const std::filesystem::path& temporary) {
    // Must match the XDG_STATE_HOME that run_program sets, so both kinds of run are checked at the
    // same place.
    return temporary / "state" / "kestrune";
}

// One run in this process, as root (no elevation tool), probing an empty root folder.
FakeSetupRun run_with_kit(const std::filesystem::path& temporary, std::vector<std::uint8_t> kit,
                          const std::string& input = "",
                          std::optional<std::filesystem::path> log_folder = std::nullopt) {
    // Nothing in it can be detected, which is why these runs print kNoRuntime whatever the machine
    // has installed.
    fixtures::TemporaryFolder probe_root("setup_probe_root");
    // Stands in for the keyboard: "\n" answers the closing prompt, and the empty default gives end
    // of input at once.
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // The fields are set by position, so their order must follow the struct. An absent log_folder
    // means the usual place, while an empty path is passed on as it is and means that the user has
    // no folder. The streams and the probe root are locals that live until run_setup has returned.
    const SetupContext context{kit,
                               temporary,
                               log_folder.value_or(log_folder_in(temporary)),
                               probe_root.path(),
                               true,
                               "pkexec",
                               in,
                               out,
                               err};
    const int code = run_setup(context);
    return {code, out.str(), err.str()};
}

// Runs the same kit twice in one temporary folder, to show that staging is separate for each run
// while the log is shared.
TEST(Setup, ExtractsIntoAFreshPrivateFolderAndRunsTheScript) {
    fixtures::TemporaryFolder temporary("setup");
    // The backslash is deliberate: the entry must come out as a file in a lib folder, not as one
    // file with a backslash in its name.
    const std::vector<std::uint8_t> kit =
        build_kit({{.name = "lib\\kestrune_install.sh", .data = "# module\n"},
                   {.name = "install_kestrune_full.sh", .data = install_script(2, 0)}});

    const FakeSetupRun first = run_with_kit(temporary.path(), kit);
    EXPECT_EQ(first.code, 0);
    // Compares the whole output, which also shows that a successful run does not print the closing
    // prompt.
    EXPECT_EQ(first.out, fmt::format("{}{}{}", kBanner, kNoRuntime, kLaunch));
    EXPECT_EQ(first.err, "");
    const FakeSetupRun second = run_with_kit(temporary.path(), kit);
    EXPECT_EQ(second.code, 0);

    const std::vector<std::filesystem::path> folders = staging_folders(temporary.path());
    ASSERT_EQ(folders.size(), 2U) << "each run has a folder of its own";
    for (const std::filesystem::path& folder : folders) {
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits; what remains must give access to the owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700U) << folder;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "lib" / "kestrune_install.sh"));
    }
    const std::filesystem::path log = log_folder_in(temporary.path()) / "Kestrune-install.log";
    const std::string lines = read_file_text(log).value();
    // Two runs make 8 lines, 4 each: 2 from the script and 2 others. The total also shows that the
    // second run adds to the log instead of replacing it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 8) << lines;
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    // The log may be read by its owner alone, and so may the folder around it.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    ASSERT_EQ(::stat(log.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    // The log must not appear directly in the temporary folder, where other users could have
    // placed something under its name.
    EXPECT_FALSE(std::filesystem::exists(temporary / "Kestrune-install.log"));
}

TEST(Setup, WithoutAUserFolderTheLogStaysInTheStagingFolder) {
    fixtures::TemporaryFolder temporary("setup");
    // The empty path is passed explicitly; leaving the argument out would select the default
    // folder instead.
    const FakeSetupRun run = run_with_kit(
        temporary.path(),
        build_kit({{.name = "install_kestrune_full.sh", .data = install_script(1, 0)}}), "",
        std::filesystem::path());
    EXPECT_EQ(run.code, 0) << run.err;
    const std::vector<std::filesystem::path> folders = staging_folders(temporary.path());
    ASSERT_EQ(folders.size(), 1U);
    // The script's line proves that the log was in use during the run, not merely created.
    EXPECT_THAT(read_file_text(folders[0] / "Kestrune-install.log").value_or(""),
                HasSubstr("script line 1\n"));
}

// Another user's link or file where the log goes: setup uses neither, and the install script
// never runs.
TEST(Setup, RefusesALinkOrAnotherUsersFileAsItsLog) {
    // One hostile state of the log's place: plant sets it up before the run, and reason is the
    // text that the refusal must contain.
    struct Case {
        std::string label;
        std::function<void(const std::filesystem::path& log, const std::filesystem::path& victim)>
            plant;
        std::string reason; // empty: the run goes on and leaves the planted file alone
        // Set where the planting needs chown to a foreign id; such rows are passed over for an
        // ordinary user.
        bool needs_root = false;
    };
    const std::vector<Case> cases = {
        {"a link to another file",
         [](const auto& log, const auto& victim) {
             // The log's folder does not exist yet, because planting comes before the first run.
             std::filesystem::create_directories(log.parent_path());
             std::filesystem::create_symlink(victim, log);
         },
         "Kestrune-install.log: it is a symbolic link"},
        {"a link to a missing file",
         [](const auto& log, const auto& victim) {
             std::filesystem::create_directories(log.parent_path());
             // The target does not exist, so opening the link with creation allowed would make a
             // new file there. The loop below checks that none appears.
             std::filesystem::create_symlink(victim.string() + ".new", log);
         },
         "Kestrune-install.log: it is a symbolic link"},
        {"a link as the log folder",
         [](const auto& log, const auto& victim) {
             // Only the parent is created, since the log folder itself is to be the link.
             std::filesystem::create_directories(log.parent_path().parent_path());
             std::filesystem::create_directory_symlink(victim.parent_path(), log.parent_path());
         },
         "state/kestrune: it is a symbolic link"},
        // Nothing waits for a reader of a FIFO.
        {"a FIFO as the log",
         [](const auto& log, const auto&) {
             std::filesystem::create_directories(log.parent_path());
             // Opening a FIFO for writing normally blocks until someone reads it, so a setup that
             // opened it that way would hang here instead of failing.
             ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
         },
         "Kestrune-install.log: not a regular file"},
        {"another user's file",
         [](const auto& log, const auto&) {
             std::filesystem::create_directories(log.parent_path());
             ASSERT_TRUE(write_file_atomic(log, std::string_view("their line\n")));
             // The owner is changed after the content is written, as a file written later would
             // belong to this process again. The id 4242 need not exist; it just has to differ
             // from the user running the test.
             ASSERT_EQ(::chown(log.c_str(), 4242, 4242), 0);
         },
         "Kestrune-install.log: it belongs to another user", true},
        {"another user's log folder",
         [](const auto& log, const auto&) {
             std::filesystem::create_directories(log.parent_path());
             // Here the folder is foreign and the log is absent, so the refusal has to come from
             // the folder check.
             ASSERT_EQ(::chown(log.parent_path().c_str(), 4242, 4242), 0);
         },
         "cannot use the install log folder", true},
        // The shared temporary folder is no longer where the log goes.
        {"a link in the temporary folder",
         [](const auto& log, const auto& victim) {
             // Three steps up from temporary/state/kestrune/Kestrune-install.log is the temporary
             // folder itself.
             std::filesystem::create_symlink(victim, log.parent_path().parent_path().parent_path() /
                                                         "Kestrune-install.log");
         },
         ""},
    };
    // Each row gets a new folder, a victim file with known content and the planted state, in that
    // order, before setup runs.
    for (const Case& c : cases) {
        if (c.needs_root && ::geteuid() != 0) {
            continue; // only root can give a file to another user
        }
        fixtures::TemporaryFolder temporary("setup_planted");
        const std::filesystem::path log = log_folder_in(temporary.path()) / "Kestrune-install.log";
        // The victim has a folder of its own so that the folder-link row has something to point
        // at.
        const std::filesystem::path victim = temporary / "victim" / "root-only";
        std::filesystem::create_directories(victim.parent_path());
        ASSERT_TRUE(write_file_atomic(victim, std::string_view("secret\n")));
        c.plant(log, victim);
        // The kit's script would succeed, so an exit code of 1 can come only from the refusal.
        const FakeSetupRun run = run_with_kit(
            temporary.path(),
            build_kit({{.name = "install_kestrune_full.sh", .data = install_script(2, 0)}}), "\n");
        // Checked for the rows that go on as well: no run may write through a planted link.
        EXPECT_EQ(read_file_text(victim).value_or(""), "secret\n") << c.label;
        EXPECT_FALSE(std::filesystem::exists(victim.string() + ".new")) << c.label;
        if (c.reason.empty()) {
            EXPECT_EQ(run.code, 0) << c.label << run.err;
            continue;
        }
        EXPECT_EQ(run.code, 1) << c.label;
        // This shared beginning fits both the message about the log and the one about the log
        // folder; the row's reason then tells them apart.
        EXPECT_THAT(run.err, StartsWith("Kestrune setup failed: cannot use the install log"))
            << c.label;
        EXPECT_THAT(run.err, HasSubstr(c.reason)) << c.label;
        // The launch line is printed before the script is run, so its absence shows that setup
        // stopped earlier.
        EXPECT_THAT(run.out, ::testing::Not(HasSubstr("Launching"))) << c.label;
    }
}

TEST(Setup, AFailedInstallShowsTheLastLinesOfThisRunsLog) {
    fixtures::TemporaryFolder temporary("setup");
    const std::filesystem::path log = log_folder_in(temporary.path()) / "Kestrune-install.log";
    std::filesystem::create_directories(log.parent_path());
    // Puts text from another run in the log first, which must not turn up in the report.
    ASSERT_TRUE(write_file_atomic(log, std::string_view("an earlier run's line\n")));
    const std::vector<std::uint8_t> kit =
        build_kit({{.name = "install_kestrune_full.sh", .data = install_script(40, 3)}});

    const FakeSetupRun run = run_with_kit(temporary.path(), kit, "\n");
    // Setup has its own exit code for a failure; the script's 3 appears only in the message.
    EXPECT_EQ(run.code, 1);
    std::string expected =
        fmt::format("Kestrune setup failed: the installer did not finish (exit code: 3).\n"
                    "Last lines of {}:\n",
                    log.string());
    // The report shows 15 log lines. The last is the line about the installer's exit, which leaves
    // 14 for the script: 27 to 40 of its 40.
    for (int i = 27; i <= 40; ++i) {
        expected += fmt::format("script line {}\n", i);
    }
    const std::string& err = run.err;
    ASSERT_THAT(err, StartsWith(expected));
    // The line after the script's output carries a time stamp, so it is matched by its characters
    // instead of a fixed text.
    EXPECT_THAT(err, ::testing::MatchesRegex(
                         ".*script line 40\n\\[[0-9T:-]+\\] \\[bootstrap\\] Elevated installer "
                         "exit 3\n"));
    // On failure the prompt follows the launch line, and the report itself goes to the other
    // stream.
    EXPECT_THAT(run.out,
                ::testing::EndsWith(fmt::format("{}\nPress Enter to close...\n", kLaunch)));
}

TEST(Setup, ReportsAKitWithoutInstallScript) {
    fixtures::TemporaryFolder temporary("setup");
    const FakeSetupRun run =
        run_with_kit(temporary.path(), build_kit({{.name = "ui/index.html", .data = "<html>"}}));
    EXPECT_EQ(run.code, 1);
    const std::vector<std::filesystem::path> folders = staging_folders(temporary.path());
    ASSERT_EQ(folders.size(), 1U);
    // The message names the full path in the staging folder, whose name differs from run to run,
    // so it is read back from the disk.
    EXPECT_EQ(run.err, fmt::format("Kestrune setup failed: missing install script in kit: {}\n",
                                   (folders[0] / "install_kestrune_full.sh").string()));
    EXPECT_TRUE(std::filesystem::is_regular_file(folders[0] / "ui" / "index.html"))
        << "everything else is extracted first";
    // No launch line stands between the probe's line and the prompt.
    EXPECT_EQ(run.out, fmt::format("{}{}\nPress Enter to close...\n", kBanner, kNoRuntime));
    // The missing script is noticed before the log is set up, so not even its folder is left
    // behind.
    EXPECT_FALSE(std::filesystem::exists(log_folder_in(temporary.path())));
}

TEST(Setup, ReportsAnUnusableKitOrTemporaryFolder) {
    fixtures::TemporaryFolder temporary("setup");
    // The first entry deflates correctly and has just its stored checksum replaced by 7, so the
    // failure comes from comparing the checksum, not from a damaged stream. A usable script
    // follows it and must not make up for it.
    const FakeSetupRun bad_kit = run_with_kit(
        temporary.path(), build_kit({{.name = "kestrune", .data = "x", .crc = 7},
                                     {.name = "install_kestrune_full.sh", .data = "exit 0\n"}}));
    EXPECT_EQ(bad_kit.code, 1);
    EXPECT_THAT(bad_kit.err, StartsWith("Kestrune setup failed: "));
    EXPECT_THAT(bad_kit.err, HasSubstr("CRC error"));

    // A regular file used as a parent folder makes every path below it fail with ENOTDIR, which is
    // error 20 on Linux. This works for root too, whom missing permissions would not stop.
    ASSERT_TRUE(write_file_atomic(temporary / "a file", std::string_view("x")));
    const FakeSetupRun no_folder =
        run_with_kit(temporary / "a file" / "tmp", build_kit({{.name = "x", .data = "x"}}));
    EXPECT_EQ(no_folder.code, 1);
    EXPECT_THAT(no_folder.err, HasSubstr("(os error 20)"));
}

// The program itself, around the test kit of tests/installer/fixture_kit.
struct ProgramRun {
    // Stays -1 when the program cannot be started or is ended by a signal.
    int code = -1;
    std::string out;
    std::string err;
};

// Starts the program directly, without a shell, waits for it and returns what it wrote. Its output
// goes to files in the temporary folder, so no pipe can fill up while the test waits.
ProgramRun run_program(const std::string& program, const std::filesystem::path& temporary,
                       const std::vector<std::string>& extra_environment) {
    std::vector<std::string> environment = {"TMPDIR=" + temporary.string(),
                                            "XDG_STATE_HOME=" + (temporary / "state").string()};
    for (char** item = environ; *item != nullptr; ++item) {
        // The inherited values are left out because the two set above must be the only ones; with
        // a duplicate name, which one counts is up to the reader.
        if (!std::string_view(*item).starts_with("TMPDIR=") &&
            !std::string_view(*item).starts_with("XDG_STATE_HOME=")) {
            environment.emplace_back(*item);
        }
    }
    // These are added without the filter above, so they should be names that the test process does
    // not itself have set.
    environment.insert(environment.end(), extra_environment.begin(), extra_environment.end());
    std::vector<char*> envp;
    for (std::string& item : environment) {
        // The pointers lead into the strings of environment, so that vector must be complete
        // before this loop and must not grow until the program has been started.
        envp.push_back(item.data());
    }
    // The list has no length of its own; the null pointer marks its end.
    envp.push_back(nullptr);
    const std::string out_path = (temporary / "program.out").string();
    const std::string err_path = (temporary / "program.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is at its end from the start, so the closing prompt returns at once instead
    // of waiting for a key.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0644);
    // argv needs writable characters, so the name is copied from the const parameter.
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, with 0 for success, and takes the path as given
    // without searching PATH.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (spawned != 0) {
        // ASSERT macros return without a value, which this function cannot do, so the failure is
        // recorded and the empty result is returned by hand.
        ADD_FAILURE() << "cannot start " << program;
        return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file_text(out_path).value_or("");
    run.err = read_file_text(err_path).value_or("");
    return run;
}

TEST(SetupProgram, InstallsWithTheTestKitAsRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "runs the kit's script without elevation only as root";
    }
    fixtures::TemporaryFolder temporary("setup_program");
    const ProgramRun ok = run_program(KESTRUNE_SETUP_FIXTURE_PATH, temporary.path(), {});
    EXPECT_EQ(ok.code, 0) << ok.err;
    // Unlike the runs in this process, the program probes the real machine, so the package
    // database must know the runtime. The version is left open.
    EXPECT_THAT(ok.out, StartsWith(std::string(kBanner) + "WebKitGTK: detected (dpkg) version "));
    EXPECT_THAT(ok.out, ::testing::EndsWith(kLaunch));
    // The script's console is its standard error; its standard output is the log's.
    EXPECT_THAT(ok.err, StartsWith("fixture install ran in " + temporary.path().string() +
                                   "/Kestrune-Setup-"));
    EXPECT_THAT(ok.err, ::testing::EndsWith("(strict-silent: yes)\n"));
    EXPECT_THAT(
        read_file_text(log_folder_in(temporary.path()) / "Kestrune-install.log").value_or(""),
        HasSubstr("] [INFO] fixture line 3\n"));

    // Failing script, standard input at its end: the report, then the process ends at once.
    const ProgramRun failed =
        run_program(KESTRUNE_SETUP_FIXTURE_PATH, temporary.path(),
                    {"KESTRUNE_FIXTURE_EXIT=5", "KESTRUNE_FIXTURE_LOG_LINES=20"});
    // As in the runs in this process, the script's 5 becomes setup's own 1.
    EXPECT_EQ(failed.code, 1);
    // After the script's console line.
    const std::string report = failed.err.substr(failed.err.find("Kestrune setup failed"));
    EXPECT_THAT(report,
                StartsWith("Kestrune setup failed: the installer did not finish "
                           "(exit code: 5).\nLast lines of " +
                           (log_folder_in(temporary.path()) / "Kestrune-install.log").string() +
                           ":\n"));
    // Two heading lines, then the last 15 lines of the log.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2 + 15);
    EXPECT_THAT(report, HasSubstr("[INFO] fixture line 20\n"));
    EXPECT_THAT(report, ::testing::Not(HasSubstr("fixture line 3\n")));
    EXPECT_THAT(failed.out, ::testing::EndsWith("\nPress Enter to close...\n"));
    // The staging folder stays after a success as well as after a failure, one for each run.
    EXPECT_EQ(staging_folders(temporary.path()).size(), 2U);
}

TEST(SetupProgram, NeedsNoLibraryOfTheDesktopProgram) {
    // The installer runs before anything is installed: only the C and C++ runtimes and libzip.
    fixtures::TemporaryFolder temporary("setup_libraries");
    const std::filesystem::path listing = temporary / "dynamic";
    const std::string command =
        fmt::format("readelf -d '{}' > '{}'", KESTRUNE_SETUP_PATH, listing.string());
    // The listing is the basis of the checks below, so a missing readelf or an unreadable program
    // stops the test here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> needed;
    std::istringstream text(read_file_text(listing).value());
    for (std::string line; std::getline(text, line);) {
        const std::size_t open = line.find("Shared library: [");
        // The dynamic section has many other kinds of lines; those without this text are skipped.
        if (open != std::string::npos) {
            // The searched text has 17 characters. In "Shared library: [libc.so.6]" the bracket
            // closes at 26, and 26 - 0 - 17 = 9 characters give "libc.so.6".
            needed.push_back(line.substr(open + 17, line.find(']', open) - open - 17));
        }
    }
    // A subset may be smaller, so a build that links one of the runtimes statically still passes,
    // while any further library fails.
    EXPECT_THAT(needed, ::testing::IsSubsetOf({"libzip.so.4", "libstdc++.so.6", "libm.so.6",
                                               "libgcc_s.so.1", "libc.so.6"}));
    // An empty list would also be a subset, so this check makes sure that the listing was really
    // read.
    EXPECT_THAT(needed, ::testing::Contains("libzip.so.4"));
}

} // namespace
} // namespace kestrune::installer
