/*
 * Builds the constant configuration, checks it against the page table and joins it with the pages,
 * permissions, scripts and icon. generate_app_context does the joining: it takes app_config,
 * parses the version text, confirms that the page of each window exists, then unpacks the bridge
 * scripts and draws the icon. The first step that fails ends it with that error, so a caller gets
 * a complete context or none. The page table and the permissions are borrowed, not copied, and
 * must outlive the context.
 */
#include "desktop/lib/app_config.hpp"

#include <charconv>
#include <cmath>

namespace kestrune::desktop {
namespace {

Result<std::uint32_t> version_number(std::string_view part) {
    std::uint32_t value = 0;
    // "0" passes, but "03" and an empty part do not.
    if (part.empty() || (part.size() > 1 && part.front() == '0')) {
        return fail("bad version number \"" + std::string(part) + "\"");
    }
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // For an unsigned type from_chars takes no sign or blank and stops at the first non-digit, so
    // "3a" leaves end short of the part's end. 4294967296 does not fit 32 bits and sets ec.
    if (ec != std::errc() || end != part.data() + part.size()) {
        return fail("bad version number \"" + std::string(part) + "\"");
    }
    return value;
}

// Draws the emblem: an amber disc with a dark sonar fan opening downwards.
void draw_emblem(WindowIcon& icon) {
    constexpr int n = WindowIcon::kSize;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Measured from the pixel's middle to the icon's middle: x = 0 gives -15.5 and x = 31
            // gives 15.5, which keeps the disc symmetric.
            const double dx = x + 0.5 - n / 2.0;
            const double dy = y + 0.5 - n / 2.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * n + x) * 4)];
            if (r > 15.0) {
                continue; // transparent around the emblem
            }
            const double angle = std::atan2(dx, dy); // 0 straight down
            const bool fan = dy > -4.0 && std::abs(angle) < 0.75 && r > 4.0 && r < 13.0;
            // The ring, r from 8.2 to 9.8, stays amber where it crosses the fan and so splits the
            // dark area into two bands.
            const bool ring = std::abs(r - 9.0) < 0.8 && dy > -2.0;
            if (fan && !ring) {
                p[0] = 0x1c, p[1] = 0x13, p[2] = 0x00;
            } else {
                p[0] = 0xff, p[1] = 0xb0, p[2] = 0x20;
            }
            // Soft edge over the last pixel of the disc.
            p[3] = static_cast<std::uint8_t>(r > 14.0 ? std::lround(255.0 * (15.0 - r)) : 255);
        }
    }
}

} // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
    std::string_view rest = text;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = rest.find('.');
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos)) {
            return fail("bad version \"" + std::string(text) + "\"");
        }
        auto number = version_number(last ? rest : rest.substr(0, dot));
        if (!number) {
            return fail(std::move(number.error())
                            .with_context("bad version \"" + std::string(text) + "\""));
        }
        *parts[i] = *number;
        rest = last ? std::string_view() : rest.substr(dot + 1);
    }
    return version;
}

AppConfig app_config() {
    AppConfig config;
    // The {} leaves parsed_version at 0.0.0; generate_app_context fills it from the version text.
    config.package = PackageInfo{
        "Kestrune", "Kestrune", "0.9.3", {}, "com.orlendo.kestrune", "Kestrune by Orlendo",
        "Orlendo"};
    WindowConfig main;
    main.label = "main";
    main.title = "Kestrune";
    main.content = "index.html";
    main.width = 1400;
    main.height = 880;
    main.min_width = 980;
    main.min_height = 640;
    config.windows.push_back(main);
    // default-src covers only the fetch directives left out here. base-uri and form-action do not
    // fall back to it, so they need their own 'none'.
    config.security.content_security_policy =
        "default-src 'none'; script-src kestrune://localhost; style-src kestrune://localhost; "
        "img-src kestrune://localhost data:; connect-src data:; font-src 'none'; "
        "object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'none'; "
        "base-uri 'none'; form-action 'none'";
    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};
    config.bundle.external_binaries = {"binaries/vireon"};
    return config;
}

WindowIcon window_icon() {
    WindowIcon icon;
    draw_emblem(icon);
    return icon;
}

Result<AppContext> generate_app_context(std::span<const PageFile> pages,
                                        std::span<const PageFile> bridge_scripts) {
    AppContext context;
    context.config = app_config();
    auto version = parse_semantic_version(context.config.package.version);
    if (!version) {
        return fail(std::move(version.error()));
    }
    context.config.package.parsed_version = *version;
    context.pages = pages;
    for (const WindowConfig& window : context.config.windows) {
        // Window content has no leading slash but the table's keys do: "index.html" is looked up
        // as "/index.html".
        if (find_page_file(pages, "/" + window.content) == nullptr) {
            return fail("the page table has no " + window.content);
        }
    }
    context.permissions = &page_permissions();
    // The scripts keep the order of bridge_scripts, which matters when one builds on another.
    for (const PageFile& script : bridge_scripts) {
        auto text = decompress_page(script);
        if (!text) {
            return fail(std::move(text.error()));
        }
        context.page_scripts.push_back(std::move(*text));
    }
    context.icon = window_icon();
    return context;
}

} // namespace kestrune::desktop
