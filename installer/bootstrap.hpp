#pragma once

#include "model/error.hpp"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

// Runs the kit's install script with administrator rights: through pkexec, which asks for
// approval, or directly when this program already runs as root. A refused approval may be
// retried; three attempts in all. The elevated script writes no file of the user's: its log
// lines come on its standard output, and this program appends them to the log it opened and
// checked itself.
namespace kestrune::installer {

inline constexpr int kElevationAttempts = 3;

struct ElevatedInstall {
    std::filesystem::path kit;    // the staging folder, the script's working folder
    std::filesystem::path script; // the install script inside it
    std::filesystem::path log;    // the shared install log, named to the script
    bool as_root = false;
    std::string elevation_tool = "pkexec";
    // The log as opened and checked (prepare_install_log); -1: opened here from `log`.
    int log_fd = -1;
};

// The script's argument vector: "pkexec /bin/sh <script> --strict-silent --log <log>
// --log-to-stdout", without the elevation tool when already root. Paths go in as separate
// words, so no quoting is needed.
std::vector<std::string> install_command(const ElevatedInstall& install);

// The attempt loop. Returns the script's exit code (0: installed), or 1 when approval was
// cancelled or refused three times. Fails when the elevation tool or, as root, the script
// cannot be started: no retry would help, and the cause is said at once.
Result<int> run_elevated_install(const ElevatedInstall& install, std::istream& in,
                                 std::ostream& out, std::ostream& err);

} // namespace kestrune::installer
