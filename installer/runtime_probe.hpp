#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Whether the WebKitGTK 4.1 runtime that the desktop program shows its window with is on this
// machine. Informational only: the install script checks again and installs what is missing.
namespace kestrune::installer {

struct WebKitGtkProbe {
    bool present = false;
    // "dpkg", "library-version", "folder-fallback" or "none".
    std::string method = "none";
    std::optional<std::string> version;
};

// Tries, in order, the package database, the library's own version functions and the
// library's folder; the first that finds the runtime decides. Never fails. `root` is the
// file-system root to look under (tests pass a fake one).
WebKitGtkProbe probe_webkitgtk(const std::filesystem::path& root = "/");

// The line printed for the probe, with its line feed.
std::string probe_line(const WebKitGtkProbe& probe);

} // namespace kestrune::installer
