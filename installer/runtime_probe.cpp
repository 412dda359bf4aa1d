/*
 * Finds out whether WebKitGTK is installed by asking one source after another and stopping at the
 * first that answers. probe_webkitgtk asks the package database, then loads the library file to
 * read its version, then settles for the mere existence of a runtime folder, which gives no
 * version. A step that fails counts as no answer, and its error is dropped. The result goes to
 * probe_line, which turns it into text.
 */
#include "installer/runtime_probe.hpp"

#include "installer/child_process.hpp"
#include "model/text_utf8.hpp"

#include <array>
#include <dlfcn.h>
#include <fmt/format.h>
#include <string_view>

namespace kestrune::installer {
namespace {

constexpr std::string_view kRuntimePackage = "libwebkit2gtk-4.1-0";
constexpr std::string_view kLibraryFile = "libwebkit2gtk-4.1.so.0";
constexpr std::array<std::string_view, 2> kLibraryFolders = {"usr/lib/x86_64-linux-gnu", "usr/lib"};
constexpr std::array<std::string_view, 2> kRuntimeFolders = {
    "usr/lib/x86_64-linux-gnu/webkit2gtk-4.1", "usr/lib/webkit2gtk-4.1"};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The relative part must not start with "/": "/fake" / "usr/lib" gives "/fake/usr/lib", but
// "/fake" / "/usr/lib" would give "/usr/lib" and leave the root out.
std::filesystem::path under_root(const std::filesystem::path& root, std::string_view relative) {
    return root / std::filesystem::path(relative);
}

// The version of an installed (not merely known) package from the package database.
std::optional<std::string> package_database_version(const std::filesystem::path& root) {
    const std::filesystem::path admin = under_root(root, "var/lib/dpkg");
    Result<CapturedRun> run =
        run_captured({"dpkg-query", "--admindir=" + admin.string(), "-W",
                      "-f=${db:Status-Status}\t${Version}", std::string(kRuntimePackage)});
    // A dpkg-query that cannot be run is treated like an unknown package, so systems without dpkg
    // go on to the next source.
    if (!run || run->status != 0) {
        return std::nullopt;
    }
    const std::string text = utf8_lossy(run->out);
    const std::size_t tab = text.find('\t');
    // A package that was removed but kept its configuration is still listed, under another status,
    // so the word before the tab must be exactly "installed".
    if (tab == std::string::npos || text.substr(0, tab) != "installed") {
        return std::nullopt;
    }
    std::string version = trimmed(std::string_view(text).substr(tab + 1));
    if (version.empty()) {
        return std::nullopt;
    }
    return version;
}

// The first library file in the library folders; only that one is ever loaded.
std::optional<std::filesystem::path> library_candidate(const std::filesystem::path& root) {
    for (std::string_view folder : kLibraryFolders) {
        const std::filesystem::path file = under_root(root, folder) / kLibraryFile;
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) {
            return file;
        }
    }
    return std::nullopt;
}

std::optional<std::string> library_version(const std::filesystem::path& library) {
    // RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded later.
    void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        return std::nullopt;
    }
    using VersionPart = unsigned (*)();
    const auto part = [&](const char* name) {
        return reinterpret_cast<VersionPart>(::dlsym(handle, name));
    };
    const VersionPart major = part("webkit_get_major_version");
    const VersionPart minor = part("webkit_get_minor_version");
    const VersionPart micro = part("webkit_get_micro_version");
    std::optional<std::string> version;
    // A library that lacks one of the three functions gives no version. The calls must come before
    // dlclose, after which the pointers may no longer be valid; the formatted string owns its text
    // and outlives the library.
    if (major != nullptr && minor != nullptr && micro != nullptr) {
        version = fmt::format("{}.{}.{}", major(), minor(), micro());
    }
    ::dlclose(handle);
    return version;
}

} // namespace

WebKitGtkProbe probe_webkitgtk(const std::filesystem::path& root) {
    if (std::optional<std::string> version = package_database_version(root)) {
        return {true, "dpkg", std::move(version)};
    }
    if (std::optional<std::filesystem::path> library = library_candidate(root)) {
        // A library file alone does not count as found: when it cannot be loaded or tells no
        // version, the search goes on to the folders.
        if (std::optional<std::string> version = library_version(*library)) {
            return {true, "library-version", std::move(version)};
        }
    }
    for (std::string_view folder : kRuntimeFolders) {
        if (is_folder(under_root(root, folder))) {
            return {true, "folder-fallback", std::nullopt};
        }
    }
    return {};
}

std::string probe_line(const WebKitGtkProbe& probe) {
    if (!probe.present) {
        return "WebKitGTK: not detected \u2014 installer will attempt runtime install.\n";
    }
    std::string line = fmt::format("WebKitGTK: detected ({})", probe.method);
    // The folder fallback has no version, so its line ends after "detected (folder-fallback)".
    if (probe.version) {
        line += " version " + *probe.version;
    }
    line += '\n';
    return line;
}

} // namespace kestrune::installer
