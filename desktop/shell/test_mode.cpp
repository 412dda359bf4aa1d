#include "desktop/shell/gtk_shell.hpp"

#include <cstdlib>
#include <string_view>

namespace kestrune::desktop {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

} // namespace

TestMode read_test_mode() {
    TestMode mode;
    const char* enabled = std::getenv("KESTRUNE_TEST_MODE");
    if (enabled == nullptr || std::string_view(enabled) != "1") {
        return mode;
    }
    mode.enabled = true;
    mode.automation = env_path("WEBKIT_INSPECTOR_SERVER").has_value();
    mode.dialog_answers = env_path("KESTRUNE_TEST_DIALOG_ANSWERS");
    mode.opener_log = env_path("KESTRUNE_TEST_OPENER_LOG");
    return mode;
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
