#pragma once

#include "export/viewer/assets.hpp"

#include <span>

// The report page's files, compiled into the program.
namespace kestrune {

// index.html, report.css, report.js (with maps.js, shared.js and settings.js), geom.js,
// measure.js (with wcdraw.js and measure_tab.js), display.js and ask.js, in that order;
// index.html loads every script of the list.
std::span<const EmbeddedFile> report_page_files();

} // namespace kestrune
