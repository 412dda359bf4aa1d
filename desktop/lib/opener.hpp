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
// shows files in the file manager. It never starts a program itself: a path opens only when
// its content type is one the program makes or reads; anything else (a program, a launcher, a
// package) is refused like a path outside its scope.
namespace kestrune::desktop {

// What actually opens things: the system's launcher in the program, a recording in tests.
// It is handed paths as launch_path resolved them and opens exactly those.
struct OpenerBackend {
    std::function<Status(std::string_view url)> open_url;
    std::function<Status(const std::filesystem::path& path)> open_path;
    std::function<Status(std::span<const std::filesystem::path> paths)> reveal;
};

std::string url_refusal_text(std::string_view url);
std::string path_refusal_text(std::string_view path);

// The path as the system launcher resolves it before opening: made absolute, with ".", ".."
// and repeated or trailing separators resolved by name alone. "/bin/ls/." and "/bin/ls/x/.."
// both open "/bin/ls", so the checks look at this path and the launcher is handed this path.
std::filesystem::path launch_path(std::string_view path);

// The folder opened for a revealed item (a resolved path) when no file manager shows it.
std::filesystem::path reveal_folder(const std::filesystem::path& item);
// The folders of `items`, each once, in the order of their first item.
std::vector<std::filesystem::path> reveal_folders(std::span<const std::filesystem::path> items);

// One reveal call shows at most this many items (without a file manager, each folder opens a
// window of its own).
inline constexpr std::size_t kRevealItemsMax = 20;

// The content type GIO gives the file when it picks its default application (links followed),
// or GIO's reason when it cannot query the file.
Result<std::string> launch_content_type(const std::filesystem::path& path);

// Whether the default application of `content_type` shows the file: folders, pictures, pages,
// maps, tile sets, videos and text, what the program makes and reads. Launchers, programs,
// packages and whatever else a handler could run or install are not.
bool opens_for_viewing(std::string_view content_type);

// An executable (ELF or Windows program, a script with "#!"), an AppImage or a .desktop
// launcher by its first bytes or its name: refused whatever its content type. `path` is a
// resolved path (launch_path); a link is judged by its target too.
bool is_program_or_launcher(const std::filesystem::path& path);

// A line break or other control character, ASCII or Unicode (a launcher may split the address
// there), or a mailto: address that asks the mail program to attach a file, however the field
// is opened or its name escaped.
bool is_unsafe_url(std::string_view url);

Status open_url_in_scope(const OpenerBackend& backend, const AllowedCall& call,
                         std::string_view url);
Status open_path_in_scope(const OpenerBackend& backend, const AllowedCall& call,
                          std::string_view path);
// Shows each item once; refuses the whole call when it names more than kRevealItemsMax items
// or an item whose folder is not a folder.
Status reveal_items(const OpenerBackend& backend, std::span<const std::string> paths);

// Appends one line per request to `log` ("open_url <url>", "open_path <path>",
// "reveal <path>") instead of opening anything.
OpenerBackend recording_opener(std::filesystem::path log);

} // namespace kestrune::desktop
