/*
 * Builds the track document as one string and writes it to disk. The text starts with a camera
 * fitted to the fixes and two shared styles, then has one folder for the track line and one for a
 * thinned set of ping placemarks, which refer to the styles by id. The writer first makes sure
 * that some ping has a fix, names the document after the output folder, and hands back the
 * placemark count once the file is written.
 */
#include "export/kml.hpp"

#include "export/geo_records.hpp"
#include "export/kml_placemarks.hpp"
#include "export/output_paths.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/ranges.h>
#include <numbers>

namespace kestrune {
namespace {

constexpr std::size_t kPlacemarkCap = 600;
// A round figure for a degree of latitude. It only sets the camera distance, so the small error
// does not matter.
constexpr double kKmPerDegree = 111.0;
constexpr double kRangeFactor = 2.5;
constexpr double kMinRangeM = 200.0;

// The camera over the box of every fix of the recording; empty without one.
std::string look_at_lines(const SonarLog& log) {
    const std::optional<PositionBounds> bounds = position_bounds(log.pings);
    if (!bounds) {
        return {};
    }
    const double centre_lon = (bounds->min_longitude + bounds->max_longitude) / 2.0;
    const double centre_lat = (bounds->min_latitude + bounds->max_latitude) / 2.0;
    // A box 0.01 degrees tall gives 1.11 km. The width also needs the cosine, as meridians
    // converge: at latitude 60 a box 0.02 degrees wide is 1.11 km too.
    const double ns_km = std::fabs(bounds->max_latitude - bounds->min_latitude) * kKmPerDegree;
    const double ew_km = std::fabs(bounds->max_longitude - bounds->min_longitude) * kKmPerDegree *
                         std::cos(degrees_to_radians(centre_lat));
    // The longer side decides: 1.11 km becomes a range of 2775 m. A single fix has a box of size
    // zero, and the minimum keeps the camera 200 m off.
    const double range = std::max(std::max(ns_km, ew_km) * 1000.0 * kRangeFactor, kMinRangeM);
    return "  <LookAt>\n"
           "    <longitude>" +
           fixed_text(centre_lon, 6) +
           "</longitude>\n"
           "    <latitude>" +
           fixed_text(centre_lat, 6) +
           "</latitude>\n"
           "    <altitude>0</altitude>\n"
           "    <range>" +
           fixed_text(range, 0) +
           "</range>\n"
           "    <tilt>0</tilt>\n"
           "    <heading>0</heading>\n"
           "    <altitudeMode>relativeToGround</altitudeMode>\n"
           "  </LookAt>\n";
}

// The ids are what the placemarks name in their styleUrl, and each $[...] in the balloon is the
// name of a Data element in the ping placemarks. Renaming one side alone breaks the link.
std::string style_lines() {
    std::string out = "  <Style id=\"trackStyle\">\n"
                      "    <LineStyle><color>ffc4d42f</color><width>2.5</width></LineStyle>\n"
                      "    <PolyStyle><fill>0</fill></PolyStyle>\n"
                      "  </Style>\n"
                      "  <Style id=\"pingStyle\">\n"
                      "    <IconStyle>\n"
                      "      <color>ffffffff</color>\n"
                      "      <scale>0.35</scale>\n"
                      "      <Icon><href>";
    out += kEarthIconHost;
    // Of the three brackets that close the balloon text, the first belongs to $[sample_count] and
    // the other two end the CDATA section.
    out += "/mapfiles/kml/shapes/shaded_dot.png</href></Icon>\n"
           "    </IconStyle>\n"
           "    <BalloonStyle>\n"
           "      <text><![CDATA[<b>Ping</b><br/>\n"
           "Depth: <b>$[depth_ft] ft</b> ($[depth_m] m)<br/>\n"
           "Channel: $[channel]<br/>\n"
           "Samples: $[sample_count]]]></text>\n"
           "    </BalloonStyle>\n"
           "  </Style>\n";
    return out;
}

} // namespace

std::string kml_document_name(const std::filesystem::path& output_path) {
    // For runs/lake/track.kml this is "lake"; a bare track.kml has no parent and takes the fixed
    // name.
    const std::string folder = output_path.parent_path().filename().string();
    if (folder.empty() || !is_valid_utf8(folder)) {
        return "Kestrune survey";
    }
    return folder + " \u00b7 Kestrune";
}

TrackKml track_kml_document(const SonarLog& log, std::string_view document_name) {
    // 6000 pings give a step of 10. Fewer than 600 divide to 0, which is raised to 1 so that each
    // ping is a candidate.
    const std::size_t step = std::max<std::size_t>(log.pings.size() / kPlacemarkCap, 1);
    const std::vector<std::string> placemarks = kml_ping_placemarks(log.pings, step, kPlacemarkCap);
    // The line is drawn from its own selection of pings and is not thinned by the step.
    const std::vector<const SonarPing*> track = primary_track_pings(log);

    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                       "<Document>\n"
                       "  <name>";
    text += xml_escape(document_name);
    text += "</name>\n"
            "  <open>1</open>\n";
    text += look_at_lines(log);
    text += style_lines();
    text += "  <Folder>\n"
            "    <name>Trackline</name>\n"
            "    <Placemark>\n"
            "      <name>Track</name>\n"
            "      <styleUrl>#trackStyle</styleUrl>\n"
            "      <LineString>\n"
            "        <tessellate>1</tessellate>\n"
            "        <altitudeMode>clampToGround</altitudeMode>\n"
            "        <coordinates>\n"
            "              ";
    text += fmt::to_string(fmt::join(kml_track_coordinates(track), "\n              "));
    // The KMZ writer searches for the start of this folder name to rename and hide the folder, so
    // both places must change together.
    text += "\n"
            "        </coordinates>\n"
            "      </LineString>\n"
            "    </Placemark>\n"
            "  </Folder>\n"
            "  <Folder>\n"
            "    <name>Depth Pings (1-in-";
    text += uint_text(step);
    text += ")</name>\n";
    text += fmt::to_string(fmt::join(placemarks, "\n"));
    // The KMZ writer cuts the text at the closing Document tag and inserts its pictures there.
    text += "\n"
            "  </Folder>\n"
            "</Document>\n"
            "</kml>\n";
    // Pings without a fix yield no block, so this count can be lower than the number of pings
    // looked at.
    return {std::move(text), placemarks.size()};
}

Result<std::size_t> write_track_kml(const SonarLog& log, const std::filesystem::path& path) {
    // A track line without a point would put an empty document on the earth.
    if (std::none_of(log.pings.begin(), log.pings.end(), ping_has_fix)) {
        return fail("no ping has a geographic position: no track to draw");
    }
    const TrackKml document = track_kml_document(log, kml_document_name(path));
    Status written = kml_write_error(write_file_atomic(path, document.text), path);
    if (!written) {
        return fail(std::move(written.error()));
    }
    return document.placemarks;
}

} // namespace kestrune
