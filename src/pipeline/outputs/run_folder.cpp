#include "pipeline/outputs/run_folder.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace kestrune {
namespace {

struct ClaimedFolders {
    std::mutex mutex;
    std::vector<std::filesystem::path> folders;
};

ClaimedFolders& claimed() {
    static ClaimedFolders folders;
    return folders;
}

// A file or folder under its writer's temporary name ("x.png.tmp-<pid>-<n>") or a folder
// product still being staged (".viewer.partial-<pid>-<n>").
bool temporary_piece(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.find(".tmp-") != std::string::npos ||
           (name.starts_with(".") && name.find(".partial-") != std::string::npos);
}

bool holds_finished_file(const std::filesystem::path& folder) {
    std::error_code code;
    std::filesystem::directory_iterator entries(folder, code);
    if (code) {
        return true; // cannot look: leave it
    }
    return std::any_of(begin(entries), end(entries),
                       [](const auto& entry) { return !temporary_piece(entry.path()); });
}

} // namespace

RunFolderClaim::RunFolderClaim(std::filesystem::path folder) : folder_(std::move(folder)) {
    ClaimedFolders& all = claimed();
    const std::lock_guard lock(all.mutex);
    all.folders.push_back(folder_);
}

RunFolderClaim::~RunFolderClaim() {
    ClaimedFolders& all = claimed();
    const std::lock_guard lock(all.mutex);
    std::erase(all.folders, folder_);
    // Removes only an empty folder; one with anything in it stays as it is.
    std::error_code ignored;
    std::filesystem::remove(folder_, ignored);
}

void remove_unfilled_run_folders() {
    ClaimedFolders& all = claimed();
    const std::lock_guard lock(all.mutex);
    for (const std::filesystem::path& folder : all.folders) {
        if (!holds_finished_file(folder)) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
}

} // namespace kestrune
