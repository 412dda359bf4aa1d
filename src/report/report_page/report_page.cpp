/*
 * Assembles the survey report folder. It collects figures, detections, pictures, links and file
 * lists in one ReportData, writes that as a data script beside the fixed page files, and then
 * commits the staged folder to its final place. Files go to the staged path, while links are
 * written as seen from the final report/ folder, so they start with "../". A product that is
 * absent just leaves its link empty, but a failure to write the detections, the data script or a
 * page file ends the build. The products must already be in the output folder, since links and
 * file lists are read from disk.
 */
#include "report/report_page/report_page.hpp"

#include "export/output_paths.hpp"
#include "model/base64.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/input_notes.hpp"
#include "model/sonar_log.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"
#include "raster/palettes.hpp"
#include "report/report_page/page_files.hpp"
#include "report/report_page/ping_sets.hpp"
#include "report/report_page/report_detections.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fmt/format.h>

namespace kestrune {
namespace {

namespace fs = std::filesystem;

// Beside the page, written by a reviewer's delivery, never by a run once it is there.
constexpr const char* kCloserLooksName = "closer-looks.js";

constexpr std::string_view kProgramVersion = "0.9.3";

// Sums the regular files at every depth. A walk that fails ends early with the sum so far. Errors
// on a single file go to their own code, so they add 0 and do not stop the walk.
std::uint64_t folder_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code size_ec;
        if (it->is_regular_file(size_ec)) {
            const std::uint64_t size = it->file_size(size_ec);
            // file_size answers the largest possible number on an error, which must not enter the
            // sum.
            total += size_ec ? 0 : size;
        }
    }
    return total;
}

// Both members point at string literals, so a copy stays valid for the whole run.
struct GroupKind {
    const char* group;
    const char* kind;
};

// Expects a lower-cased name, since the comparisons are exact. The extension picks the group; for
// JSON and pictures the start of the name refines it: "mosaic_ch4.png" is a mosaic image,
// "track.json" plain JSON.
GroupKind file_group_kind(const std::string& lower_name) {
    const std::size_t dot = lower_name.rfind('.');
    // A name without a dot serves as its own extension.
    const std::string ext = dot == std::string::npos ? lower_name : lower_name.substr(dot + 1);
    if (ext == "mbtiles") {
        return {"GIS", "Map tiles (MBTiles)"};
    }
    if (ext == "geojson") {
        return {"GIS", "GeoJSON"};
    }
    if (ext == "json") {
        if (lower_name.starts_with("arcgis")) {
            return {"GIS", "ArcGIS layer"};
        }
        if (lower_name.starts_with("detections")) {
            return {"Detections", "Detections (JSON)"};
        }
        return {"Data", "JSON"};
    }
    if (ext == "html") {
        return {"Viewers", "Web page"};
    }
    if (ext == "png" || ext == "jpg" || ext == "webp") {
        if (lower_name.starts_with("mosaic")) {
            return {"Imagery", "Mosaic image"};
        }
        if (lower_name.starts_with("waterfall")) {
            return {"Imagery", "Waterfall image"};
        }
        return {"Imagery", "Image"};
    }
    if (ext == "mp4") {
        return {"Video", "Video"};
    }
    if (ext == "kmz" || ext == "kml") {
        return {"Google Earth", "Google Earth file"};
    }
    if (ext == "csv") {
        return {"Data", "Table (CSV)"};
    }
    return {"Other", "File"};
}

// Only a written product describes a file: a skipped or failed line's words are about a file
// that is not there.
std::string artifact_details(const fs::path& entry, std::span<const OutputArtifact> artifacts) {
    for (const OutputArtifact& artifact : artifacts) {
        if (artifact.status != ArtifactStatus::written) {
            continue;
        }
        const fs::path path(artifact.path);
        if (path == entry || path.parent_path() == entry) {
            return artifact.details;
        }
    }
    return "";
}

std::string utc_now_text() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // gmtime_r fills the local struct, where gmtime would use storage shared between threads.
    gmtime_r(&now, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return std::string(text, length);
}

// The label puts the folder's name inside the report into the error, since `folder` itself lies in
// the staged folder.
Status create_report_folder(const fs::path& folder, std::string_view label) {
    Status made = kestrune::create_directories(folder);
    if (!made) {
        return fail(std::move(made.error()).with_context("create " + std::string(label)));
    }
    return {};
}

} // namespace

// Works on bytes, so one UTF-8 character can become several escapes: "é" turns into %C3%A9 and a
// space into %20. A slash stays, so whole relative paths may be passed. A percent sign is escaped
// too, so text must not be encoded twice.
std::string percent_encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // Where char is signed, a byte above 127 would be negative, and the shift would index
        // outside kHex.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        }
    }
    return out;
}

// The list comes from the disk; `artifacts` only adds details. A folder that cannot be read gives
// an empty list, and an error midway keeps the entries found so far.
std::vector<ReportFile> list_output_files(const fs::path& output_dir,
                                          std::span<const OutputArtifact> artifacts) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(output_dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        entries.push_back(it->path());
    }
    // Directory order is unspecified; sorting gives the same list for the same files.
    std::sort(entries.begin(), entries.end());
    std::vector<ReportFile> files;
    for (const fs::path& entry : entries) {
        const std::string name = path_display_text(entry.filename());
        if (name == "report" || name.starts_with(".")) {
            continue;
        }
        ReportFile file;
        file.name = name;
        file.details = artifact_details(entry, artifacts);
        std::error_code kind_ec;
        const std::string lower = ascii_lowered(name);
        // An entry whose type cannot be read answers false here and is listed as a file.
        if (fs::is_directory(entry, kind_ec)) {
            file.path = "../" + percent_encode_path(name) + "/";
            file.bytes = folder_size(entry);
            const bool viewer = lower == "viewer";
            file.group = viewer ? "Viewers" : "Other";
            file.kind = viewer ? "Interactive survey viewer" : "Folder";
            file.is_dir = true;
        } else {
            file.path = "../" + percent_encode_path(name);
            std::error_code size_ec;
            const std::uintmax_t size = fs::file_size(entry, size_ec);
            // As in folder_size, the error value of file_size is replaced by 0.
            file.bytes = size_ec ? 0 : size;
            const GroupKind gk = file_group_kind(lower);
            file.group = gk.group;
            file.kind = gk.kind;
        }
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<ReportUnmade> list_unmade_products(std::span<const OutputArtifact> artifacts) {
    std::vector<ReportUnmade> unmade;
    for (const OutputArtifact& artifact : artifacts) {
        if (artifact.status == ArtifactStatus::written) {
            continue;
        }
        const ProductRow& row = product_row(artifact.product);
        // The last part of the line's path text, whichever separator it was written with.
        const std::size_t cut = artifact.path.find_last_of("/\\");
        // Without a separator the whole path is the name; "out/track.kmz" gives "track.kmz".
        std::string name = cut == std::string::npos ? artifact.path : artifact.path.substr(cut + 1);
        unmade.push_back(ReportUnmade{std::string(row.key), std::string(row.label),
                                      std::string(artifact_status_text(artifact.status)),
                                      std::move(name), artifact.details});
    }
    return unmade;
}

std::optional<std::string> parent_relative_link(const fs::path& output_dir,
                                                std::string_view relative) {
    std::error_code ec;
    // The file is looked up from the output folder, but the link is meant for a page one level
    // below it. An error while looking counts as absent.
    if (!fs::exists(output_dir / fs::path(relative), ec)) {
        return std::nullopt;
    }
    return "../" + percent_encode_path(relative);
}

// Each link reflects what is on disk at the time of the call, so this must run after the products
// are written. The page refers to the viewer's own library and data files instead of holding
// copies.
ReportLinks report_links(const fs::path& output_dir) {
    const auto link = [&](std::string_view relative) {
        return parent_relative_link(output_dir, relative);
    };
    ReportLinks links;
    links.maplibre_js = link("viewer/lib/maplibre-gl.js");
    links.maplibre_css = link("viewer/lib/maplibre-gl.css");
    links.mosaic_js = link("viewer/mosaic.js");
    links.track_js = link("viewer/data.js");
    links.viewer = link("viewer/index.html");
    links.kmz = link("track.kmz");
    links.kml = link("track.kml");
    links.detections_kml = link("detections.kml");
    links.detections_geojson = link("detections.geojson");
    links.video = link("sonar_waterfall.mp4");
    links.video_lossless = link("sonar_waterfall_lossless.mp4");
    links.mbtiles = link("sonar.mbtiles");
    links.arcgis = link("arcgis_layer.json");
    return links;
}

ReportMeta build_report_meta(const ReportInputs& inputs, const SurveyFigures& figures) {
    ReportMeta meta;
    const fs::path stem = inputs.input_path.stem();
    // Only the last extension is dropped: "lake.v2.csv" gives "lake.v2". An empty path has an
    // empty stem and gets the general title.
    meta.title = stem.empty() ? "Survey" : path_display_text(stem);
    meta.input_file = path_display_text(inputs.input_path.filename());
    meta.format = figures.format;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(inputs.input_path, ec);
    meta.input_bytes = ec ? 0 : size;
    meta.generated_utc = utc_now_text();
    meta.version = std::string(kProgramVersion);
    meta.processing_seconds = inputs.elapsed_s;
    meta.water_column = inputs.water_column;
    meta.notes = input_notes_for_user(inputs.log->notes);
    return meta;
}

std::map<std::string, std::string> encode_palettes() {
    std::map<std::string, std::string> tables;
    for (const char* name :
         {"amber", "grayscale", "viridis", "magma", "inferno", "jet", "ocean", "iron"}) {
        std::vector<std::uint8_t> bytes;
        // 256 colours of three bytes; as 768 divides by three, the Base64 text is 1024 characters
        // without padding.
        bytes.reserve(768);
        for (int i = 0; i < 256; ++i) {
            // Dividing by 255 makes both ends exact: entry 0 is 0.0 and entry 255 is 1.0.
            const Rgb colour = palette_color(name, static_cast<float>(i) / 255.0F);
            bytes.insert(bytes.end(), {colour.red, colour.green, colour.blue});
        }
        tables[name] = base64_encode(bytes);
    }
    return tables;
}

// The log is dereferenced at once and must not be null; `detections` may be.
Result<OutputArtifact> build_survey_report(const ReportInputs& inputs) {
    const SonarLog& log = *inputs.log;
    // Built in a hidden folder beside its place: the page appears with all its files, or not at
    // all. Other files in an earlier report folder stay.
    const fs::path final_dir = inputs.output_dir / "report";
    Result<StagedFolder> staged = StagedFolder::create(final_dir, StagedFolder::Earlier::merge);
    if (!staged) {
        return fail(std::move(staged.error()).with_context("create report/img"));
    }
    // Refers to a path reached through `staged`, which therefore has to live until the commit.
    const fs::path& report_dir = staged->path();
    if (Status made = create_report_folder(report_dir / "img", "report/img"); !made) {
        return fail(std::move(made.error()));
    }
    if (Status made = create_report_folder(report_dir / "detections", "report/detections"); !made) {
        return fail(std::move(made.error()));
    }

    ReportData report;
    const std::vector<ReportSide> sides = survey_sides(log, inputs.port, inputs.starboard);
    // The viewer shows the same figures from the same computation.
    const SurveyFigures figures = survey_figures(log, sides);
    report.survey = compute_survey_stats(figures, sides);
    report.survey.channel_list = recording_channels(log);
    // With no sides there is no front(), and the track series keeps its default.
    if (!sides.empty()) {
        report.series = sample_track_series(sides.front().pings, sides.front().borrowed_depths_m);
    }
    report.intensity = side_intensities(sides, log.format);

    // A null pointer becomes an empty optional, so the report can tell "not run" from "nothing
    // found".
    std::optional<DetectionSummary> summary;
    if (inputs.detections != nullptr) {
        summary = *inputs.detections;
    }
    Result<ReportDetections> detections = build_report_detections(summary, sides, report_dir);
    if (!detections) {
        return fail(std::move(detections.error()));
    }
    // Only the entries are moved out; `highlights` is still read for the product line at the end.
    report.detections = std::move(detections->detections);
    report.detection_counts = detections->counts;

    report.images = make_picture_previews(inputs.output_dir, report_dir);
    report.links = report_links(inputs.output_dir);
    // A negative percentage leaves the record's default unset.
    report.geo = build_geo_record(inputs.grid, log, inputs.output_dir, -1);
    // Needs the geo record and the detection entries filled in above. It also works without a geo
    // record, taking the bounds from the viewer's tile list.
    report.overview = render_overview(report.geo, report.detections, inputs.output_dir, report_dir);
    report.pingsets = build_ping_sets(log, inputs.port, inputs.starboard, inputs.output_dir);
    report.files = list_output_files(inputs.output_dir, inputs.artifacts);
    report.unmade = list_unmade_products(inputs.artifacts);
    report.meta = build_report_meta(inputs, figures);
    report.palettes = encode_palettes();

    if (Status written =
            write_file_atomic(report_dir / "report-data.js", report_data_script(report));
        !written) {
        return fail(std::move(written.error()));
    }
    // Unlike a picture preview, which is skipped when it fails, a page file that cannot be written
    // fails the report.
    for (const EmbeddedFile& file : report_page_files()) {
        if (Status written = write_file_atomic(report_dir / file.name, file.bytes); !written) {
            return fail(std::move(written.error()));
        }
    }
    // The page asks for the closer looks a reviewer delivers beside it later. Until they come an
    // empty list stands in, so that no browser reports a missing file; a delivered list stays.
    std::error_code code;
    // Looks in the final folder, not the staged one, because a delivered list lives there. With no
    // file of that name in the staged folder, the merge has nothing to replace it with.
    if (!fs::exists(final_dir / kCloserLooksName, code)) {
        if (Status written = write_file_atomic(report_dir / kCloserLooksName,
                                               std::string_view("var CLOSER_LOOKS = [];\n"));
            !written) {
            return fail(std::move(written.error()));
        }
    }
    if (Status committed = staged->commit(); !committed) {
        return fail(
            std::move(committed.error()).with_context("write " + path_display_text(final_dir)));
    }
    // Names the final path; the staged one is only a working place.
    return written_product(
        Product::survey_report, path_display_text(final_dir / "index.html"),
        fmt::format("Survey report page · metrics, map with chart underlays, {} detection "
                    "highlights, all outputs",
                    detections->highlights));
}

} // namespace kestrune
