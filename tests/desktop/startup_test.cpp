/*
 * Checks how the desktop program starts, what it is configured with, and how it closes and exits.
 * A start goes through StartupSeams: the context is built on a thread with a large stack and then
 * handed to the shell, and tests replace single steps to reach one outcome. A normal end returns
 * 0. Fatal paths end the process with 101, so they run as death tests or as a spawned copy of the
 * real program. Other tests look at the generated context, the icon files, version parsing and the
 * stopping of a live session.
 */
#include "desktop/lib/app_config.hpp"
#include "desktop/lib/shutdown.hpp"
#include "desktop/lib/startup.hpp"
#include "fixtures/temporary_folder.hpp"
#include "model/file_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace kestrune::desktop {
namespace {

// Seams for a start that succeeds, with the real compiled pages and a shell that only notes what
// it received. The shell keeps a reference to shell_ran, which must outlive the returned seams.
// Tests that need a failure overwrite one member and keep the others.
StartupSeams working_seams(bool& shell_ran) {
    StartupSeams seams;
    seams.build_context = [] {
        return generate_app_context(compiled_page_files(), compiled_bridge_scripts());
    };
    seams.run_shell = [&shell_ran](AppContext context) -> Status {
        // True only if the context arrived filled, so the flag shows more than that the shell was
        // called.
        shell_ran = !context.pages.empty() && context.permissions != nullptr;
        return {};
    };
    return seams;
}

TEST(Startup, NormalEndExitsWithZero) {
    bool shell_ran = false;
    EXPECT_EQ(run_desktop_app(working_seams(shell_ran)), 0);
    EXPECT_TRUE(shell_ran);
}

// The lambda measures the thread it runs on and writes into locals of this test. That relies on
// run_on_stack returning only after the function has finished.
TEST(Startup, ContextIsBuiltOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const pthread_t main = pthread_self();
    ASSERT_EQ(run_on_stack(kContextThreadStack,
                           [&] {
                               pthread_attr_t attr;
                               // Asks for the attributes of the running thread, so the size is the
                               // one in effect and not merely the one requested. The attribute
                               // object has to be destroyed afterwards.
                               pthread_getattr_np(pthread_self(), &attr);
                               pthread_attr_getstacksize(&attr, &stack);
                               pthread_attr_destroy(&attr);
                               other_thread = pthread_equal(main, pthread_self()) == 0;
                           }),
              0);
    EXPECT_TRUE(other_thread);
    // 8388608 is 8 * 1024 * 1024. The check is "at least" because the system may round a stack
    // size up.
    EXPECT_GE(stack, std::size_t{8388608});
}

using StartupDeathTest = ::testing::Test;

TEST_F(StartupDeathTest, FatalPathsPrintTheirTextAndExit101) {
    // The threadsafe style starts the test program anew for each death test instead of only
    // forking, which matters once threads are involved. The exit happens in the child, so
    // shell_ran in this process keeps its value.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bool shell_ran = false;
    StartupSeams no_thread = working_seams(shell_ran);
    // Acts as a thread that could not be created: the function it receives is not called and an
    // error number comes back. EAGAIN is where "Resource temporarily unavailable" in the expected
    // text comes from.
    no_thread.run_on_thread = [](std::size_t, std::function<void()>) { return EAGAIN; };
    EXPECT_EXIT(run_desktop_app(no_thread), ::testing::ExitedWithCode(101),
                "unable to create thread with 8MiB stack: Resource temporarily unavailable");

    StartupSeams bad_context = working_seams(shell_ran);
    bad_context.build_context = []() -> Result<AppContext> {
        return fail(std::string("out of memory"));
    };
    EXPECT_EXIT(run_desktop_app(bad_context), ::testing::ExitedWithCode(101),
                "application context failed during creation: out of memory");

    StartupSeams throwing_context = working_seams(shell_ran);
    // An exception has to end like a returned error, with the same prefix and then the text of
    // what().
    throwing_context.build_context = []() -> Result<AppContext> { throw std::bad_alloc(); };
    EXPECT_EXIT(run_desktop_app(throwing_context), ::testing::ExitedWithCode(101),
                "application context failed during creation: std::bad_alloc");

    StartupSeams no_shell = working_seams(shell_ran);
    no_shell.run_shell = [](AppContext) -> Status {
        return fail(std::string("cannot create the web view"));
    };
    EXPECT_EXIT(run_desktop_app(no_shell), ::testing::ExitedWithCode(101),
                "error while running Kestrune desktop: cannot create the web view");
}

TEST(AppConfig, ConfigurationAndContext) {
    auto context = generate_app_context(compiled_page_files(), compiled_bridge_scripts());
    ASSERT_TRUE(context);
    const AppConfig& config = context->config;
    EXPECT_EQ(config.package.product_name, "Kestrune");
    EXPECT_EQ(config.package.identifier, "com.orlendo.kestrune");
    EXPECT_EQ(config.package.parsed_version, (SemanticVersion{0, 9, 3}));
    ASSERT_EQ(config.windows.size(), 1U);
    const WindowConfig& main = config.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Kestrune");
    EXPECT_EQ(main.content, "index.html");
    EXPECT_EQ(std::tie(main.width, main.height, main.min_width, main.min_height),
              std::make_tuple(1400, 880, 980, 640));
    EXPECT_TRUE(main.file_drop && main.resizable && !main.zoom_hotkeys && !main.private_profile);
    // Scripts, styles and pictures only from the program's own scheme (pictures also data:).
    const std::string& csp = config.security.content_security_policy;
    for (std::string_view part : {"default-src 'none'", "script-src kestrune://localhost;",
                                  "style-src kestrune://localhost;",
                                  "img-src kestrune://localhost data:;", "frame-src 'none'"}) {
        EXPECT_NE(csp.find(part), std::string::npos) << part;
    }
    // Rules out all the 'unsafe-...' sources at once, such as 'unsafe-inline' and 'unsafe-eval'.
    EXPECT_EQ(csp.find("unsafe"), std::string::npos);
    ASSERT_EQ(context->page_scripts.size(), 1U);
    // Compared by address: the context refers to the shared permissions and not to a copy.
    EXPECT_EQ(context->permissions, &page_permissions());

    // The window icon: an opaque emblem with fully transparent corners.
    const auto alpha = [&](int x, int y) {
        // Pixels are stored row by row, four bytes each with alpha last. In this 32 pixel wide
        // icon (16, 6) is at (6 * 32 + 16) * 4 + 3 = 835, and the whole picture takes 32 * 32 * 4
        // = 4096 bytes.
        return context->icon.rgba[static_cast<std::size_t>((y * WindowIcon::kSize + x) * 4 + 3)];
    };
    EXPECT_EQ(context->icon.rgba.size(), 4096U);
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 6), 255);

    // A table without the window's document cannot start the program.
    EXPECT_FALSE(generate_app_context({}, compiled_bridge_scripts()));
}

// Reads four bytes, most significant first, as PNG and ICNS store their numbers: 0, 0, 1, 0 gives
// 256. The bytes are widened before the shift because a shift by 24 in int could reach the sign
// bit. The caller must make sure that at + 3 is still inside the vector.
std::uint32_t big_endian_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

TEST(AppConfig, TheNamedIconsAreMadeAtTheirSizes) {
#ifndef KESTRUNE_ICONS_DRAWN
    GTEST_SKIP() << "rsvg-convert was not found at configure time (run scripts/setup)";
#else
    // The configured names already begin with "icons/", so they are resolved from the parent of
    // the icon folder.
    const std::filesystem::path folder = std::filesystem::path(KESTRUNE_ICON_DIR).parent_path();
    const std::map<std::string, std::uint32_t> png_sides = {
        {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
    const std::vector<std::string>& icons = app_config().bundle.icons;
    ASSERT_EQ(icons.size(), 5U);
    for (const std::string& name : icons) {
        const auto bytes = read_file_bytes(folder / name);
        ASSERT_TRUE(bytes) << name;
        // The checks below read no further than offset 23, the last byte of a PNG's height, so 24
        // bytes are enough for each format.
        ASSERT_GE(bytes->size(), 24U) << name;
        if (const auto side = png_sides.find(name); side != png_sides.end()) {
            // A PNG starts with an 8 byte signature and the 4 byte length of its first chunk. The
            // chunk type is therefore at 12, the width at 16 and the height at 20.
            EXPECT_EQ(std::string(bytes->begin() + 12, bytes->begin() + 16), "IHDR") << name;
            EXPECT_EQ(big_endian_at(*bytes, 16), side->second) << name;
            EXPECT_EQ(big_endian_at(*bytes, 20), side->second) << name;
        } else if (name.ends_with(".ico")) {
            // Icon header, three pictures; the first of 32 pixels.
            EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin(), bytes->begin() + 7),
                      (std::vector<std::uint8_t>{0, 0, 1, 0, 3, 0, 32}));
        } else {
            ASSERT_TRUE(name.ends_with(".icns")) << name;
            EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "icns");
            // The ICNS header gives the length of the whole file after its magic, so a truncated
            // file fails here. The type of the first picture follows at offset 8.
            EXPECT_EQ(big_endian_at(*bytes, 4), bytes->size());
            EXPECT_EQ(std::string(bytes->begin() + 8, bytes->begin() + 12), "icp5");
        }
    }
#endif
}

// Accepts exactly three plain decimal numbers. "0.09.3" fails for its leading zero, "0.9.3 " for
// the trailing space, and 99999999999 is beyond what 32 bits can hold.
TEST(AppConfig, SemanticVersionText) {
    EXPECT_EQ(parse_semantic_version("0.9.3").value(), (SemanticVersion{0, 9, 3}));
    EXPECT_EQ(parse_semantic_version("10.20.300").value(), (SemanticVersion{10, 20, 300}));
    for (std::string_view bad : {"", "0.9", "0.9.3.1", "0.09.3", "+0.9.3", "0.9.-3", "a.b.c",
                                 "0..3", "0.9.3 ", "99999999999.0.0"}) {
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
    }
}

// Goes through three states: no status at all, a status that is no longer running, and a running
// session. Only the last one may reach live_stop, and the return value tells whether it did.
TEST(Shutdown, ClosingStopsOnlyARunningLiveSession) {
    int stops = 0;
    CommandOperations ops;
    ops.live_stop = [&]() -> Result<LiveStatus> {
        ++stops;
        return LiveStatus{};
    };
    std::optional<LiveStatus> status;
    // Reads the local variable anew on each call, so the assignments below change what the
    // function under test sees.
    ops.live_status = [&] { return status; };
    EXPECT_FALSE(stop_live_session_for_close(ops));
    status = LiveStatus{};
    status->running = false; // the last session's final status
    EXPECT_FALSE(stop_live_session_for_close(ops));
    EXPECT_EQ(stops, 0);
    status->running = true;
    EXPECT_TRUE(stop_live_session_for_close(ops));
    EXPECT_EQ(stops, 1);
}

struct ProgramRun {
    // Stays -1 if the program could not be spawned or was ended by a signal. No exit code can
    // equal it, since those run from 0 to 255.
    int status = -1;
    std::string err;
};

// Starts the real program with `args` and without a display, so the shell cannot start.
ProgramRun run_program_without_display(std::vector<std::string> args) {
    fixtures::TemporaryFolder folder;
    std::vector<std::string> words = {KESTRUNE_PROGRAM_PATH};
    words.insert(words.end(), args.begin(), args.end());
    // These are only pointers into the strings of words. The vector must be complete before they
    // are taken, as growing it could move the strings. The same holds for env_text and envp.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // The equals sign belongs to the comparison, so that only these two variables are dropped
        // and not others whose names merely begin the same way.
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY=")) {
            env_text.emplace_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const std::string err_path = (folder / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard error to a file. The parent can then wait for the exit first and
    // read afterwards, with no pipe that could fill up and block the child.
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    ProgramRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            run.status = WEXITSTATUS(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    run.err = read_file_text(err_path).value_or("");
    return run;
}

TEST(DesktopProgram, WithoutADisplayEndsWith101AndArgumentsChangeNothing) {
    const ProgramRun plain = run_program_without_display({});
    EXPECT_EQ(plain.status, 101);
    EXPECT_NE(plain.err.find("error while running Kestrune desktop: "), std::string::npos)
        << plain.err;
    const ProgramRun with_args = run_program_without_display({"--display=:0", "survey.rsd", "-v"});
    EXPECT_EQ(with_args.status, 101);
    // The same error text with and without arguments shows that "--display=:0" was neither used
    // nor complained about.
    EXPECT_EQ(with_args.err, plain.err);
}

} // namespace
} // namespace kestrune::desktop
