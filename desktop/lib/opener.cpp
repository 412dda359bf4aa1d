#include "desktop/lib/opener.hpp"

#include "model/text.hpp"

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

bool is_program_or_launcher(const fs::path& path) {
    const std::string name = path.filename().string();
    if (has_suffix_ignore_case(name, ".desktop") || has_suffix_ignore_case(name, ".appimage")) {
        return true;
    }
    std::error_code ec;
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
    if (!scope_allows(call, "url", url) || !backend.open_url) {
        return fail(url_refusal_text(url));
    }
    return backend.open_url(url);
}

Status open_path_in_scope(const OpenerBackend& backend, const AllowedCall& call,
                          std::string_view path) {
    if (path.empty() || !scope_allows(call, "path", path) || !backend.open_path ||
        is_program_or_launcher(fs::path(path))) {
        return fail(path_refusal_text(path));
    }
    return backend.open_path(fs::path(path));
}

Status reveal_items(const OpenerBackend& backend, std::span<const std::string> paths) {
    if (!backend.reveal) {
        return fail(std::string("revealing files is not available"));
    }
    std::vector<fs::path> items(paths.begin(), paths.end());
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
