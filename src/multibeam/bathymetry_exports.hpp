#pragma once

#include "model/output_artifact.hpp"
#include "model/sonar_log.hpp"
#include "mosaic/grid.hpp"
#include "multibeam/multibeam_grid.hpp"
#include "multibeam/multibeam_options.hpp"
#include "raster/picture.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

// The map products of a multibeam run: track KML, KMZ with the tiled bathymetry, survey viewer.
namespace kestrune {

// The bathymetry picture of a multibeam run, north up, with its Web Mercator place, and the
// ground size of its cells.
struct BathymetryOverlay {
    MosaicPicture picture;
    double ground_resolution_m = 0.0;
};

// The overlay of a coloured bathymetry grid: the picture placed at the grid's Web Mercator
// origin with its cell size.
BathymetryOverlay bathymetry_overlay(const MultibeamGrid& grid, RgbaPicture picture);

// Writes track.kml, then track.kmz when the options ask for KMZ and the web viewer folder when
// they ask for it, into `folder`. Each product fails alone: its line reads "ERROR: " and the
// error with its causes, and the next one is still attempted.
std::vector<OutputArtifact> write_bathymetry_exports(const std::filesystem::path& folder,
                                                     const SonarLog& track,
                                                     const BathymetryOverlay& overlay,
                                                     std::string_view survey_name,
                                                     const MultibeamOptions& options);

} // namespace kestrune
