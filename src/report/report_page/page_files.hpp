#pragma once

#include "export/viewer/assets.hpp"

#include <span>

// The report page's files, compiled into the program.
namespace kestrune {

// index.html, report.css, report.js, geom.js, measure.js, display.js and ask.js, in that order.
std::span<const EmbeddedFile> report_page_files();

} // namespace kestrune
