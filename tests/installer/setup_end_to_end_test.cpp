// Kestrune_Setup with its real kit, run as root the way a user runs it. The package tools are
// shims: dpkg installs into a scratch root, apt-get refuses, so nothing reaches this machine.

#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::installer {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Scratch {
    fixtures::TemporaryFolder folder{"setup_e2e"};
    std::filesystem::path root = folder / "root";
    std::filesystem::path shims = folder / "shims";
    std::filesystem::path temporary = folder / "tmp";
    std::filesystem::path home = folder / "home";

    Scratch() {
        for (const char* sub :
             {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"}) {
            std::filesystem::create_directories(root / sub);
        }
        std::filesystem::create_directories(shims);
        std::filesystem::create_directories(temporary);
        std::filesystem::create_directories(home);
        EXPECT_TRUE(write_file_atomic(root / "var/lib/dpkg/status", std::string_view("")));
        shim("dpkg", fmt::format("exec /usr/bin/dpkg --root='{}' --force-depends --log=/dev/null "
                                 "\"$@\"",
                                 root.string()));
        // Package lists come from the scratch root; the prerequisite probes read this machine.
        shim("dpkg-query", fmt::format("for a; do [ \"$a\" = -L ] && exec /usr/bin/dpkg-query "
                                       "--admindir='{}/var/lib/dpkg' \"$@\"; done\n"
                                       "exec /usr/bin/dpkg-query \"$@\"",
                                       root.string()));
        shim("apt-get",
             fmt::format("echo \"$@\" >> '{}/apt-get.calls'; exit 100", folder.path().string()));
    }
    void shim(const std::string& name, const std::string& body) {
        const std::filesystem::path file = shims / name;
        EXPECT_TRUE(write_file_atomic(file, "#!/bin/sh\n" + body + "\n"));
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }
};

struct SetupRun {
    int code = -1;
    std::string out;
    std::string err;
};

SetupRun run_setup_program(const Scratch& scratch) {
    const std::filesystem::path out = scratch.folder / "out";
    const std::filesystem::path err = scratch.folder / "err";
    const std::string command =
        fmt::format("env -u XDG_STATE_HOME TMPDIR='{}' HOME='{}' XDG_DATA_HOME='{}/.local/share' "
                    "PATH='{}':\"$PATH\" "
                    "timeout -k 5 300 '{}' < /dev/null > '{}' 2> '{}'",
                    scratch.temporary.string(), scratch.home.string(), scratch.home.string(),
                    scratch.shims.string(), KESTRUNE_SETUP_PATH, out.string(), err.string());
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file_text(out).value_or(""),
            read_file_text(err).value_or("")};
}

TEST(SetupEndToEnd, RunsTheRealKitAsRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the real kit's script runs without elevation only as root";
    }
    Scratch scratch;
    const SetupRun run = run_setup_program(scratch);
    EXPECT_THAT(run.out,
                StartsWith("Kestrune \u2014 preparing install...\n\nWebKitGTK: detected ("));
    EXPECT_THAT(run.out, HasSubstr("Launching install script (Administrator)...\n\n"));
    const std::filesystem::path log =
        scratch.home / ".local" / "state" / "kestrune" / "Kestrune-install.log";
#ifdef KESTRUNE_DEB_PATH
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    // dpkg warns on standard error that the scratch root lacks the dependencies.
    EXPECT_THAT(run.err, ::testing::Not(HasSubstr("Kestrune setup failed")));
    // The script's console is its standard error, the log's lines its standard output.
    EXPECT_THAT(run.err, HasSubstr("Kestrune install finished"));
    EXPECT_THAT(read_file_text(log).value_or(""),
                HasSubstr("] [INFO] Kestrune install finished\n"));
    EXPECT_TRUE(std::filesystem::is_regular_file(scratch.root / "opt/kestrune/kestrune"));
    EXPECT_TRUE(
        std::filesystem::is_regular_file(scratch.root / "usr/share/applications/kestrune.desktop"));
    EXPECT_THAT(read_file_text(log).value_or(""), HasSubstr("[bootstrap] Elevation succeeded\n"));
#else
    // Without the desktop program the kit holds neither package nor program: the script stops,
    // and its reason is in the report.
    EXPECT_EQ(run.code, 1);
    EXPECT_THAT(run.err, StartsWith(fmt::format("Kestrune setup failed: the installer did not "
                                                "finish (exit code: 1).\nLast lines of {}:\n",
                                                log.string())));
    EXPECT_THAT(run.err, HasSubstr("Install stopped: Kit missing package and desktop program"));
    EXPECT_THAT(run.err, ::testing::EndsWith("[bootstrap] Elevated installer exit 1\n"));
    EXPECT_THAT(run.out, ::testing::EndsWith("\nPress Enter to close...\n"));
#endif
}

} // namespace
} // namespace kestrune::installer
