/*
 * Keeps the page's event subscriptions and builds the text that crosses into the page: a delivery
 * script for an event and a JSON payload for dropped files. ids_for yields the ids that
 * event_delivery_script takes together with finished JSON, and file_drop_paths reduces a URI list
 * to the local paths that file_drop_payload wraps. One mutex guards the subscriptions and is held
 * only inside each method, so the ids returned are a snapshot that a later unlisten or clear can
 * outdate.
 */
#include "desktop/lib/page_events.hpp"

#include "model/json_writer.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"

#include <optional>

namespace kestrune::desktop {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A '%' without two hex digits after it fails the whole text, so "%4" and "%zz" give nothing.
// "%41" gives 4 * 16 + 1 = 65, the letter A. The result is raw bytes that may hold a NUL or
// invalid UTF-8; local_file_path handles both.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return line;
}

// The path of a "file:" URI with an empty or "localhost" host; none for anything else.
std::optional<std::string> local_file_path(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!starts_with_ascii_case(uri, scheme)) {
        return std::nullopt;
    }
    std::string_view rest = uri.substr(scheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") {
        return std::nullopt;
    }
    std::string_view path = rest.substr(slash);
    // A query or fragment is not part of a file path.
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) {
        path = path.substr(0, end);
    }
    // Decoding must follow the cut above: an escaped "%23" then stays in the name as '#' instead
    // of ending the path.
    auto decoded = percent_decode(path);
    if (!decoded || decoded->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return utf8_lossy(*decoded);
}

} // namespace

std::uint64_t EventListeners::listen(std::string_view event) {
    std::lock_guard lock(mutex_);
    // clear() leaves next_id_ alone, so a late unlisten with an id from the previous document
    // cannot remove a new subscription.
    const std::uint64_t id = next_id_++;
    events_.emplace(id, std::string(event));
    return id;
}

bool EventListeners::unlisten(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return events_.erase(id) > 0;
}

std::vector<std::uint64_t> EventListeners::ids_for(std::string_view event) const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, name] : events_) {
        if (name == event) {
            ids.push_back(id);
        }
    }
    return ids;
}

void EventListeners::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::string event_delivery_script(std::string_view event, std::span<const std::uint64_t> ids,
                                  std::string_view payload_json) {
    JsonWriter list;
    list.begin_array();
    for (const std::uint64_t id : ids) {
        list.integer(id);
    }
    list.end_array();
    // The && guard makes the script do nothing in a page that has not defined the function.
    std::string script = "window.__KESTRUNE_DELIVER__&&window.__KESTRUNE_DELIVER__(";
    script += list.take();
    script += ',';
    script += json_string(event, JsonEscape::script);
    script += ',';
    // Inserted unescaped, unlike the event name, so the caller must pass complete JSON.
    script += payload_json;
    script += ");";
    return script;
}

std::string file_drop_payload(std::span<const std::string> paths) {
    JsonWriter out;
    out.begin_object();
    out.key("paths").begin_array();
    for (const std::string& path : paths) {
        out.string(path);
    }
    out.end_array();
    out.end_object();
    return out.take();
}

std::vector<std::string> file_drop_paths(std::string_view uri_list) {
    std::vector<std::string> paths;
    while (!uri_list.empty()) {
        const auto end = uri_list.find('\n');
        const std::string_view line = trim_line(uri_list.substr(0, end));
        // The last line may lack its '\n'. The list is then emptied explicitly, because npos + 1
        // wraps to 0 and would read the same line forever.
        uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (auto path = local_file_path(line)) {
            paths.push_back(std::move(*path));
        }
    }
    return paths;
}

} // namespace kestrune::desktop
