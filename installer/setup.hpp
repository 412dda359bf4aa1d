#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <span>
#include <string>

// Kestrune_Setup's run: banner, runtime probe, the kit extracted into a fresh private staging
// folder, the install script run with administrator rights, and on failure one message with
// the install log's last lines.
namespace kestrune::installer {

inline constexpr std::string_view kInstallScriptName = "install_kestrune_full.sh";

struct SetupContext {
    std::span<const std::uint8_t> kit;
    std::filesystem::path temporary_folder; // holds the staging folder
    // The user's own folder for the install log (install_log_folder); empty: the run's
    // staging folder.
    std::filesystem::path log_folder;
    std::filesystem::path probe_root = "/";
    bool as_root = false;
    std::string elevation_tool = "pkexec";
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

// The temporary folder: $TMPDIR when set and not empty, else /tmp, made absolute.
std::filesystem::path temporary_folder();

// Prints "Press Enter to close..." between line feeds and reads one line; end of input or a
// read error ends the wait at once.
void wait_for_enter(std::istream& in, std::ostream& out);

// The whole run; returns the process's exit code, 0 after a finished install, 1 after any
// failure (reported, followed by wait_for_enter).
int run_setup(const SetupContext& context);

// The program's entry: runs with the process's console, environment and user, then ends the
// process with the run's exit code.
[[noreturn]] void setup_main(std::span<const std::uint8_t> kit);

} // namespace kestrune::installer
