/*
 * Turns a written track KML into a KMZ with pictures. The document is read back, imagery is made
 * from the mosaic or, when that shows nothing, from strips along the track, and pass layers
 * follow. Each builder yields KML text together with the archive members its links name, so the
 * two must stay in step. The text is spliced in before the closing Document tag, and doc.kml goes
 * in front of the pictures. The members are deflated in parallel, zipped in memory and then
 * written in one go. A result of false means there was nothing to draw, which is not a failure.
 */
#include "export/kmz.hpp"

#include "export/echo_measures.hpp"
#include "export/output_paths.hpp"
#include "export/overlay_tiles.hpp"
#include "export/selections.hpp"
#include "export/survey_figures.hpp"
#include "export/swath_strips.hpp"
#include "imaging/enhance.hpp"
#include "imaging/intensity.hpp"
#include "model/deflate.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/invariant.hpp"
#include "model/number_text.hpp"
#include "model/parallel.hpp"
#include "model/sonar_log.hpp"
#include "model/text.hpp"
#include "raster/encoding.hpp"
#include "raster/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <memory>
#include <numbers>
#include <zip.h>
#include <zlib.h>

namespace kestrune {
namespace {

// Halving of the mosaic stops at the first level whose two sides both fit within this.
constexpr std::uint32_t kTileSide = 1024;
constexpr std::uint32_t kStripWidth = 1024;
// A strip gets one pixel row for each of its pings, up to this many.
constexpr std::uint32_t kStripMaxRows = 512;
// Tested against the side with more positioned pings, both before any work starts and again when
// the strips are built.
constexpr std::size_t kMinStripPings = 4;
constexpr std::size_t kShortestSegment = 12;
constexpr std::size_t kLongestSegment = 48;
constexpr double kStripFeather = 0.03;
// 3600 seconds an hour over 1852 metres a nautical mile.
constexpr double kKnotsPerMetrePerSecond = 1.94384;
// DOS date of 1980-01-01: years since 1980 << 9 | month << 5 | day.
constexpr std::uint16_t kDosDate1980 = (1 << 5) | 1;

// Must match the attribute in the track KML letter for letter, since it is searched for there to
// add the second namespace.
constexpr std::string_view kKmlNamespace = "xmlns=\"http://www.opengis.net/kml/2.2\"";
constexpr std::string_view kGxNamespace = " xmlns:gx=\"http://www.google.com/kml/ext/2.2\"";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text. The namespace replacement contains the very
    // text it replaces, so resuming at the same place would never end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Nine decimals of a degree are about a tenth of a millimetre on the ground, so neighbouring tiles
// share their edges without a visible gap.
std::string lat_lon_box(double north, double south, double east, double west) {
    return "<north>" + fixed_text(north, 9) + "</north><south>" + fixed_text(south, 9) +
           "</south><east>" + fixed_text(east, 9) + "</east><west>" + fixed_text(west, 9) +
           "</west>";
}

// --- Mosaic folder -------------------------------------------------------------------------

struct OpaqueBox {
    // In mosaic pixels, with row 0 at the north edge. The left and top are inclusive, so the width
    // is x1 - x0.
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0; // exclusive
    std::uint32_t y1 = 0;
};

// Finds the smallest box around the pixels whose alpha is not zero, or nothing for a wholly
// transparent picture. Opaque pixels at (5,2) and (3,4) give x from 3 to 6 and y from 2 to 5, a
// crop of 3 by 3.
std::optional<OpaqueBox> opaque_box(const MosaicPicture& mosaic) {
    std::optional<OpaqueBox> box;
    for (std::uint32_t y = 0; y < mosaic.height; ++y) {
        const std::uint8_t* row = &mosaic.pixels[std::size_t{y} * mosaic.width * 4];
        for (std::uint32_t x = 0; x < mosaic.width; ++x) {
            if (row[std::size_t{x} * 4 + 3] == 0) {
                continue;
            }
            if (!box) {
                box = OpaqueBox{x, y, x + 1, y + 1};
            } else {
                box->x0 = std::min(box->x0, x);
                box->x1 = std::max(box->x1, x + 1);
                // Rows are visited from the top down, so the latest hit is also the lowest, and y0
                // keeps the row of the first hit.
                box->y1 = y + 1;
            }
        }
    }
    return box;
}

// Expects a box that lies inside the mosaic. Source rows are mosaic.width pixels apart and target
// rows only w, so the copy goes row by row.
RgbaPicture crop(const MosaicPicture& mosaic, const OpaqueBox& box) {
    const std::uint32_t w = box.x1 - box.x0;
    const std::uint32_t h = box.y1 - box.y0;
    RgbaPicture out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto from =
            mosaic.pixels.begin() +
            static_cast<std::ptrdiff_t>((std::size_t{box.y0 + y} * mosaic.width + box.x0) * 4);
        std::copy(from, from + static_cast<std::ptrdiff_t>(std::size_t{w} * 4),
                  out.pixels.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w * 4));
    }
    return out;
}

// --- Swath strips --------------------------------------------------------------------------

struct SwathStrip {
    std::size_t index = 0; // the segment's place in the segment list
    // Both numbers count within the leading side's list of positioned pings, not within the log,
    // and the last one is inclusive.
    std::size_t first_ping = 0;
    std::size_t last_ping = 0;
    float avg_depth_ft = 0.0F;
    float avg_speed_kts = 0.0F;
    // Counter-clockwise from the lower left, the order gx:LatLonQuad asks for. The quad can lie at
    // any angle, so a strip follows the boat's heading.
    std::array<std::array<double, 2>, 4> quad{}; // lon, lat: lower-left, lower-right, ...
};

// Needs at least one ping, as it divides by the count; the strips call it with two or more.
float average_depth_ft(std::span<const SonarPing* const> pings) {
    float sum = 0.0F;
    for (const SonarPing* ping : pings) {
        sum += ping->depth_ft;
    }
    return sum / static_cast<float>(pings.size());
}

float average_speed_kts(std::span<const SonarPing* const> pings) {
    // Fix to fix, GPS wander adds up to more than the boat's speed: the recording's own speed
    // over ground, where it stands for the track, is the survey report's basis too.
    const SurveySpeeds recorded = survey_speed_samples(pings);
    if (recorded.basis == SpeedBasis::Recorded) {
        return static_cast<float>(time_weighted_mean_speed(recorded.samples) *
                                  kKnotsPerMetrePerSecond);
    }
    // Without a usable recorded speed, the sum of the distances is divided by the sum of the
    // times, so a long interval weighs more than a short one.
    double metres = 0.0;
    std::uint64_t millis = 0;
    const SonarPing* previous = nullptr;
    for (const SonarPing* ping : pings) {
        if (!ping_has_fix(*ping)) {
            // The previous fix is kept, so the next pair spans the gap.
            continue;
        }
        // A pair counts only when its time really rises. This also keeps the unsigned difference
        // from wrapping when the clock steps back.
        if (previous != nullptr && previous->time_ms != 0 && ping->time_ms > previous->time_ms) {
            // Over the short way between two fixes the ground is taken as flat, with longitude
            // shrunk by the cosine of the latitude.
            const double dlat = (ping->latitude - previous->latitude) * kMetresPerDegree;
            const double dlon = (ping->longitude - previous->longitude) * kMetresPerDegree *
                                std::cos(degrees_to_radians(ping->latitude));
            metres += std::sqrt(dlat * dlat + dlon * dlon);
            millis += ping->time_ms - previous->time_ms;
        }
        // Moves on even when the pair was not counted, so a bad time stamp affects only the pairs
        // it belongs to.
        previous = ping;
    }
    // No pair counted: the speed is given as 0 instead of dividing by zero.
    if (millis == 0) {
        return 0.0F;
    }
    // 30 m in 10 s is 3 m/s, or 5.83 knots.
    return static_cast<float>(metres / (static_cast<double>(millis) / 1000.0) *
                              kKnotsPerMetrePerSecond);
}

// `member` must be the picture's path in the archive, as the link is resolved there. The Data
// names below are the ones the balloon text refers to.
std::string strip_overlay_text(const SwathStrip& strip, std::string_view member) {
    std::vector<std::string> corners;
    for (const auto& [lon, lat] : strip.quad) {
        corners.push_back(fixed_text(lon, 7) + "," + fixed_text(lat, 7) + ",0");
    }
    std::string text = "  <GroundOverlay>\n"
                       "    <name>Segment " +
                       uint_text(strip.index) + "</name>\n";
    text += "    <ExtendedData>\n";
    text += "      <Data name=\"ping_start\"><value>" + uint_text(strip.first_ping) +
            "</value></Data>\n";
    text +=
        "      <Data name=\"ping_end\"><value>" + uint_text(strip.last_ping) + "</value></Data>\n";
    text += "      <Data name=\"avg_depth_ft\"><value>" +
            fixed_text(static_cast<double>(strip.avg_depth_ft), 1) + "</value></Data>\n";
    text += "      <Data name=\"avg_speed_kts\"><value>" +
            fixed_text(static_cast<double>(strip.avg_speed_kts), 2) + "</value></Data>\n";
    text += "    </ExtendedData>\n";
    text += "    <Style><BalloonStyle><text><![CDATA[<b>Segment</b><br/>Pings "
            "<b>$[ping_start]</b>\u2013<b>$[ping_end]</b><br/>Avg depth <b>$[avg_depth_ft] "
            "ft</b><br/>Speed <b>$[avg_speed_kts] kt</b>]]></text></BalloonStyle></Style>\n";
    text += "    <color>ffffffff</color>\n";
    // Later segments draw over earlier ones where they overlap.
    text += "    <drawOrder>" + uint_text(strip.index + 1) + "</drawOrder>\n";
    text += "    <Icon><href>" + std::string(member) + "</href></Icon>\n";
    text += "    <altitude>0</altitude>\n"
            "    <altitudeMode>clampToGround</altitudeMode>\n";
    // The gx prefix is declared only when kmz_document extends the root element, so this text is
    // not valid in the plain track KML.
    text += "    <gx:LatLonQuad><coordinates>" + fmt::to_string(fmt::join(corners, " ")) +
            "</coordinates></gx:LatLonQuad>\n";
    text += "  </GroundOverlay>";
    return text;
}

// The two lists run in parallel: members[i] is the picture that overlays[i] links to. A strip that
// could not be encoded is in neither.
struct StripProducts {
    std::vector<ArchiveEntry> members;
    std::vector<std::string> overlays;
};

// The strips of the side with more positioned pings (starboard on a tie), each drawn with the
// other side's pings of the same time span.
StripProducts swath_strip_products(const TrackKmzRequest& request, const PingRefs& port,
                                   const PingRefs& starboard) {
    StripProducts out;
    const bool port_leads = port.size() > starboard.size();
    const PingRefs& lead = port_leads ? port : starboard;
    const PingRefs& other = port_leads ? starboard : port;
    // An empty result, not an error; the caller decides whether other pictures remain.
    if (lead.size() < kMinStripPings) {
        return out;
    }

    const SwathSegmentParams params = swath_segment_params(lead);
    // The suggested length is held between 12 and 48 pings: 200 becomes 48 and 5 becomes 12.
    const std::size_t longest = std::clamp(params.max_pings, kShortestSegment, kLongestSegment);
    const std::vector<TrackStrip> segments = split_track_strips(lead, longest, params.turn_rad);
    // One value for each leading ping, so the segment ranges index this list and the pings alike.
    const std::vector<std::uint64_t> onsets = running_median(echo_onset_indices(lead));
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const TrackStrip& segment : segments) {
        ranges.emplace_back(segment.start, segment.end);
    }
    const std::vector<std::span<const SonarPing* const>> spans = segment_ping_slices(ranges, lead);
    // The loop below reads edges i and i + 1, so there must be one more edge than segments.
    // Neighbouring strips share an edge and so join without a gap.
    const std::vector<SwathEdgePair> edges =
        swath_edge_points(spans, segment_value_medians(ranges, lead, onsets));

    // Levels are worked out once for a whole side and used for each of its strips, so that
    // brightness does not jump from one segment to the next. A side without pings has none.
    const auto levels_for = [&](const PingRefs& pings, std::optional<std::uint32_t> channel) {
        return pings.empty()
                   ? std::nullopt
                   : std::optional(wing_levels(pings, channel_nadir_gap(request.discovery, channel),
                                               request.tuning));
    };
    // The pointer refers into the optional, so the two level objects must outlive the wings that
    // use them.
    const auto pointer = [](const std::optional<WingLevels>& levels) {
        return levels ? &*levels : nullptr;
    };
    const std::optional<WingLevels> port_levels = levels_for(port, request.pair.port);
    const std::optional<WingLevels> starboard_levels =
        levels_for(starboard, request.pair.starboard);
    const StripContext context{request.log, request.discovery, request.alignments, request.colormap,
                               request.tuning};

    std::vector<SwathStrip> strips;
    std::vector<RgbPicture> pictures;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        const std::span<const SonarPing* const> own = spans[i];
        // One ping has no extent along the track. Skipping it leaves `strips` shorter than
        // `spans`, which is why each strip stores its own segment index.
        if (own.size() < 2) {
            continue;
        }
        // Kept in a named list because the wing holds only a view of it while the picture is
        // drawn.
        const PingRefs windowed =
            pings_in_time_window(other, own.front()->time_ms, own.back()->time_ms);
        const std::span<const SonarPing* const> side = windowed;
        // Port pings go to the port wing whichever side leads; only the choice of the full segment
        // or the time window changes.
        const StripWing port_wing{port_leads ? own : side, request.pair.port, pointer(port_levels)};
        const StripWing starboard_wing{port_leads ? side : own, request.pair.starboard,
                                       pointer(starboard_levels)};
        const auto rows =
            static_cast<std::uint32_t>(std::min<std::size_t>(own.size(), kStripMaxRows));
        pictures.push_back(
            render_strip_picture(port_wing, starboard_wing, kStripWidth, rows, context));
        SwathStrip strip;
        strip.index = i;
        strip.first_ping = segments[i].start;
        // The segment end is exclusive. The test for 0 keeps the unsigned subtraction from
        // wrapping.
        strip.last_ping = segments[i].end == 0 ? 0 : segments[i].end - 1;
        strip.avg_depth_ft = average_depth_ft(own);
        strip.avg_speed_kts = average_speed_kts(own);
        const SwathEdgePair& before = edges[i];
        const SwathEdgePair& after = edges[i + 1];
        // The picture's lower edge lies at the segment's end and its upper edge at the start, with
        // port on the left.
        strip.quad = {{{after.port_longitude, after.port_latitude},
                       {after.starboard_longitude, after.starboard_latitude},
                       {before.starboard_longitude, before.starboard_latitude},
                       {before.port_longitude, before.port_latitude}}};
        strips.push_back(strip);
    }

    // The pictures are equalized together as one set, so they must all be drawn before the first
    // is encoded. That is why drawing and encoding are two loops.
    if (mosaic_enhance_enabled()) {
        (void)equalize_palette_image(std::span(pictures), request.colormap, request.tuning);
    }
    for (std::size_t i = 0; i < strips.size(); ++i) {
        const RgbaPicture overlay = overlay_rgba_from_luma(pictures[i], kStripFeather);
        // Segment 7 becomes seg_0007. Numbers of skipped segments stay unused.
        const std::string stem = fmt::format("seg_{:04}", strips[i].index);
        std::string member = stem + ".png";
        // PNG is tried first and WebP second, with the member name following the format. If both
        // fail, only this strip is left out.
        Result<std::vector<std::uint8_t>> bytes = encode_png_rgba(overlay);
        if (!bytes) {
            member = stem + ".webp";
            bytes = encode_webp_rgba(overlay);
        }
        if (!bytes) {
            continue;
        }
        // The text must be made first: the next line moves the name away.
        out.overlays.push_back(strip_overlay_text(strips[i], member));
        out.members.push_back({std::move(member), std::move(*bytes)});
    }
    return out;
}

// Ends without a line feed, because whatever is spliced in behind it starts with one.
std::string strips_folder_text(const std::vector<std::string>& overlays) {
    return "  <Folder>\n"
           "    <name>Swath strips (per segment)</name>\n"
           "    <open>0</open>\n" +
           fmt::to_string(fmt::join(overlays, "\n")) + "\n  </Folder>";
}

// --- Pass layers ---------------------------------------------------------------------------

// Zero-padded to three characters after an optional sign, like "{:03.0f}".
std::string padded_degrees(double degrees) {
    // 7 becomes 007 and 123 stays as it is. A minus sign counts towards the width, so -5 becomes
    // -05.
    std::string text = fixed_text(degrees, 0);
    const bool negative = text.starts_with('-');
    const std::size_t digits = text.size() - (negative ? 1 : 0);
    if (digits < (negative ? 2U : 3U) && std::all_of(text.begin() + (negative ? 1 : 0), text.end(),
                                                     [](char c) { return c >= '0' && c <= '9'; })) {
        text.insert(negative ? 1 : 0, (negative ? 2U : 3U) - digits, '0');
    }
    return text;
}

// Returns the folder text and appends the tiles to `members`. On failure `members` may already
// hold tiles of earlier layers, so the caller must give up the whole list.
Result<std::string> pass_layers_folder(std::span<const KmzPassLayer> layers,
                                       std::vector<ArchiveEntry>& members) {
    if (layers.empty()) {
        return std::string();
    }
    std::string text = "\n  <Folder>\n"
                       "    <name>Passes (one layer per pass and side)</name>\n"
                       "    <visibility>0</visibility>\n"
                       "    <open>0</open>\n"
                       "    <description>Untick the blended mosaic and tick a pass to see it "
                       "alone. Where passes overlap, the one lower in this list draws on "
                       "top.</description>\n";
    for (std::size_t position = 0; position < layers.size(); ++position) {
        const KmzPassLayer& layer = layers[position];
        // A pass folder opens whenever the number changes, so the layers of one pass must be
        // adjacent. Numbers 1, 1, 2 open folders at positions 0 and 2; the order 1, 2, 1 would
        // open three.
        if (position == 0 || layer.number != layers[position - 1].number) {
            if (position > 0) {
                text += "    </Folder>\n";
            }
            // Name, length and heading come from the first layer of the pass; those of the other
            // side are not shown.
            text += "    <Folder>\n      <name>" + xml_escape(layer.name) + " \u00b7 " +
                    fixed_text(layer.length_m, 0) + " m \u00b7 heading " +
                    padded_degrees(layer.heading_deg) + "\u00b0</name>\n";
            text += "      <visibility>0</visibility>\n"
                    "      <open>0</open>\n";
        }
        // The pass number and side in the prefix keep tile names apart between layers: pass 3 on
        // the port side gives passes/s03_port.
        Result<std::vector<MosaicOverlayTile>> tiles =
            cut_mosaic_tiles(layer.picture, layer.west, layer.south, layer.cell,
                             fmt::format("passes/s{:02}_{}", layer.number, layer.side));
        if (!tiles) {
            return fail(std::move(tiles.error()));
        }
        const std::string label = layer.side == "port" ? "Port" : "Starboard";
        for (std::size_t t = 0; t < tiles->size(); ++t) {
            MosaicOverlayTile& tile = (*tiles)[t];
            // Tiles are numbered from 1, and only when the layer was cut into more than one.
            const std::string name =
                tiles->size() >= 2 ? label + " (" + uint_text(t + 1) + ")" : label;
            // Starting at 2000 puts the passes above the mosaic's levels, which start at 1000, and
            // adding the position makes later layers draw on top.
            text += "      <GroundOverlay>\n"
                    "        <name>" +
                    xml_escape(name) +
                    "</name>\n"
                    "        <visibility>0</visibility>\n"
                    "        <drawOrder>" +
                    uint_text(2000 + position) +
                    "</drawOrder>\n"
                    "        <Icon><href>" +
                    xml_escape(tile.name) +
                    "</href></Icon>\n"
                    "        <LatLonBox>" +
                    lat_lon_box(tile.north, tile.south, tile.east, tile.west) +
                    "</LatLonBox>\n"
                    "      </GroundOverlay>\n";
            // The name is moved only after the link above has been written from it.
            members.push_back({std::move(tile.name), std::move(tile.png)});
        }
    }
    // Closes the last pass folder, which the loop leaves open, and then the outer one.
    text += "    </Folder>\n"
            "  </Folder>";
    return text;
}

// The picture is not packed: the viewer requests it for the current view once the layer is
// switched on. Its draw order of 1 keeps it below the mosaic.
std::string chart_overlay_text() {
    std::string text = "\n  <GroundOverlay>\n"
                       "    <name>NOAA nautical chart (online, not for navigation)</name>\n"
                       "    <visibility>0</visibility>\n"
                       "    <description>Depth soundings and contours from NOAA's chart display "
                       "service, drawn under the sonar. Lower the mosaic's opacity to see "
                       "through to it.</description>\n"
                       "    <drawOrder>1</drawOrder>\n"
                       "    <Icon>\n"
                       "      <href>";
    text += kNauticalChartHost;
    // Ampersands are written as entities because the address stands in XML. The viewer fills in
    // the bracketed fields of viewFormat and adds them to the address.
    text += "/arcgis/rest/services/MCS/NOAAChartDisplay/MapServer/exts/MaritimeChartService/"
            "MapServer/export?bboxSR=4326&amp;imageSR=4326&amp;format=png&amp;transparent=true"
            "&amp;f=image</href>\n"
            "      <viewRefreshMode>onStop</viewRefreshMode>\n"
            "      <viewRefreshTime>1</viewRefreshTime>\n"
            "      <viewBoundScale>0.85</viewBoundScale>\n"
            "      <viewFormat>bbox=[bboxWest],[bboxSouth],[bboxEast],[bboxNorth]&amp;size=["
            "horizPixels],[vertPixels]</viewFormat>\n"
            "    </Icon>\n"
            "    <LatLonBox><north>90</north><south>-90</south><east>180</east><west>-180</west>"
            "</LatLonBox>\n"
            "  </GroundOverlay>";
    return text;
}

// The depth placemarks start hidden and closed under their KMZ name.
std::string with_depth_folder_hidden(std::string kml) {
    constexpr std::string_view kOld = "<name>Depth Pings";
    const std::size_t at = kml.find(kOld);
    if (at != std::string::npos) {
        // Only the start of the name is replaced, so the step stays: "Depth Pings (1-in-10)"
        // becomes "Depth soundings (1-in-10)".
        kml.replace(at, kOld.size(),
                    "<visibility>0</visibility>\n    <open>0</open>\n    <name>Depth soundings");
    }
    return kml;
}

std::string kmz_document(std::string kml, std::string_view imagery, std::string_view passes,
                         bool chart_overlay) {
    // The last closing tag is taken, so that the new layers land at the end of the document. Text
    // without one is returned as it came, with no layers added.
    const std::size_t end = kml.rfind("</Document>");
    if (end == std::string::npos) {
        return kml;
    }
    // This drops the closing lines, which are written again once the layers are in.
    kml.resize(end);
    kml += imagery;
    kml += passes;
    if (chart_overlay) {
        kml += chart_overlay_text();
    }
    kml += "\n</Document>\n</kml>";
    // The strips use gx:LatLonQuad, and an XML reader rejects a prefix that is not declared on an
    // enclosing element.
    return replace_all(std::move(kml), kKmlNamespace,
                       std::string(kKmlNamespace) + std::string(kGxNamespace));
}

// --- Archive -------------------------------------------------------------------------------

struct ZipDiscard {
    // Drops the archive without writing it, which is what the early error returns need.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

// The message is read before the error is finalized, since its text may be stored there. The error
// must not be used afterwards.
Error zip_failure(zip_error_t* error) {
    Error out(zip_error_strerror(error));
    zip_error_fini(error);
    return out;
}

// A member deflated before the archive is written, so that the members compress on the pool:
// the archive writer copies data whose description says it is already deflated. Level and
// settings are the writer's own defaults, so the bytes are what it would have written.
struct DeflatedMember {
    std::vector<std::uint8_t> bytes;
    // Size and checksum describe the data before compression, as the ZIP directory requires.
    zip_uint64_t size = 0;
    zip_uint32_t crc = 0;
    bool ok = false;
};

DeflatedMember deflate_member(std::span<const std::uint8_t> data) {
    DeflatedMember member;
    member.size = data.size();
    // The checksum starts from zlib's initial value. The _z form takes a full-size length, where
    // plain crc32 takes a 32-bit one.
    member.crc = static_cast<zip_uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), data.data(), static_cast<z_size_t>(data.size())));
    // A member the compressor cannot take is left to the writer to deflate.
    DeflateSettings settings;
    settings.level = Z_BEST_COMPRESSION;
    settings.mem_level = MAX_MEM_LEVEL;
    settings.strategy = Z_DEFAULT_STRATEGY;
    // ZIP stores a bare deflate stream, without the zlib header and trailer.
    std::optional<std::vector<std::uint8_t>> deflated = deflate_raw(data, settings);
    member.ok = deflated.has_value();
    if (deflated) {
        member.bytes = std::move(*deflated);
    }
    return member;
}

// The archive writer's view of one deflated member.
struct DeflatedSource {
    // Borrowed, not owned. libzip reads the data only when the archive is closed, so the member
    // must live until then.
    const DeflatedMember* member = nullptr;
    zip_uint64_t offset = 0;
    zip_error_t error{};
};

// libzip calls this with one command at a time. A negative result means failure, and the reason is
// then fetched with ZIP_SOURCE_ERROR.
zip_int64_t deflated_source(void* state, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
    auto* source = static_cast<DeflatedSource*>(state);
    const DeflatedMember& member = *source->member;
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Each opening reads from the start again, as libzip may open a source more than once.
        source->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // Once everything has been handed out the count is 0, which libzip takes as the end of the
        // data.
        const zip_uint64_t left = member.bytes.size() - source->offset;
        const zip_uint64_t count = std::min(length, left);
        std::memcpy(data, member.bytes.data() + source->offset, count);
        source->offset += count;
        return static_cast<zip_int64_t>(count);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = member.size;
        stat->comp_size = member.bytes.size();
        // Naming the method as deflate is what makes libzip copy the bytes instead of compressing
        // them a second time.
        stat->comp_method = ZIP_CM_DEFLATE;
        stat->encryption_method = ZIP_EM_NONE;
        stat->crc = member.crc;
        // libzip looks only at fields whose bit is set here.
        stat->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                      ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // The flag the writer sets for its own deflate at its default, the highest, level.
        if (length < sizeof(zip_file_attributes_t)) {
            zip_error_set(&source->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto* attributes = static_cast<zip_file_attributes_t*>(data);
        zip_file_attributes_init(attributes);
        attributes->valid = ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->general_purpose_bit_flags = 0x0002;
        // The mask names the two bits this source speaks for; of these, the value sets the lower
        // and clears the upper.
        attributes->general_purpose_bit_mask = 0x0006;
        return sizeof(zip_file_attributes_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        // The state belongs to the source, so it is deleted with it, and nothing may touch it
        // after this command.
        zip_error_fini(&source->error);
        delete source;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list of commands ends with -1. Seeking is not offered, so the data can only be read
        // from front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// On success the source owns the state and frees it through ZIP_SOURCE_FREE. If no source was
// made, that command never comes, so the state is freed here.
zip_source_t* deflated_member_source(zip_t* archive, const DeflatedMember& member) {
    auto* state = new DeflatedSource{&member, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(archive, deflated_source, state);
    if (source == nullptr) {
        zip_error_fini(&state->error);
        delete state;
    }
    return source;
}

Result<std::vector<std::uint8_t>> zip_archive_bytes(std::span<const ArchiveEntry> members) {
    // Sized in advance so that each task writes only its own slot. Declared before the archive, it
    // also outlives it on an early return.
    std::vector<DeflatedMember> deflated(members.size());
    parallel_for_each_index(
        members.size(), [&](std::size_t i) { deflated[i] = deflate_member(members[i].contents); });
    zip_error_t error;
    zip_error_init(&error);
    // An empty source in memory that takes the archive's bytes when it is closed.
    std::unique_ptr<zip_source_t, ZipSourceFree> buffer(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        return fail(zip_failure(&error));
    }
    // If opening fails, the buffer still belongs to the pointer above and is freed there.
    std::unique_ptr<zip_t, ZipDiscard> archive(
        zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
    if (!archive) {
        return fail(zip_failure(&error));
    }
    // The archive owns the buffer from here on; a reference of our own keeps it past the
    // closing, when the written bytes are read back from it.
    zip_source_keep(buffer.get());
    for (std::size_t i = 0; i < members.size(); ++i) {
        // Neither kind of source copies the data, and the 0 passed to the buffer source tells
        // libzip not to free it. The contents must therefore stay unchanged until the archive is
        // closed.
        const ArchiveEntry& member = members[i];
        // A member the compressor could not take (memory) is left to the writer to deflate.
        zip_source_t* source = deflated[i].ok
                                   ? deflated_member_source(archive.get(), deflated[i])
                                   : zip_source_buffer(archive.get(), member.contents.data(),
                                                       member.contents.size(), 0);
        if (source == nullptr) {
            return fail(Error(zip_strerror(archive.get())));
        }
        // Without the overwrite flag a second member of the same path is refused, so a duplicate
        // name fails the whole archive.
        const zip_int64_t index =
            zip_file_add(archive.get(), member.path.c_str(), source, ZIP_FL_ENC_UTF_8);
        // The archive takes over a source only when the call succeeds, so here it must be freed by
        // hand.
        if (index < 0) {
            zip_source_free(source);
            return fail(Error(zip_strerror(archive.get())));
        }
        const auto at = static_cast<zip_uint64_t>(index);
        // A fixed date in place of the clock, so that the time of the run does not change the
        // archive's bytes.
        if (zip_set_file_compression(archive.get(), at, ZIP_CM_DEFLATE, 0) < 0 ||
            zip_file_set_dostime(archive.get(), at, 0, kDosDate1980, 0) < 0) {
            return fail(Error(zip_strerror(archive.get())));
        }
    }
    // The sources are read and the archive written only here. If closing fails the archive still
    // exists, and the pointer discards it on return.
    if (zip_close(archive.get()) < 0) {
        return fail(Error(zip_strerror(archive.get())));
    }
    (void)archive.release(); // closed and freed by zip_close

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_open(buffer.get()) < 0) {
        return fail(Error(zip_error_strerror(zip_source_error(buffer.get()))));
    }
    std::vector<std::uint8_t> bytes;
    if (zip_source_stat(buffer.get(), &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) != 0) {
        bytes.resize(stat.size);
    }
    const zip_int64_t read = zip_source_read(buffer.get(), bytes.data(), bytes.size());
    zip_source_close(buffer.get());
    // A short read counts as a failure, so a truncated archive is never passed on.
    if (read < 0 || static_cast<zip_uint64_t>(read) != bytes.size()) {
        return fail(Error(zip_error_strerror(zip_source_error(buffer.get()))));
    }
    return bytes;
}

} // namespace

// An empty optional is a success that says the mosaic has no opaque pixel, which sends the caller
// to the strips. Otherwise the text and the tiles belong together.
Result<std::optional<KmzMosaicFolder>> write_kmz_mosaic_folder(const MosaicPicture& mosaic) {
    check_invariant(mosaic.pixels.size() == std::size_t{mosaic.width} * mosaic.height * 4,
                    "mosaic picture size");
    const std::optional<OpaqueBox> box = opaque_box(mosaic);
    if (!box) {
        return std::optional<KmzMosaicFolder>();
    }
    std::vector<RgbaPicture> levels;
    levels.push_back(crop(mosaic, *box));
    // 3000 by 1500 gives levels of 3000 by 1500, 1500 by 750 and 750 by 375. The lower bound of 1
    // keeps a long thin picture from shrinking to nothing.
    while (levels.back().width > kTileSide || levels.back().height > kTileSide) {
        const RgbaPicture& last = levels.back();
        // The reference into the list is used up before push_back runs, which may move the stored
        // levels.
        levels.push_back(resize_rgba_triangle(last, std::max(last.width / 2, 1U),
                                              std::max(last.height / 2, 1U)));
    }

    KmzMosaicFolder folder;
    folder.text = "  <Folder>\n"
                  "    <name>Sidescan mosaic</name>\n"
                  "    <open>0</open>\n"
                  "    <description>Seamless north-up mosaic (overlaps blended, slant-range "
                  "corrected). Tiles stream by zoom level.</description>\n";
    const std::size_t count = levels.size();
    // The height before cropping, because positions are measured from the whole mosaic's corner.
    const double full_height = mosaic.height;
    // Every level's tiles encode at once: the coarse levels have too few tiles to fill the pool
    // on their own.
    std::vector<Result<std::vector<MosaicOverlayTile>>> cut(count, fail("not cut"));
    parallel_for_each_index(count, [&](std::size_t level) {
        cut[level] = cut_mosaic_tiles(levels[level], mosaic.min_x, mosaic.min_y, mosaic.cell,
                                      fmt::format("mosaic/L{}", level));
    });
    // Results are gathered in level order after the parallel part, so the text does not depend on
    // which level finished first.
    for (std::size_t level = 0; level < count; ++level) {
        Result<std::vector<MosaicOverlayTile>>& tiles = cut[level];
        if (!tiles) {
            return fail(std::move(tiles.error()));
        }
        // How many full-resolution pixels one pixel of this level covers along a side: 1, 2, 4 and
        // so on.
        const double scale = std::ldexp(1.0, static_cast<int>(level));
        // The coarsest level has no lower limit, so something shows from far away; the finest has
        // no upper limit, which KML writes as -1. The ranges of 256 to 2048 overlap, so one level
        // is still visible while the next comes in.
        const int min_lod = level + 1 == count ? 0 : 256;
        const int max_lod = level == 0 ? -1 : 2048;
        // With three levels, level 0 gets 1002 and level 2 gets 1000, so finer tiles cover coarser
        // ones.
        const std::size_t draw_order = 1000 + (count - 1) - level;
        for (MosaicOverlayTile& tile : *tiles) {
            // Counted in full-resolution pixels from the crop corner of the whole picture.
            const auto row_y = [&](double row) {
                // Rows count down from the north while the projected y grows up from min_y, hence
                // the subtraction. With a height of 3000 and y0 of 100, row 512 of level 1 is full
                // row 1124, which lies 1876 cells above min_y.
                return web_mercator_latitude((full_height - (row * scale + box->y0)) * mosaic.cell +
                                             mosaic.min_y);
            };
            const auto column_x = [&](double column) {
                return web_mercator_longitude((column * scale + box->x0) * mosaic.cell +
                                              mosaic.min_x);
            };
            const double north = row_y(tile.y);
            const double south = row_y(static_cast<double>(tile.y) + tile.height);
            const double west = column_x(tile.x);
            const double east = column_x(static_cast<double>(tile.x) + tile.width);
            // The same box serves as the region that decides visibility and as the place of the
            // picture.
            const std::string box_text = lat_lon_box(north, south, east, west);
            folder.text += fmt::format(
                "    <GroundOverlay>\n      <name>L{} {},{}</name>\n      "
                "<Region><LatLonAltBox>{}</LatLonAltBox><Lod><minLodPixels>{}</"
                "minLodPixels><maxLodPixels>{}</maxLodPixels></Lod></Region>\n      "
                "<drawOrder>{}</drawOrder>\n      <Icon><href>{}</href></Icon>\n      "
                "<LatLonBox>{}</LatLonBox>\n    </GroundOverlay>\n",
                level, tile.x, tile.y, box_text, min_lod, max_lod, draw_order, tile.name, box_text);
            folder.tiles.push_back({std::move(tile.name), std::move(tile.png)});
        }
    }
    folder.text += "  </Folder>";
    return std::optional(std::move(folder));
}

Result<bool> write_track_kmz(const TrackKmzRequest& request) {
    // Read before anything else, so a missing track KML is an error even when there would be
    // nothing to draw.
    Result<std::string> kml =
        kml_read_for_kmz_error(read_file_text(request.kml_path), request.kml_path);
    if (!kml) {
        return fail(std::move(kml.error()));
    }
    const SidescanPair& pair = request.pair;
    const bool has_mosaic = request.mosaic != nullptr;
    // Pass layers alone do not make a KMZ: without a channel pair or a mosaic the answer is false.
    if (!pair.port && !pair.starboard && !has_mosaic) {
        return false;
    }
    const PingsByChannel by_channel = group_channels_by_id(request.log);
    // A side that is not set and a channel that is not in the log both give an empty list.
    const auto channel_pings = [&](std::optional<std::uint32_t> channel) {
        const auto found = channel ? by_channel.find(*channel) : by_channel.end();
        return found == by_channel.end() ? PingRefs{} : pings_with_fix(found->second);
    };
    const PingRefs port = channel_pings(pair.port);
    const PingRefs starboard = channel_pings(pair.starboard);
    if (!has_mosaic && std::max(port.size(), starboard.size()) < kMinStripPings) {
        return false;
    }

    std::vector<ArchiveEntry> members;
    std::string imagery;
    if (has_mosaic) {
        Result<std::optional<KmzMosaicFolder>> folder = write_kmz_mosaic_folder(*request.mosaic);
        if (!folder) {
            return fail(std::move(folder.error()));
        }
        if (*folder && !(*folder)->text.empty()) {
            imagery = std::move((*folder)->text);
            for (MosaicTile& tile : (*folder)->tiles) {
                members.push_back(std::move(tile));
            }
        }
    }
    // The strips only show where the mosaic has nothing to show, so they are drawn only then.
    if (imagery.empty()) {
        StripProducts strips = swath_strip_products(request, port, starboard);
        // With a mosaic that is blank the work goes on, as the pass layers may still supply
        // pictures.
        if (!has_mosaic && strips.members.empty()) {
            return false;
        }
        imagery = strips_folder_text(strips.overlays);
        // Replaces the list, which is still empty whenever this branch runs.
        members = std::move(strips.members);
    }
    // Must come after the imagery: it appends its tiles, and the assignment above would throw them
    // away.
    Result<std::string> passes = pass_layers_folder(request.pass_layers, members);
    if (!passes) {
        return fail(std::move(passes.error()));
    }
    // A document without a single picture is a track, not a map: track.kml already is one.
    if (members.empty()) {
        return false;
    }

    const std::string doc = kmz_document(with_depth_folder_hidden(std::move(*kml)), imagery,
                                         *passes, request.chart_overlay);
    // Put in front because viewers open the first KML of the archive as its root document.
    members.insert(members.begin(), ArchiveEntry{"doc.kml", {doc.begin(), doc.end()}});
    Status written = write_kmz_archive(request.kmz_path, members);
    if (!written) {
        return fail(std::move(written.error()));
    }
    return true;
}

// The archive is complete in memory before the file is touched, so a failure while zipping leaves
// an existing KMZ as it was.
Status write_kmz_archive(const std::filesystem::path& path, std::span<const ArchiveEntry> members) {
    Result<std::vector<std::uint8_t>> bytes = zip_archive_bytes(members);
    if (!bytes) {
        return fail(std::move(bytes.error()));
    }
    return kmz_create_error(write_file_atomic(path, *bytes), path);
}

} // namespace kestrune
