#include "desktop/lib/opener.hpp"

#include "model/text.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>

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

// A mailto header name as the mail program reads it: percent escapes decoded, any case.
std::string header_name(std::string_view field) {
    const std::string_view raw = trim_ascii_space(field.substr(0, field.find('=')));
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
            hex_value(raw[i + 2]) >= 0) {
            name += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
            i += 2;
        } else {
            name += raw[i];
        }
    }
    return ascii_lowered(trim_ascii_space(name));
}

bool mailto_attaches_file(std::string_view url) {
    if (!starts_with_ascii_case(url, "mailto:")) {
        return false;
    }
    const std::size_t query = url.find('?');
    if (query == std::string_view::npos) {
        return false;
    }
    std::string_view rest = url.substr(query + 1);
    for (;;) {
        const std::size_t end = rest.find_first_of("&;");
        const std::string name = header_name(rest.substr(0, end));
        if (name == "attach" || name == "attachment") {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(end + 1);
    }
}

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

bool is_unsafe_url(std::string_view url) {
    const bool control = std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    return control || mailto_attaches_file(url);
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
    return backend.open_path(target);
}

Status reveal_items(const OpenerBackend& backend, std::span<const std::string> paths) {
    if (!backend.reveal) {
        return fail(std::string("revealing files is not available"));
    }
    std::vector<fs::path> items;
    for (const std::string& path : paths) {
        // Without a file manager the item's folder is opened: it must not be a program.
        fs::path item = launch_path(path);
        if (path.empty() || is_program_or_launcher(reveal_folder(item))) {
            return fail(path_refusal_text(path));
        }
        items.push_back(std::move(item));
    }
    return backend.reveal(items);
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
