#pragma once

#include "desktop/lib/permissions.hpp"
#include "model/error.hpp"

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The opener hands web addresses, files and folders to the system's default applications and
// shows files in the file manager. It never starts a program itself: a program file or a
// desktop launcher is refused like a path outside its scope.
namespace kestrune::desktop {

// What actually opens things: the system's launcher in the program, a recording in tests.
struct OpenerBackend {
    std::function<Status(std::string_view url)> open_url;
    std::function<Status(const std::filesystem::path& path)> open_path;
    std::function<Status(std::span<const std::filesystem::path> paths)> reveal;
};

std::string url_refusal_text(std::string_view url);
std::string path_refusal_text(std::string_view path);

// An executable (ELF or Windows program, a script with "#!"), an AppImage or a .desktop
// launcher: what default-application launching could turn into running a program.
bool is_program_or_launcher(const std::filesystem::path& path);

Status open_url_in_scope(const OpenerBackend& backend, const AllowedCall& call,
                         std::string_view url);
Status open_path_in_scope(const OpenerBackend& backend, const AllowedCall& call,
                          std::string_view path);
Status reveal_items(const OpenerBackend& backend, std::span<const std::string> paths);

// Appends one line per request to `log` ("open_url <url>", "open_path <path>",
// "reveal <path>") instead of opening anything.
OpenerBackend recording_opener(std::filesystem::path log);

} // namespace kestrune::desktop
