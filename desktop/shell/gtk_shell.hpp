#pragma once

#include "app/app_api/prerequisites.hpp"
#include "desktop/commands/dialogs.hpp"
#include "desktop/lib/app_config.hpp"
#include "desktop/lib/opener.hpp"
#include "desktop/lib/startup.hpp"
#include "model/error.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

// The desktop shell on GTK 3 and WebKitGTK 4.1: the main window, its web view showing the
// compiled-in page through the kestrune: scheme, the bridge, events, dialogs and the opener.
namespace kestrune::desktop {

// Switches for the real-engine tests, read only when KESTRUNE_TEST_MODE is "1": automation
// by WebKitWebDriver, dialogs answered from KESTRUNE_TEST_DIALOG_ANSWERS, openings recorded
// into KESTRUNE_TEST_OPENER_LOG, page console messages on standard output. In test mode no
// package is ever installed: installs are recorded into KESTRUNE_TEST_PACKAGE_LOG by a fake
// package manager that starts with nothing installed, and KESTRUNE_TEST_MISSING_COMPONENTS
// (ids separated by commas) marks prerequisites missing until such an install.
// KESTRUNE_TEST_LIVE_FREE_BYTES gives the free space a live session sees on its disk before it
// writes (what it writes is taken off), so that the stop above the floor can be shown.
struct TestMode {
    bool enabled = false;
    bool automation = false; // also needs the driver's WEBKIT_INSPECTOR_SERVER
    std::optional<std::filesystem::path> dialog_answers;
    std::optional<std::filesystem::path> opener_log;
    std::optional<std::filesystem::path> package_log;
    std::set<std::string, std::less<>> missing_components;
    std::optional<std::uint64_t> live_free_bytes;
};
TestMode read_test_mode();
// The live sessions' free space as the test mode gives it.
void apply_live_test_mode(const TestMode& test);

// The prerequisite checks of the running program: the WebKitGTK it shows its window with, the
// package manager (the fake one in test mode) and the opener for download pages.
PrerequisiteProbes program_prerequisite_probes(const TestMode& test, OpenerBackend opener);

// The system's open-file and pick-folder dialogs (GtkFileChooserNative).
FileDialogs native_file_dialogs();

// The system's launcher (GIO default applications, the file manager over D-Bus).
OpenerBackend system_opener();

// Runs the window until it closes; fails when the shell cannot start (no display).
Status run_gtk_shell(AppContext context);

// Start-up as the program does it.
StartupSeams program_startup_seams();

} // namespace kestrune::desktop
