/*
 * Builds a KML document of detected targets, with one shared pin style per class and a folder for
 * each class that has something to place. detections_kml_text walks the class table once,
 * collecting styles and folders in two separate strings, and joins them under the document header
 * at the end. For each class it selects the targets, ranks them, cuts the list and hands the rest
 * to append_placemark, which adds the balloon text. write_detections_kml puts the result on disk.
 */
#include "export/detections_kml.hpp"

#include "export/selections.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace kestrune {
namespace {

// The key both selects the detections and forms the style id, so it has to match the detector's
// class key. The label is only shown as the folder name.
struct KmlClass {
    std::string_view key;
    std::string_view label;
    std::string_view colour; // aabbggrr
};

// The order here is the order of the folders in the document.
constexpr std::array<KmlClass, 5> kClasses = {{
    {"wreck", "Wrecks", "ff6633ff"},
    {"structure", "Structure", "ff00aaff"},
    {"debris", "Debris", "ff0066ff"},
    {"baitball", "Bait balls / schools", "ffffdd00"},
    {"fish", "Fish", "ff88ff00"},
}};

constexpr std::size_t kMaxPinsPerClass = 250;
constexpr std::string_view kIconPath = "/mapfiles/kml/shapes/placemark_circle.png";

bool is_water_column_key(std::string_view key) {
    return key == "baitball" || key == "fish";
}

// Swimming targets are described by their height above the bottom, the others by their size and
// distance off track. A missing height reads as 0.0 m for the first kind and is left out for the
// second.
std::string balloon_summary(const TargetDetection& d, std::string_view key) {
    if (is_water_column_key(key)) {
        return "at " + fixed_text(d.range_m, 1) + " m, " + fixed_text(d.height_m.value_or(0.0), 1) +
               " m off the bottom (water " + fixed_text(d.depth_m, 1) + " m)";
    }
    std::string high;
    if (d.height_m) {
        high = ", about " + fixed_text(*d.height_m, 1) + " m high";
    }
    return fixed_text(d.length_m, 1) + " \u00d7 " + fixed_text(d.width_m, 1) + " m" + high + ", " +
           fixed_text(d.range_m, 0) + " m off track, water " + fixed_text(d.depth_m, 1) + " m";
}

// Appends to the caller's string, so the pins land in the order of the calls, inside the folder
// that is currently open.
void append_placemark(std::string& out, const TargetDetection& d, std::string_view key, int v) {
    const std::string visibility = std::to_string(v);
    // A target with no recorded sightings is shown as seen once.
    const std::uint32_t seen = d.sightings == 0 ? 1 : d.sightings;
    out += "    <Placemark>\n";
    out += "      <visibility>" + visibility + "</visibility>\n";
    out += "      <name>" + xml_escape(d.classification) + " " + xml_escape(d.size_class) +
           "</name>\n";
    // This must spell the id exactly as the Style element does, or the pin loses its colour and
    // icon.
    out += "      <styleUrl>#t_" + std::string(key) + "</styleUrl>\n";
    // CDATA hands the tags to the balloon as HTML, so the inserted texts are escaped to appear as
    // plain text. A confidence of 0.87 is shown as 87%.
    out += "      <description><![CDATA[<b>" + xml_escape(d.classification) + "</b> (" +
           xml_escape(d.size_class) + ", " + xml_escape(d.behavior) + ")<br/>" +
           xml_escape(balloon_summary(d, key)) + "<br/>" + xml_escape(d.note) + "<br/>Confidence " +
           fixed_text(d.confidence * 100.0, 0) + "% \u00b7 seen " + std::to_string(seen) +
           "\u00d7<br/><i>Experimental detection: a candidate, not an "
           "identification.</i>]]></description>\n";
    // KML puts longitude before latitude. Seven decimals resolve about a centimetre.
    out += "      <Point><coordinates>" + fixed_text(d.longitude, 7) + "," +
           fixed_text(d.latitude, 7) + ",0</coordinates></Point>\n";
    out += "    </Placemark>\n";
}

} // namespace

std::string detections_kml_text(const DetectionSummary& summary, std::string_view icon_host) {
    std::string styles;
    std::string folders;
    for (const KmlClass& c : kClasses) {
        // The style is written before the check for an empty class, so the five styles are present
        // in any document.
        styles += "  <Style id=\"t_" + std::string(c.key) + "\"><IconStyle><color>" +
                  std::string(c.colour) + "</color><scale>0.9</scale><Icon><href>" +
                  std::string(icon_host) + std::string(kIconPath) +
                  "</href></Icon></IconStyle><LabelStyle><scale>0.7</scale></LabelStyle>"
                  "</Style>\n";
        // The pointers refer to the summary's own detections, which are neither copied nor
        // reordered.
        std::vector<const TargetDetection*> placed =
            detections_of_class(std::span<const TargetDetection>(summary.detections), c.key);
        if (placed.empty()) {
            continue;
        }
        // Ranking has to precede the cut below, or the pins kept would not be the best ones. Equal
        // targets stay in the order they were selected.
        std::stable_sort(placed.begin(), placed.end(),
                         [](const TargetDetection* a, const TargetDetection* b) {
                             return ranks_before(*a, *b);
                         });
        // Fish are many and small: their folder starts hidden.
        const int visibility = c.key == "fish" ? 0 : 1;
        folders += "  <Folder>\n";
        // The name gives the full number placed, so a class of 400 reads 400 while holding 250
        // pins.
        folders += "    <name>" + std::string(c.label) + " (" + std::to_string(placed.size()) +
                   ")</name>\n";
        // The same value goes to the folder and its pins, so they start out shown or hidden
        // together.
        folders += "    <visibility>" + std::to_string(visibility) + "</visibility>\n";
        const std::size_t pins = std::min(placed.size(), kMaxPinsPerClass);
        for (std::size_t i = 0; i < pins; ++i) {
            append_placemark(folders, *placed[i], c.key, visibility);
        }
        folders += "  </Folder>\n";
    }
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n";
    out += "<Document>\n";
    out += "  <name>Kestrune targets (experimental)</name>\n";
    // The summary's own total is quoted, not the number of pins written.
    out += "  <description>" + std::to_string(summary.total_detections) +
           " candidate targets from rule-based detection. Check each against the "
           "imagery.</description>\n";
    out += styles;
    out += folders;
    out += "</Document>\n";
    out += "</kml>\n";
    return out;
}

Status write_detections_kml(const std::filesystem::path& path, const DetectionSummary& summary) {
    return with_write_context_path(write_file_atomic(path, detections_kml_text(summary)), path);
}

} // namespace kestrune
