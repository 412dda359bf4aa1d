/*
 * Checks how child programs are run and the Debian package handling built on top: statuses,
 * captured and streamed output, name rules, the apt-get command and the reading of dpkg answers.
 * The process tests start real shell scripts. The package tests work on fixed text, on the
 * machine's own database by queries alone, or on a fake that records its commands in a state
 * shared with the test, so no package is installed.
 */
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"
#include "platform/child_process.hpp"
#include "platform/package_manager.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>

namespace kestrune::platform {
namespace {

using Argv = std::vector<std::string>;

TEST(ChildProcess, CapturesBothStreamsAndTheStatus) {
    // A child ended by a signal reports 128 plus the signal's number, as a shell does, so SIGTERM
    // gives 143. The script that reads a line finds its input at the end at once: the variable
    // stays empty, and "[]" with its newline makes 3 bytes. A child left waiting on the caller's
    // input would hang there.
    struct Case {
        std::string script;
        int status;
        std::size_t out_bytes;
        std::size_t err_bytes;
    };
    // The last case fills both pipes many times over: reading one while the child blocks on
    // the other would never end.
    const Case cases[] = {
        {"printf out; printf err >&2; exit 3", 3, 3, 3},
        {"kill -TERM $$", 128 + 15, 0, 0},
        {"read line; echo \"[$line]\"", 0, 3, 0},
        {"head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; head -c 300000 /dev/zero", 0,
         600000, 200000},
    };
    for (const Case& c : cases) {
        Result<ProgramRun> run = run_program({"/bin/sh", "-c", c.script});
        ASSERT_TRUE(run.has_value()) << c.script;
        EXPECT_EQ(run->status, c.status) << c.script;
        EXPECT_EQ(run->out.size(), c.out_bytes) << c.script;
        EXPECT_EQ(run->err.size(), c.err_bytes) << c.script;
    }
    // The sizes above do not show which text went where; this does, with the blank kept and the
    // error stream left out.
    EXPECT_EQ(run_program({"/bin/sh", "-c", "printf 'a b'; printf x >&2"})->out, "a b");
}

// Signals this process ignores stay ours: the child gets the default action back.
TEST(ChildProcess, ChildStartsWithDefaultSignals) {
    // The word struct is needed because sigaction is also the name of a function. An ignored
    // signal stays ignored across exec, so without a reset in the child the kill below would have
    // no effect and the script would end with 0.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_term {};
    struct sigaction old_pipe {};
    ::sigaction(SIGTERM, &ignore, &old_term);
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    Result<ProgramRun> killed = run_program({"/bin/sh", "-c", "kill -TERM $$"});
    Result<ProgramRun> piped = run_program({"/bin/sh", "-c", "yes | head -c 1"});
    ::sigaction(SIGTERM, &old_term, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
    // Checked only once the old actions are back: a failed ASSERT returns at once and would leave
    // both signals ignored for the tests that follow.
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->status, 128 + 15);
    ASSERT_TRUE(piped.has_value());
    EXPECT_EQ(piped->out, "y");
    EXPECT_EQ(piped->err, "") << "yes saw a broken pipe instead of being stopped by it";
}

TEST(ChildProcess, ProgramThatCannotStartIsAnError) {
    // A program that never started is an error, not a run with a status such as the shell's 127.
    // An empty argument vector names no program and is an error too.
    Result<ProgramRun> run = run_program({"kestrune-no-such-program"});
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().message(), "cannot start kestrune-no-such-program");
    EXPECT_FALSE(run_program({}).has_value());
}

// Standard output comes as it is written; a program the child leaves behind holding the pipe
// does not keep the caller waiting once the child has ended.
TEST(ChildProcess, PipedOutputIsHandedOnAndEndsWithTheChild) {
    fixtures::TemporaryFolder folder("piped_output");
    struct Case {
        std::string script;
        int status;
        std::string out;
    };
    // The first script shows that the child starts in the given folder and that its error stream
    // is not handed on. In the second, sleep inherits standard output and holds it for 30 seconds
    // after the shell has ended, and its process id goes into the file "left". The third writes
    // more than a Linux pipe holds by default, so the output has to be drained while the child
    // runs.
    const std::vector<Case> cases = {
        {"pwd; echo line >&2; exit 4", 4, folder.path().string() + "\n"},
        {"echo before; sleep 30 2>/dev/null & echo $! > left; echo after", 0, "before\nafter\n"},
        {"head -c 300000 /dev/zero | tr '\\0' x", 0, std::string(300000, 'x')},
        {"kill -TERM $$", 128 + 15, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        const auto started = std::chrono::steady_clock::now();
        // The callback copies each chunk at once, since a string_view does not own its text.
        Result<int> status =
            run_program_piping_output({"/bin/sh", "-c", c.script}, folder.path(),
                                      [&](std::string_view chunk) { out.append(chunk); });
        ASSERT_TRUE(status.has_value()) << c.script;
        EXPECT_EQ(*status, c.status) << c.script;
        EXPECT_EQ(out, c.out) << c.script;
        // Below the 30 seconds of the sleep, so waiting for the pipe to close instead of for the
        // child fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.script;
    }
    // Ends the sleep left behind, which would otherwise outlive the test.
    if (const auto left = read_file_text(folder / "left")) {
        ::kill(std::stoi(*left), SIGTERM);
    }
    Result<int> missing =
        run_program_piping_output({"kestrune-no-such-program"}, folder.path(), [](auto) {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message(), "cannot start kestrune-no-such-program");
}

TEST(PackageManager, PackageNamesFollowDebianRules) {
    for (std::string_view good : {"libwebkit2gtk-4.1-0", "g++", "xz-utils", "0ad", "libc6.1"}) {
        EXPECT_TRUE(is_package_name(good)) << good;
    }
    // A name needs at least two characters and starts with a lower-case letter or a digit, so
    // nothing that apt-get could read as an option passes. Blanks, separators, an architecture
    // suffix, a trailing newline and letters outside ASCII are refused as well.
    for (std::string_view bad : {"", "a", "-y", "--reinstall", "+x", "Libfoo", "foo bar", "foo;rm",
                                 "a/b", "foo:amd64", "pkg\n", "é-pkg"}) {
        EXPECT_FALSE(is_package_name(bad)) << bad;
    }
}

TEST(PackageManager, InstallCommandIsAnArgumentVector) {
    const std::vector<std::string> one = {"libwebkit2gtk-4.1-0"};
    // The flag says whether the caller is root already; if not, pkexec goes in front and the rest
    // stays the same.
    EXPECT_EQ(*package_install_command(one, true),
              (Argv{"/usr/bin/apt-get", "install", "-y", "libwebkit2gtk-4.1-0"}));
    EXPECT_EQ(*package_install_command(one, false),
              (Argv{"pkexec", "/usr/bin/apt-get", "install", "-y", "libwebkit2gtk-4.1-0"}));

    const std::vector<std::string> smuggled = {"libfoo", "-o APT::Get::Whatever=1"};
    // One bad entry refuses the whole list, although libfoo alone would pass, and the error names
    // the entry. An empty list is refused too, as there is nothing to install.
    Result<Argv> refused = package_install_command(smuggled, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "not a package name: -o APT::Get::Whatever=1");
    EXPECT_FALSE(package_install_command({}, true).has_value());
}

TEST(PackageManager, InstalledVersionFromTheQueryAnswer) {
    // Each line of an answer is the package's state, a tab and the version. Only "install ok
    // installed" with a version that is not empty counts; a missing final newline does no harm.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"install ok installed\t2.44.2-1~deb12u1\n", "2.44.2-1~deb12u1"},
        {"install ok installed\t2.44.2-1", "2.44.2-1"},
        {"deinstall ok config-files\t2.40.1-1\n", std::nullopt},
        {"install ok half-configured\t2.40.1-1\n", std::nullopt},
        {"unknown ok not-installed\t\n", std::nullopt},
        {"install ok installed\t\n", std::nullopt},
        {"", std::nullopt},
        // Two architectures of a multi-arch package: the installed one answers.
        {"deinstall ok config-files\t1.0\ninstall ok installed\t2.0\n", "2.0"},
    };
    for (const auto& [answer, version] : cases) {
        EXPECT_EQ(installed_version_from_query(answer), version) << answer;
    }
}

// The real package database, read only: dpkg itself is always installed on Debian.
TEST(PackageManager, SystemPackageDatabaseAnswers) {
    // Fails only when the program cannot be started, which makes it a test for dpkg-query being
    // there at all.
    if (!run_program({"dpkg-query", "--version"})) {
        GTEST_SKIP() << "dpkg-query is not on this machine";
    }
    const PackageManager system = system_package_manager();
    const std::optional<std::string> dpkg = system.installed_version("dpkg");
    ASSERT_TRUE(dpkg.has_value());
    EXPECT_FALSE(dpkg->empty());
    // The separators of the query's answer must not end up in the version.
    EXPECT_EQ(dpkg->find_first_of("\t\n"), std::string::npos);
    EXPECT_EQ(system.installed_version("kestrune-no-such-package"), std::nullopt);
    // An option of dpkg-query given as a name yields no version.
    EXPECT_EQ(system.installed_version("-W"), std::nullopt);
}

TEST(PackageManager, FakeRecordsWhatItWouldRunAndInstallsOnSuccess) {
    fixtures::TemporaryFolder dir("kestrune_fake_packages");
    // Shared with the fake, so values changed after it is made apply to its next call.
    auto state = std::make_shared<FakePackageState>();
    state->log = dir / "packages.log";
    const PackageManager fake = fake_package_manager(state);
    const std::vector<std::string> packages = {"libwebkit2gtk-4.1-0"};

    state->install_status = 100;
    // A failed installation is still a completed run with its status, not an error, and the
    // package stays absent.
    EXPECT_EQ(fake.install(packages)->status, 100);
    EXPECT_EQ(fake.installed_version("libwebkit2gtk-4.1-0"), std::nullopt);
    state->install_status = 0;
    state->as_root = true;
    EXPECT_EQ(fake.install(packages)->status, 0);
    EXPECT_EQ(fake.installed_version("libwebkit2gtk-4.1-0"), "fake-1.0");

    EXPECT_EQ(state->commands.size(), 2U);
    // The log gains one line per command with the arguments joined by blanks. The first ran before
    // as_root was set and so carries pkexec.
    EXPECT_EQ(*read_file_text(dir / "packages.log"),
              "pkexec /usr/bin/apt-get install -y libwebkit2gtk-4.1-0\n"
              "/usr/bin/apt-get install -y libwebkit2gtk-4.1-0\n");

    const std::vector<std::string> bad = {"--purge"};
    // The name is refused before anything is recorded, so the count stays at 2.
    EXPECT_FALSE(fake.install(bad).has_value());
    EXPECT_EQ(state->commands.size(), 2U);
}

} // namespace
} // namespace kestrune::platform
