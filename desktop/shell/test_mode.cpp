/*
 * Turns the test environment variables into one settings value and uses it to swap parts of the
 * program for controlled ones. Reading changes nothing; the later steps take the value, one
 * placing a free-space hook on the shared live slots, the other building the prerequisite probes.
 * Outside test mode the hook is left alone and the probes keep their default package handling.
 */
#include "app/app_api/live_session.hpp"
#include "desktop/shell/gtk_shell.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace kestrune::desktop {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so callers never get an empty path.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

} // namespace

TestMode read_test_mode() {
    TestMode mode;
    const char* enabled = std::getenv("KESTRUNE_TEST_MODE");
    // The value must be exactly 1; with anything else the other variables are not read and the
    // defaults stand.
    if (enabled == nullptr || std::string_view(enabled) != "1") {
        return mode;
    }
    mode.enabled = true;
    mode.automation = env_path("WEBKIT_INSPECTOR_SERVER").has_value();
    mode.dialog_answers = env_path("KESTRUNE_TEST_DIALOG_ANSWERS");
    mode.opener_log = env_path("KESTRUNE_TEST_OPENER_LOG");
    mode.package_log = env_path("KESTRUNE_TEST_PACKAGE_LOG");
    if (const char* missing = std::getenv("KESTRUNE_TEST_MISSING_COMPONENTS")) {
        std::string_view rest = missing;
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            // Empty pieces are skipped: "a,,b," yields a and b. Without a comma, substr takes the
            // whole rest.
            if (const std::string_view id = rest.substr(0, comma); !id.empty()) {
                mode.missing_components.emplace(id);
            }
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
    }
    if (const char* free_bytes = std::getenv("KESTRUNE_TEST_LIVE_FREE_BYTES")) {
        const std::string_view text = free_bytes;
        std::uint64_t value = 0;
        // Digits are read up to the first other character, so "100x" gives 100. Text without
        // leading digits, or a number too large for 64 bits, leaves the limit unset.
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc()) {
            mode.live_free_bytes = value;
        }
    }
    return mode;
}

void apply_live_test_mode(const TestMode& test) {
    if (!test.enabled || !test.live_free_bytes) {
        return;
    }
    // The lambda keeps its own copy of the total, so it may outlive `test`. Each call subtracts
    // the bytes written so far, clamped because unsigned subtraction would wrap: 100 in total and
    // 130 written gives 0.
    live_slots().limits.free_space = [total = *test.live_free_bytes](const SessionFile& file) {
        const std::uint64_t written = file.counters()->bytes.load();
        return std::optional<std::uint64_t>(total - std::min(total, written));
    };
}

PrerequisiteProbes program_prerequisite_probes(const TestMode& test, OpenerBackend opener) {
    PrerequisiteProbes probes = default_prerequisite_probes();
    probes.runtime_version = [] {
        return std::optional<std::string>(std::to_string(webkit_get_major_version()) + "." +
                                          std::to_string(webkit_get_minor_version()) + "." +
                                          std::to_string(webkit_get_micro_version()));
    };
    probes.open_url = opener.open_url;
    if (test.enabled) {
        auto packages = std::make_shared<platform::FakePackageState>();
        packages->as_root = ::geteuid() == 0;
        packages->log = test.package_log;
        packages->install_out = "(test mode: nothing was installed)";
        probes.packages = platform::fake_package_manager(std::move(packages));
        probes.marked_missing = test.missing_components;
    }
    return probes;
}

StartupSeams program_startup_seams() {
    StartupSeams seams;
    seams.build_context = [] {
        return generate_app_context(compiled_page_files(), compiled_bridge_scripts());
    };
    seams.run_shell = run_gtk_shell;
    return seams;
}

} // namespace kestrune::desktop
