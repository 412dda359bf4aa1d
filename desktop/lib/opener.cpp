#include "desktop/lib/opener.hpp"

#include "model/text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <gio/gio.h>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrune::desktop {
namespace {

namespace fs = std::filesystem;

bool has_suffix_ignore_case(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equals_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

bool has_launcher_name(const fs::path& path) {
    const std::string name = path.filename().string();
    return has_suffix_ignore_case(name, ".desktop") || has_suffix_ignore_case(name, ".appimage");
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = ascii_lower(c);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// One round of percent decoding.
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text as a program that decodes escapes again and again reads it ("%2561" is "a" after two
// rounds); nothing when a few rounds still leave escapes to decode.
std::optional<std::string> fully_decoded(std::string_view text) {
    constexpr int kRounds = 8;
    std::string current(text);
    for (int round = 0; round < kRounds; ++round) {
        std::string next = percent_decoded(current);
        if (next == current) {
            return current;
        }
        current = std::move(next);
    }
    return std::nullopt;
}

// Mail programs take headers from every field after the address, whether "?", "&" or ";" opens
// it, and read the names with escapes decoded, in any case.
bool mailto_attaches_file(std::string_view url) {
    if (!starts_with_ascii_case(url, "mailto:")) {
        return false;
    }
    const std::optional<std::string> decoded = fully_decoded(url.substr(7));
    if (!decoded) {
        return true;
    }
    std::string_view rest = *decoded;
    for (;;) {
        const std::size_t end = rest.find_first_of("?&;");
        const std::string_view field = rest.substr(0, end);
        const std::string name = ascii_lowered(trim_ascii_space(field.substr(0, field.find('='))));
        if (name == "attach" || name == "attachment") {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(end + 1);
    }
}

// A C1 control (U+0080 to U+009F, NEL among them) or a line or paragraph separator, as UTF-8:
// line breaks to some launchers and mail programs.
bool has_unicode_break_or_control(std::string_view url) {
    for (std::size_t i = 0; i + 1 < url.size(); ++i) {
        const auto byte = static_cast<unsigned char>(url[i]);
        const auto next = static_cast<unsigned char>(url[i + 1]);
        if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) {
            return true;
        }
        if (byte == 0xe2 && next == 0x80 && i + 2 < url.size() &&
            (static_cast<unsigned char>(url[i + 2]) == 0xa8 ||
             static_cast<unsigned char>(url[i + 2]) == 0xa9)) {
            return true;
        }
    }
    return false;
}

// The content types whose default application shows the file: what the program makes and reads
// (folders, pictures, pages, maps, tile sets, videos, text). Anything else (a launcher, a
// program, a package, an archive its handler may run or install) stays closed.
constexpr std::array kViewedContentTypes = {
    "inode/directory",
    "image/png",
    "image/jpeg",
    "image/webp",
    "text/html",
    "application/xhtml+xml",
    "application/vnd.google-earth.kml+xml",
    "application/vnd.google-earth.kmz",
    "application/geo+json",
    "application/json",
    "application/vnd.sqlite3",
    "video/mp4",
    "text/plain",
    "text/csv",
    "text/x-log",
};

std::string first_bytes(const fs::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

} // namespace

std::string url_refusal_text(std::string_view url) {
    return "Not allowed to open url " + std::string(url);
}

std::string path_refusal_text(std::string_view path) {
    return "Not allowed to open path " + std::string(path);
}

fs::path launch_path(std::string_view path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) {
        absolute = fs::path(path);
    }
    fs::path resolved = absolute.lexically_normal();
    if (!resolved.has_filename() && resolved.has_relative_path()) {
        resolved = resolved.parent_path();
    }
    return resolved;
}

fs::path reveal_folder(const fs::path& item) {
    return item.parent_path();
}

Result<std::string> launch_content_type(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    g_object_unref(file);
    if (info == nullptr) {
        std::string text = error != nullptr ? error->message : "cannot tell what the file holds";
        g_clear_error(&error);
        return fail(std::move(text));
    }
    const char* type = g_file_info_get_content_type(info);
    std::string out = type != nullptr ? type : "";
    g_object_unref(info);
    return out;
}

bool opens_for_viewing(std::string_view content_type) {
    const std::string type(content_type);
    // Exact types (aliases allowed): a launcher is also "a kind of text", and must not pass.
    return std::any_of(
        kViewedContentTypes.begin(), kViewedContentTypes.end(),
        [&](const char* viewed) { return g_content_type_equals(type.c_str(), viewed); });
}

bool is_unsafe_url(std::string_view url) {
    const bool control = std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    return control || has_unicode_break_or_control(url) || mailto_attaches_file(url);
}

bool is_program_or_launcher(const fs::path& path) {
    if (has_launcher_name(path)) {
        return true;
    }
    std::error_code ec;
    // The default application opens what a link points to, under the target's name too.
    if (const fs::path target = fs::canonical(path, ec); !ec && has_launcher_name(target)) {
        return true;
    }
    if (!fs::is_regular_file(path, ec)) {
        return false; // folders open in the file manager; a missing file fails in the launcher
    }
    const std::string head = first_bytes(path, 4);
    return head.starts_with("\x7f"
                            "ELF") ||
           head.starts_with("MZ") || head.starts_with("#!");
}

Status open_url_in_scope(const OpenerBackend& backend, const AllowedCall& call,
                         std::string_view url) {
    if (!scope_allows(call, "url", url) || is_unsafe_url(url) || !backend.open_url) {
        return fail(url_refusal_text(url));
    }
    return backend.open_url(url);
}

Status open_path_in_scope(const OpenerBackend& backend, const AllowedCall& call,
                          std::string_view path) {
    if (path.empty() || !scope_allows(call, "path", path) || !backend.open_path) {
        return fail(path_refusal_text(path));
    }
    const fs::path target = launch_path(path);
    if (is_program_or_launcher(target)) {
        return fail(path_refusal_text(path));
    }
    // Judged as the launcher will judge it; a link also by what it points to.
    auto type = launch_content_type(target);
    if (!type) {
        return fail(std::move(type.error())); // the launcher's own reason (no such file, ...)
    }
    if (!opens_for_viewing(*type)) {
        return fail(path_refusal_text(path));
    }
    std::error_code ec;
    if (const fs::path real = fs::canonical(target, ec); !ec && real != target) {
        auto real_type = launch_content_type(real);
        if (!real_type || !opens_for_viewing(*real_type)) {
            return fail(path_refusal_text(path));
        }
    }
    return backend.open_path(target);
}

namespace {

bool is_revealable_folder(const fs::path& folder) {
    if (is_program_or_launcher(folder)) {
        return false;
    }
    auto type = launch_content_type(folder);
    return type && g_content_type_equals(type->c_str(), "inode/directory");
}

} // namespace

Status reveal_items(const OpenerBackend& backend, std::span<const std::string> paths) {
    if (!backend.reveal) {
        return fail(std::string("revealing files is not available"));
    }
    if (paths.size() > kRevealItemsMax) {
        return fail(fmt::format("Not allowed to reveal {} items in one call: at most {}",
                                paths.size(), kRevealItemsMax));
    }
    std::vector<fs::path> items;
    for (const std::string& path : paths) {
        // Without a file manager the item's folder is opened: it must be a folder.
        fs::path item = launch_path(path);
        if (path.empty() || !is_revealable_folder(reveal_folder(item))) {
            return fail(path_refusal_text(path));
        }
        if (std::find(items.begin(), items.end(), item) == items.end()) {
            items.push_back(std::move(item));
        }
    }
    return backend.reveal(items);
}

std::vector<fs::path> reveal_folders(std::span<const fs::path> items) {
    std::vector<fs::path> folders;
    for (const fs::path& item : items) {
        fs::path folder = reveal_folder(item);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

OpenerBackend recording_opener(fs::path log) {
    struct Log {
        std::mutex mutex;
        fs::path path;
        Status write(std::string_view line) {
            std::lock_guard lock(mutex);
            std::ofstream out(path, std::ios::app | std::ios::binary);
            out << line << '\n';
            if (!out) {
                return fail("cannot write " + path.string());
            }
            return {};
        }
    };
    auto shared = std::make_shared<Log>();
    shared->path = std::move(log);
    OpenerBackend backend;
    backend.open_url = [shared](std::string_view url) {
        return shared->write("open_url " + std::string(url));
    };
    backend.open_path = [shared](const fs::path& path) {
        return shared->write("open_path " + path.string());
    };
    backend.reveal = [shared](std::span<const fs::path> paths) -> Status {
        for (const fs::path& path : paths) {
            if (auto written = shared->write("reveal " + path.string()); !written) {
                return written;
            }
        }
        return {};
    };
    return backend;
}

} // namespace kestrune::desktop
