#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The files every viewer folder carries, compiled into the program: the page and the pinned
// MapLibre GL JS build with its licence; and the helper script the survey report shares.
namespace kestrune {

struct EmbeddedFile {
    std::string_view name; // path relative to the viewer folder
    std::span<const std::uint8_t> bytes;
};

// shared.js, the helper script that both the viewer and the survey report load.
EmbeddedFile shared_page_file();
// index.html, viewer.css, shared.js and the viewer's scripts in the order index.html loads
// them, viewer.js last.
std::span<const EmbeddedFile> viewer_page_files();
// lib/maplibre-gl.js, lib/maplibre-gl.css and lib/MAPLIBRE-LICENSE.txt, in that order.
std::span<const EmbeddedFile> viewer_library_files();

} // namespace kestrune
