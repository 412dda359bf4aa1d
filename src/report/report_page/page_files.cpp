/*
 * Hands out the report page's files as a static table of names and byte ranges. The bytes are
 * linked into the program from a generated source, where a pair of symbols marks the start and end
 * of a file. report_page_files builds the table on its first call and returns a view of it. One
 * entry comes from shared_page_file instead of from the symbols declared here.
 */
#include "report/report_page/page_files.hpp"

#include <array>

// Symbols of the generated viewer_assets_data.cpp: each file's first byte and one past its last.
extern "C" {
// The arrays have no size here, so sizeof cannot be used and a file's length follows from the
// distance between its two symbols. The names must match the generated definitions exactly, or the
// link fails. The explicit extern matters even inside the block: without it a const array would
// have internal linkage and need its definition here.
extern const std::uint8_t kestrune_report_index_html_begin[];
extern const std::uint8_t kestrune_report_index_html_end[];
extern const std::uint8_t kestrune_report_css_begin[];
extern const std::uint8_t kestrune_report_css_end[];
extern const std::uint8_t kestrune_report_js_begin[];
extern const std::uint8_t kestrune_report_js_end[];
extern const std::uint8_t kestrune_report_maps_js_begin[];
extern const std::uint8_t kestrune_report_maps_js_end[];
extern const std::uint8_t kestrune_report_settings_js_begin[];
extern const std::uint8_t kestrune_report_settings_js_end[];
extern const std::uint8_t kestrune_report_geom_js_begin[];
extern const std::uint8_t kestrune_report_geom_js_end[];
extern const std::uint8_t kestrune_report_measure_js_begin[];
extern const std::uint8_t kestrune_report_measure_js_end[];
extern const std::uint8_t kestrune_report_wcdraw_js_begin[];
extern const std::uint8_t kestrune_report_wcdraw_js_end[];
extern const std::uint8_t kestrune_report_measure_tab_js_begin[];
extern const std::uint8_t kestrune_report_measure_tab_js_end[];
extern const std::uint8_t kestrune_report_measure_canvas_js_begin[];
extern const std::uint8_t kestrune_report_measure_canvas_js_end[];
extern const std::uint8_t kestrune_report_measure_readout_js_begin[];
extern const std::uint8_t kestrune_report_measure_readout_js_end[];
extern const std::uint8_t kestrune_report_measure_saved_js_begin[];
extern const std::uint8_t kestrune_report_measure_saved_js_end[];
extern const std::uint8_t kestrune_report_measure_panels_js_begin[];
extern const std::uint8_t kestrune_report_measure_panels_js_end[];
extern const std::uint8_t kestrune_report_measure_input_js_begin[];
extern const std::uint8_t kestrune_report_measure_input_js_end[];
extern const std::uint8_t kestrune_report_measure_closer_js_begin[];
extern const std::uint8_t kestrune_report_measure_closer_js_end[];
extern const std::uint8_t kestrune_report_measure_start_js_begin[];
extern const std::uint8_t kestrune_report_measure_start_js_end[];
extern const std::uint8_t kestrune_report_display_js_begin[];
extern const std::uint8_t kestrune_report_display_js_end[];
// Adding a file takes a new pair here, an entry in the table below and a higher array count.
extern const std::uint8_t kestrune_report_ask_js_begin[];
extern const std::uint8_t kestrune_report_ask_js_end[];
}

namespace kestrune {

// The returned view points into static storage, so callers may keep it after the call without
// copying the table.
std::span<const EmbeddedFile> report_page_files() {
    // Built once, even when several threads make the first call together. The 19 entries are 18
    // files from the symbols above and one from shared_page_file; a further entry without a higher
    // count does not compile. Begin and end must belong to the same file: the symbols share one
    // type, so a mixed pair would still compile and give a wrong range.
    static const std::array<EmbeddedFile, 19> files{{
        {"index.html", {kestrune_report_index_html_begin, kestrune_report_index_html_end}},
        {"report.css", {kestrune_report_css_begin, kestrune_report_css_end}},
        {"report.js", {kestrune_report_js_begin, kestrune_report_js_end}},
        {"maps.js", {kestrune_report_maps_js_begin, kestrune_report_maps_js_end}},
        shared_page_file(),
        {"settings.js", {kestrune_report_settings_js_begin, kestrune_report_settings_js_end}},
        {"geom.js", {kestrune_report_geom_js_begin, kestrune_report_geom_js_end}},
        {"measure.js", {kestrune_report_measure_js_begin, kestrune_report_measure_js_end}},
        {"wcdraw.js", {kestrune_report_wcdraw_js_begin, kestrune_report_wcdraw_js_end}},
        {"measure_tab.js",
         {kestrune_report_measure_tab_js_begin, kestrune_report_measure_tab_js_end}},
        {"measure_canvas.js",
         {kestrune_report_measure_canvas_js_begin, kestrune_report_measure_canvas_js_end}},
        {"measure_readout.js",
         {kestrune_report_measure_readout_js_begin, kestrune_report_measure_readout_js_end}},
        {"measure_saved.js",
         {kestrune_report_measure_saved_js_begin, kestrune_report_measure_saved_js_end}},
        {"measure_panels.js",
         {kestrune_report_measure_panels_js_begin, kestrune_report_measure_panels_js_end}},
        {"measure_input.js",
         {kestrune_report_measure_input_js_begin, kestrune_report_measure_input_js_end}},
        {"measure_closer.js",
         {kestrune_report_measure_closer_js_begin, kestrune_report_measure_closer_js_end}},
        {"measure_start.js",
         {kestrune_report_measure_start_js_begin, kestrune_report_measure_start_js_end}},
        {"display.js", {kestrune_report_display_js_begin, kestrune_report_display_js_end}},
        {"ask.js", {kestrune_report_ask_js_begin, kestrune_report_ask_js_end}},
    }};
    return files;
}

} // namespace kestrune
