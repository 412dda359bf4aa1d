/*
 * Checks how missing desktop components are found, installed and reported, without running a
 * package tool or opening a browser. A test sets fields on a fake machine, turns it into a set of
 * probes and passes those to the functions under test. The outcome is then read from the returned
 * text and from what the fakes recorded: the tool's command lines and the addresses opened.
 * Because the probes keep pointing at the machine, an install made through them shows up in a
 * later report, and the machine has to outlive them.
 */
#include "app/app_api/prerequisites.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune {
namespace {

using Argv = std::vector<std::string>;

// Expected whole when a single install is refused, and again inside the error of the install-all
// call, so both paths must give the same wording.
constexpr std::string_view kNoAutoInstall =
    "Automatic install is not available. Use Download page or run:\n"
    "sudo apt-get install libwebkit2gtk-4.1-0";

// A machine made of fakes: what the running program sees, a package database and tool that
// run nothing, and a browser that only remembers the addresses it was given.
struct FakeMachine {
    // Present by default, so a fresh machine reports ready; tests of a missing component call
    // lose_runtime() first.
    std::optional<std::string> runtime = "2.44.2";
    // Shared with the fake package manager: a test can still change answers or read commands
    // through this pointer after the probes are made.
    std::shared_ptr<platform::FakePackageState> packages =
        std::make_shared<platform::FakePackageState>();
    std::vector<std::string> opened;
    std::optional<std::string> browser_failure;
    std::set<std::string, std::less<>> marked_missing;

    // The two lambdas capture this, so the machine must stay in place while the probes are used.
    // Runtime and browser_failure are read at each call, but marked_missing is assigned here once,
    // so a test fills it before calling probes().
    PrerequisiteProbes probes() {
        PrerequisiteProbes probes;
        probes.runtime_version = [this] { return runtime; };
        probes.packages = platform::fake_package_manager(packages);
        probes.open_url = [this](std::string_view url) -> Status {
            // A failing browser records no address, so opened lists successful openings alone.
            if (browser_failure) {
                return fail(*browser_failure);
            }
            opened.emplace_back(url);
            return {};
        };
        probes.marked_missing = marked_missing;
        return probes;
    }
    // The runtime gone from the program's sight and from the package database.
    void lose_runtime() { runtime.reset(); }
};

TEST(Prerequisites, ReportOfAMachineWithTheRuntime) {
    FakeMachine machine;
    // Comparing the whole string also pins key order, the null-free version and the absence of
    // spaces, which a field-by-field check of parsed JSON would let slip.
    EXPECT_EQ(dependency_report_to_json(api_check_dependencies(machine.probes())),
              R"({"platform":"linux","ready":true,"gstreamer_required":false,"items":[)"
              R"({"id":"webkitgtk","name":"WebKitGTK 4.1 runtime","required":true,)"
              R"("satisfied":true,"version":"2.44.2",)"
              R"("message":"WebKitGTK runtime present (required for the desktop UI).",)"
              R"("download_url":"https://packages.debian.org/bookworm/libwebkit2gtk-4.1-0",)"
              R"("install_hint":"sudo apt-get install libwebkit2gtk-4.1-0",)"
              R"("can_auto_install":true}],)"
              R"("summary":"All required dependencies are installed."})");
}

TEST(Prerequisites, ItemStateFromTheProbes) {
    // The inputs are runtime, package, marked (the id is put in marked_missing) and answers
    // (whether the package manager responds); satisfied and version are the expected results.
    struct Case {
        const char* what;
        std::optional<std::string> runtime;
        std::optional<std::string> package;
        bool marked;
        bool answers;
        bool satisfied;
        std::optional<std::string> version;
    };
    // The rows fix the order of evidence: a runtime the program sees wins, then the installed
    // package's version. A mark discounts the runtime probe but not the package, so in the last
    // row 2.44.2 is passed over and 2.44.2-1 still satisfies the item.
    const Case cases[] = {
        {"runtime seen", "2.44.2", std::nullopt, false, true, true, "2.44.2"},
        {"runtime seen wins over the package", "2.44.2", "2.40.0-1", false, false, true, "2.44.2"},
        {"no runtime probe, package installed", std::nullopt, "2.44.2-1~deb12u1", false, true, true,
         "2.44.2-1~deb12u1"},
        {"neither", std::nullopt, std::nullopt, false, false, false, std::nullopt},
        {"marked missing", "2.44.2", std::nullopt, true, true, false, std::nullopt},
        {"marked missing, package installed", "2.44.2", "2.44.2-1", true, true, true, "2.44.2-1"},
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.runtime = c.runtime;
        if (c.package) {
            machine.packages->installed["libwebkit2gtk-4.1-0"] = *c.package;
        }
        if (c.marked) {
            machine.marked_missing.emplace("webkitgtk");
        }
        machine.packages->answers = c.answers;
        const DependencyReport report = api_check_dependencies(machine.probes());
        // Must be an ASSERT: front() on an empty list would be undefined behaviour.
        ASSERT_EQ(report.items.size(), 1U) << c.what;
        const DependencyStatus& item = report.items.front();
        EXPECT_EQ(item.satisfied, c.satisfied) << c.what;
        EXPECT_EQ(item.version, c.version) << c.what;
        // The offer to install depends on the package manager answering, not on whether the item
        // is missing; the first row is satisfied and still offers it.
        EXPECT_EQ(item.can_auto_install, c.answers) << c.what;
        // With one required item in the report, ready has to equal that item's state.
        EXPECT_EQ(report.ready, c.satisfied) << c.what;
        EXPECT_EQ(item.message, c.satisfied
                                    ? "WebKitGTK runtime present (required for the desktop UI)."
                                    : "WebKitGTK is required for the Kestrune window.")
            << c.what;
        EXPECT_EQ(report.summary, c.satisfied
                                      ? "All required dependencies are installed."
                                      : "Install required components before running Kestrune: "
                                        "WebKitGTK 4.1 runtime")
            << c.what;
    }
}

TEST(Prerequisites, InstallsOnAMachineThatHasEverything) {
    FakeMachine machine;
    const PrerequisiteProbes probes = machine.probes();
    EXPECT_EQ(*install_dependency_by_id("webkitgtk", probes),
              "WebKitGTK 4.1 runtime is already installed.");
    // Nothing was missing, so the heading line stands alone; after a real install the tool's
    // messages follow that same newline.
    EXPECT_EQ(*install_all_missing_dependencies(probes), "All required dependencies installed.\n");
    EXPECT_TRUE(machine.packages->commands.empty());
}

TEST(Prerequisites, MissingRuntimeWithoutAPackageManager) {
    FakeMachine machine;
    machine.lose_runtime();
    machine.packages->answers = false;
    const PrerequisiteProbes probes = machine.probes();
    Result<std::string> one = install_dependency_by_id("webkitgtk", probes);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().full_text(), kNoAutoInstall);
    // The install-all error wraps the single error: a heading, then the id, a colon and the same
    // text, then a closing hint after a blank line.
    Result<std::string> all = install_all_missing_dependencies(probes);
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().full_text(),
              "Some dependencies are still missing.\nwebkitgtk: " + std::string(kNoAutoInstall) +
                  "\n\nRe-check after closing installers.");
    EXPECT_TRUE(machine.packages->commands.empty());
}

TEST(Prerequisites, InstallRunsThePackageToolAndTheReportFollows) {
    // Both runs expect the same apt-get command; without root, pkexec goes in front of it to
    // obtain the rights.
    for (const bool root : {false, true}) {
        FakeMachine machine;
        machine.lose_runtime();
        machine.packages->as_root = root;
        machine.packages->install_out = "Setting up libwebkit2gtk-4.1-0 ...";
        const PrerequisiteProbes probes = machine.probes();
        EXPECT_EQ(*install_all_missing_dependencies(probes),
                  "All required dependencies installed.\n"
                  "apt-get installed WebKitGTK. Restart Kestrune if GStreamer is not detected "
                  "yet.\nSetting up libwebkit2gtk-4.1-0 ...");
        // The -y answers apt-get's confirmation question in advance, as no one is at a terminal to
        // do it.
        Argv expected = {"/usr/bin/apt-get", "install", "-y", "libwebkit2gtk-4.1-0"};
        if (!root) {
            expected.insert(expected.begin(), "pkexec");
        }
        EXPECT_EQ(machine.packages->commands, std::vector<Argv>{expected});
        // The runtime probe still returns nothing here, so readiness can come only from the
        // package database that the fake install updated.
        EXPECT_TRUE(api_check_dependencies(probes).ready);
    }
}

TEST(Prerequisites, FailedInstallsCarryTheToolsOwnWords) {
    struct Case {
        const char* what;
        int status;
        bool starts;
        std::string err;
        std::string text; // when the tool cannot start, the system's own text follows
    };
    // Expected text is the message with the exit status, then the tool's output, then its error
    // output, on separate lines. The output's invalid byte 0xFF must come back as the UTF-8
    // replacement character EF BF BD, which keeps the message valid text.
    const Case cases[] = {
        {"apt-get fails", 100, true, "E: Unable to locate package",
         "apt-get install WebKitGTK failed (exit 100). Try running Kestrune as Administrator or "
         "use Download page.\nout \xEF\xBF\xBD\nE: Unable to locate package"},
        {"pkexec prompt dismissed", 126, true, "Error executing command as another user",
         "apt-get install WebKitGTK failed (exit 126). Try running Kestrune as Administrator or "
         "use Download page.\nout \xEF\xBF\xBD\nError executing command as another user"},
        {"tool cannot start", 0, false, "",
         "Failed to run apt-get for WebKitGTK: cannot start pkexec: No such file or directory"},
    };
    // substr shortens the length when the text is shorter than the prefix, so a short message
    // compares unequal instead of throwing.
    const auto starts_with = [](const std::string& text, const std::string& start) {
        return text.substr(0, start.size()) == start;
    };
    for (const Case& c : cases) {
        FakeMachine machine;
        machine.lose_runtime();
        machine.packages->install_status = c.status;
        machine.packages->install_starts = c.starts;
        machine.packages->install_out = "out \xFF";
        machine.packages->install_err = c.err;
        const PrerequisiteProbes probes = machine.probes();
        Result<std::string> one = install_dependency_by_id("webkitgtk", probes);
        ASSERT_FALSE(one.has_value()) << c.what;
        EXPECT_TRUE(starts_with(one.error().full_text(), c.text)) << c.what;
        // A tool that ran must give exactly the expected text; one that could not start must give
        // more than it, because the system's wording, which is not pinned here, follows.
        EXPECT_EQ(c.starts, one.error().full_text() == c.text) << c.what;
        Result<std::string> all = install_all_missing_dependencies(probes);
        ASSERT_FALSE(all.has_value()) << c.what;
        EXPECT_TRUE(starts_with(all.error().full_text(),
                                "Some dependencies are still missing.\nwebkitgtk: " + c.text))
            << c.what;
        EXPECT_TRUE(all.error().full_text().ends_with("\n\nRe-check after closing installers."))
            << c.what;
        // A failed install must leave the item missing in the next report.
        EXPECT_FALSE(api_check_dependencies(probes).ready) << c.what;
    }
}

TEST(Prerequisites, UnknownIdsAreRefusedByInstallAndOpen) {
    FakeMachine machine;
    const PrerequisiteProbes probes = machine.probes();
    // Ids match exactly: a change of case or a trailing space is enough for refusal, and neither
    // call may reach the package tool or the browser.
    for (std::string_view id : {"gstreamer", "webview2", "WebKitGTK", "webkitgtk ", ""}) {
        const std::string expected = "Unknown dependency: " + std::string(id);
        EXPECT_EQ(install_dependency_by_id(id, probes).error().full_text(), expected);
        EXPECT_EQ(open_dependency_page(id, probes).error().full_text(), expected);
    }
    EXPECT_TRUE(machine.packages->commands.empty());
    EXPECT_TRUE(machine.opened.empty());
}

TEST(Prerequisites, DownloadPageOpensWhetherOrNotTheItemIsPresent) {
    const std::string page(kWebKitGtkDownloadPage);
    // A new machine in each pass keeps opened down to the one address expected.
    for (const bool present : {true, false}) {
        FakeMachine machine;
        if (!present) {
            machine.lose_runtime();
        }
        EXPECT_EQ(*open_dependency_page("webkitgtk", machine.probes()), "Opened " + page);
        EXPECT_EQ(machine.opened, std::vector<std::string>{page});
    }
    FakeMachine machine;
    machine.browser_failure = "no default browser";
    EXPECT_EQ(open_dependency_page("webkitgtk", machine.probes()).error().full_text(),
              "Failed to open browser: no default browser");
}

TEST(Prerequisites, BrowserOpensOnlyWebAddresses) {
    FakeMachine machine;
    const PrerequisiteProbes probes = machine.probes();
    // The address is judged before the browser probe is called: this fake browser would accept
    // anything, yet opened stays empty.
    for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm",
                                 "ftp://example.org/", ""}) {
        EXPECT_EQ(open_url_in_browser(url, probes).error().full_text(),
                  "Failed to open browser: not a web address: " + std::string(url));
    }
    EXPECT_TRUE(machine.opened.empty());
    // Plain http passes too, so the check is not limited to https.
    EXPECT_EQ(*open_url_in_browser("http://localhost/x", probes), "Opened http://localhost/x");
}

TEST(Prerequisites, ProgramWithoutABrowserSaysSo) {
    // The address is acceptable, so the failure comes from the default probes, which carry no
    // browser launcher in this program.
    PrerequisiteProbes probes = default_prerequisite_probes();
    EXPECT_EQ(open_url_in_browser("https://example.org/", probes).error().full_text(),
              "Failed to open browser: this program has no browser launcher");
}

} // namespace
} // namespace kestrune
