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

// The user's folder for the log: "kestrune" in $XDG_STATE_HOME when that is an absolute path,
// else in $HOME/.local/state; nothing without either.
std::optional<std::filesystem::path> install_log_folder();

// Opens the log for appending, creating it (mode 0600) when missing. A symbolic link is never
// followed, and anything but a regular file of this user is refused.
Result<FileDescriptor> open_install_log(const std::filesystem::path& log);

// Creates the log folder (mode 0700) when missing, refuses one that is a link or belongs to
// another user, creates the log in it and returns the log's path.
Result<std::filesystem::path> prepare_install_log(const std::filesystem::path& folder);

// Size of the log now (0 when it does not exist), so the failure report can leave out the
// lines of earlier runs.
std::uintmax_t install_log_size(const std::filesystem::path& log);

// The last 15 lines of the log after byte `from`, joined with line feeds; empty when the log
// is missing, unreadable or not valid UTF-8. Line ends are LF or CRLF; a final line feed
// starts no further line.
std::string install_log_tail(const std::filesystem::path& log, std::uintmax_t from = 0);

// "exit code: 3010"; codes with bit 31 set in hexadecimal ("exit code: 0xc000013a").
std::string exit_status_text(std::uint32_t code);

// The text of a failed install, with the log part built from `tail`.
std::string install_failure_text(std::uint32_t code, const std::filesystem::path& log,
                                 std::string_view tail);

// One "[yyyy-MM-ddTHH:mm:ss] [bootstrap] message" line in local time, appended to the log.
// Returns false when the line could not be written.
bool append_bootstrap_log_line(const std::filesystem::path& log, std::string_view message);

} // namespace kestrune::installer
