#pragma once

#include "model/error.hpp"
#include "model/length_unit.hpp"
#include "raster/picture.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// A KMALL multibeam file seen from the page: its shaded-depth preview.
namespace kestrune {

// The bathymetry picture of the preview as the page receives it.
struct MultibeamPreviewMap {
    std::string png; // "data:image/png;base64," and the 8-bit grey PNG file
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double west = 0.0; // degrees of the picture's outer edges
    double south = 0.0;
    double east = 0.0;
    double north = 0.0;
    double resolution_m = 0.0;        // ground metres a pixel
    double export_resolution_m = 0.0; // ground metres a cell of a run's grid

    friend bool operator==(const MultibeamPreviewMap&, const MultibeamPreviewMap&) = default;
};

// The preview of a multibeam file: no waterfall, no layout, no water column; one note.
struct MultibeamPreview {
    std::optional<MultibeamPreviewMap> map;
    std::vector<std::string> notes;
    std::uint64_t elapsed_ms = 0;

    friend bool operator==(const MultibeamPreview&, const MultibeamPreview&) = default;
};

// Reads the file and, when `map` is set, draws its bathymetry grid in grey at a size of about
// max_px (limited to 256..2400) cells a side; the note gives the depths in `unit`. Fails with
// the reader's error or the PNG encoder's, unchanged.
Result<MultibeamPreview> render_multibeam_preview(const std::filesystem::path& path, bool map,
                                                  std::uint32_t max_px, LengthUnit unit);

// Grey value of each pixel of an RGBA picture: luma for opaque pixels (at least 1, so that 0
// keeps meaning no data), 0 where alpha is 0.
GrayPicture rgba_to_luma_nonzero(const RgbaPicture& picture);

} // namespace kestrune
