#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The files every viewer folder carries, compiled into the program: the page and the pinned
// MapLibre GL JS build with its licence.
namespace kestrune {

struct EmbeddedFile {
    std::string_view name; // path relative to the viewer folder
    std::span<const std::uint8_t> bytes;
};

// index.html, viewer.css and viewer.js, in that order.
std::span<const EmbeddedFile> viewer_page_files();
// lib/maplibre-gl.js, lib/maplibre-gl.css and lib/MAPLIBRE-LICENSE.txt, in that order.
std::span<const EmbeddedFile> viewer_library_files();

} // namespace kestrune
