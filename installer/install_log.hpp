#pragma once

#include "model/error.hpp"
#include "model/file_io.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The install log: this program appends its own elevation lines and, after a failed install,
// shows the last lines the run added. It lives in a folder of the user's own, never in the
// shared temporary folder, where another user could plant a link or a file of that name.
namespace kestrune::installer {

inline constexpr std::string_view kInstallLogName = "Kestrune-install.log";
inline constexpr std::size_t kInstallLogTailLines = 15;

// What the log folder is chosen from: the environment and the effective user.
struct StateFolderEnv {
    const char* xdg_state_home = nullptr;
    const char* home = nullptr;
    bool as_root = false;
    // The home folder of the password database's root entry.
    std::optional<std::filesystem::path> root_home;
};

// The user's folder for the log: "kestrune" in $XDG_STATE_HOME when that is an absolute path,
// else in $HOME/.local/state; nothing without either. Run as root, a folder is taken only
// when every folder of it that exists belongs to root: with another user's HOME (sudo -E) it
// is root's own state folder instead, so that nothing is made in that user's home.
std::optional<std::filesystem::path> install_log_folder(const StateFolderEnv& env);
// The same for this process.
std::optional<std::filesystem::path> install_log_folder();

// Opens the log for appending and reading back, creating it (mode 0600) when missing. A
// symbolic link is never followed, nothing waits on a FIFO, and anything but a regular file of
// this user is refused.
Result<FileDescriptor> open_install_log(const std::filesystem::path& log);

// The log made ready for a run: its path and the file opened and checked, which every line of
// the run goes through.
struct PreparedLog {
    std::filesystem::path path;
    FileDescriptor file;
};

// Creates the log folder (mode 0700) when missing, refuses one that is a link or belongs to
// another user, and creates and opens the log in it.
Result<PreparedLog> prepare_install_log(const std::filesystem::path& folder);

// Size of the log now (0 when it does not exist), so the failure report can leave out the
// lines of earlier runs.
std::uintmax_t install_log_size(const std::filesystem::path& log);
std::uintmax_t install_log_size(int log_fd);

// The last 15 lines of the log after byte `from`, joined with line feeds; empty when the log
// is missing, unreadable or not valid UTF-8. Line ends are LF or CRLF; a final line feed
// starts no further line.
std::string install_log_tail(const std::filesystem::path& log, std::uintmax_t from = 0);
std::string install_log_tail(int log_fd, std::uintmax_t from = 0);

// "exit code: 3010"; codes with bit 31 set in hexadecimal ("exit code: 0xc000013a").
std::string exit_status_text(std::uint32_t code);

// The text of a failed install, with the log part built from `tail`.
std::string install_failure_text(std::uint32_t code, const std::filesystem::path& log,
                                 std::string_view tail);

// One "[yyyy-MM-ddTHH:mm:ss] [bootstrap] message" line in local time, appended to the log.
// Returns false when the line could not be written.
bool append_bootstrap_log_line(const std::filesystem::path& log, std::string_view message);
bool append_bootstrap_log_line(int log_fd, std::string_view message);

} // namespace kestrune::installer
