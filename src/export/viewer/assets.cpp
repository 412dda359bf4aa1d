/*
 * Gives names to byte ranges linked into the program, so the viewer's files can be handed out
 * without reading the disk. Begin and end symbols are paired into spans, and two fixed tables list
 * the page files and the library files. Nothing is copied: names and bytes are views of data that
 * lives as long as the program.
 */
#include "export/viewer/assets.hpp"

#include <array>

// Symbols of the generated viewer_assets_data.cpp: each file's first byte and one past its last.
extern "C" {
// Arrays of unknown size: their addresses mark the borders, and sizeof cannot be used on them. C
// linkage keeps the names unmangled so that they match the symbols in the generated data. A new
// file needs its pair here and an entry in one of the tables below.
extern const std::uint8_t kestrune_viewer_index_html_begin[];
extern const std::uint8_t kestrune_viewer_index_html_end[];
extern const std::uint8_t kestrune_viewer_css_begin[];
extern const std::uint8_t kestrune_viewer_css_end[];
extern const std::uint8_t kestrune_viewer_js_begin[];
extern const std::uint8_t kestrune_viewer_js_end[];
extern const std::uint8_t kestrune_viewer_base_js_begin[];
extern const std::uint8_t kestrune_viewer_base_js_end[];
extern const std::uint8_t kestrune_viewer_map_js_begin[];
extern const std::uint8_t kestrune_viewer_map_js_end[];
extern const std::uint8_t kestrune_viewer_layers_js_begin[];
extern const std::uint8_t kestrune_viewer_layers_js_end[];
extern const std::uint8_t kestrune_viewer_tools_js_begin[];
extern const std::uint8_t kestrune_viewer_tools_js_end[];
extern const std::uint8_t kestrune_viewer_profile_js_begin[];
extern const std::uint8_t kestrune_viewer_profile_js_end[];
extern const std::uint8_t kestrune_shared_js_begin[];
extern const std::uint8_t kestrune_shared_js_end[];
extern const std::uint8_t kestrune_maplibre_js_begin[];
extern const std::uint8_t kestrune_maplibre_js_end[];
extern const std::uint8_t kestrune_maplibre_css_begin[];
extern const std::uint8_t kestrune_maplibre_css_end[];
extern const std::uint8_t kestrune_maplibre_license_begin[];
extern const std::uint8_t kestrune_maplibre_license_end[];
}

namespace kestrune {
namespace {

// The length is the distance between the pointers, so both must belong to the same file. Equal
// pointers give an empty span.
std::span<const std::uint8_t> bytes_between(const std::uint8_t* begin, const std::uint8_t* end) {
    return {begin, end};
}

} // namespace

// Also used as an entry of the page table, so the script's name and bytes are defined in one
// place.
EmbeddedFile shared_page_file() {
    return {"shared.js", bytes_between(kestrune_shared_js_begin, kestrune_shared_js_end)};
}

std::span<const EmbeddedFile> viewer_page_files() {
    // Static because the returned span points at this array, which must outlive the call; it is
    // filled on the first call. The size must follow the list: a number too large would add
    // entries with an empty name and no bytes, and one too small does not compile.
    static const std::array<EmbeddedFile, 9> files{{
        {"index.html",
         bytes_between(kestrune_viewer_index_html_begin, kestrune_viewer_index_html_end)},
        {"viewer.css", bytes_between(kestrune_viewer_css_begin, kestrune_viewer_css_end)},
        shared_page_file(),
        {"viewer_base.js",
         bytes_between(kestrune_viewer_base_js_begin, kestrune_viewer_base_js_end)},
        {"viewer_map.js", bytes_between(kestrune_viewer_map_js_begin, kestrune_viewer_map_js_end)},
        {"viewer_layers.js",
         bytes_between(kestrune_viewer_layers_js_begin, kestrune_viewer_layers_js_end)},
        {"viewer_tools.js",
         bytes_between(kestrune_viewer_tools_js_begin, kestrune_viewer_tools_js_end)},
        {"viewer_profile.js",
         bytes_between(kestrune_viewer_profile_js_begin, kestrune_viewer_profile_js_end)},
        {"viewer.js", bytes_between(kestrune_viewer_js_begin, kestrune_viewer_js_end)},
    }};
    return files;
}

std::span<const EmbeddedFile> viewer_library_files() {
    // The same lifetime and size rules as for the page table. The names carry the lib/ folder, so
    // a writer that joins them to the viewer folder needs that subfolder.
    static const std::array<EmbeddedFile, 3> files{{
        {"lib/maplibre-gl.js", bytes_between(kestrune_maplibre_js_begin, kestrune_maplibre_js_end)},
        {"lib/maplibre-gl.css",
         bytes_between(kestrune_maplibre_css_begin, kestrune_maplibre_css_end)},
        {"lib/MAPLIBRE-LICENSE.txt",
         bytes_between(kestrune_maplibre_license_begin, kestrune_maplibre_license_end)},
    }};
    return files;
}

} // namespace kestrune
