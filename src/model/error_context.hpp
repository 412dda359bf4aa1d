/*
 * Defines thin templates that each fix one prefix and hand on to one of two helpers, which add a
 * path in display form or a plain text. The result travels by value: it is moved in and comes back
 * as it was, or with one more message in front of its error. Calls can be nested, and the
 * outermost call then gives the outermost message. with_fixed_context does the same for an
 * optional error.
 */
#pragma once

#include "model/error.hpp"
#include "model/text_utf8.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The context messages that readers and writers put in front of a failure. Each passes a
// successful result through untouched and builds its message only on the error path.
namespace kestrune {

namespace detail {
// The lambda may capture by reference because add_context calls it, if at all, before it returns.
// No separator is added between prefix and path, so each prefix must end with its own space.
template <class T>
Result<T> wrap_path(Result<T> result, std::string_view prefix, const std::filesystem::path& path) {
    return add_context(std::move(result),
                       [&] { return std::string(prefix) + path_display_text(path); });
}
// For a name that is already text: viewer_write_error with "index.html" puts "Failed to write
// viewer index.html" in front.
template <class T>
Result<T> wrap_text(Result<T> result, std::string_view prefix, std::string_view text) {
    return add_context(std::move(result), [&] { return std::string(prefix) + std::string(text); });
}
} // namespace detail

template <class T> Result<T> with_read_context(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "read ", path);
}
// Gives the same message as with_read_context.
template <class T>
Result<T> with_read_context_bytes(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "read ", path);
}
template <class T> Result<T> mbtiles_db_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to create MBTiles DB: ", path);
}
template <class T> Result<T> kmz_create_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to create KMZ: ", path);
}
template <class T>
Result<T> kml_read_for_kmz_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to read KML for KMZ: ", path);
}
template <class T>
Result<T> with_write_context_path(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "write ", path);
}
template <class T> Result<T> with_create_context(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "create ", path);
}
template <class T> Result<T> base_dir_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to create base output dir: ", path);
}
template <class T> Result<T> output_dir_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to create output dir: ", path);
}
template <class T> Result<T> viewer_write_error(Result<T> r, std::string_view name) {
    return detail::wrap_text(std::move(r), "Failed to write viewer ", name);
}
template <class T> Result<T> viewer_dir_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to create viewer dir: ", path);
}
template <class T> Result<T> file_write_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to write ", path);
}
template <class T> Result<T> arcgis_sidecar_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to write ArcGIS sidecar: ", path);
}
template <class T> Result<T> kml_write_error(Result<T> r, const std::filesystem::path& path) {
    return detail::wrap_path(std::move(r), "Failed to write KML: ", path);
}

// Takes an optional error (none = success) and a fixed message chosen by the caller.
inline std::optional<Error> with_fixed_context(std::optional<Error> error, std::string_view text) {
    if (!error) {
        return std::nullopt;
    }
    // Moving out of the optional picks the rvalue overload of with_context, which extends the
    // existing chain without copying it.
    return std::move(*error).with_context(std::string(text));
}

} // namespace kestrune
