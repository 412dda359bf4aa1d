#pragma once

#include "desktop/lib/page_table.hpp"
#include "desktop/lib/permissions.hpp"
#include "model/error.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The program's one configuration record, compiled in as constants: who the program is, its
// window, the page's security settings, the packaging data and the page's permissions.
namespace kestrune::desktop {

struct SemanticVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "0.9.3" -> 0, 9, 3; anything else (signs, blanks, missing parts, leading zeros) fails.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string product_name;
    std::string program_name;
    std::string version;
    SemanticVersion parsed_version;
    std::string identifier;
    std::string description;
    std::string authors;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string content; // a key of the page table, without the leading slash
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool decorations = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool file_drop = true;
    bool zoom_hotkeys = false;
    bool private_profile = false;
};

struct SecuritySettings {
    // Sent with every page file: only the program's own scheme for scripts, styles and
    // pictures (pictures may also be data: addresses), no frames, no network.
    std::string content_security_policy;
    bool freeze_prototype = false;
    bool local_file_protocol = false;
};

struct BundleData {
    std::vector<std::string> icons;
    std::vector<std::string> external_binaries;
};

struct AppConfig {
    PackageInfo package;
    std::vector<WindowConfig> windows;
    SecuritySettings security;
    BundleData bundle;
    bool tray_icon = false;
    bool page_bridge = true;
};

AppConfig app_config();

// The window icon: 32 by 32 pixels, RGBA (alpha not premultiplied), rows from the top.
struct WindowIcon {
    static constexpr int kSize = 32;
    std::array<std::uint8_t, kSize * kSize * 4> rgba{};
};
WindowIcon window_icon();

// What the shell is run with, built once at start-up.
struct AppContext {
    AppConfig config;
    std::span<const PageFile> pages;
    const PermissionTable* permissions = nullptr;
    std::vector<std::string> page_scripts; // put into the page before its own script runs
    WindowIcon icon;
};

Result<AppContext> generate_app_context(std::span<const PageFile> pages,
                                        std::span<const PageFile> bridge_scripts);

} // namespace kestrune::desktop
