/*
 * Produces the run folder of one multibeam survey and the list of what was written there. The base
 * folder is made first and a fresh folder inside it second; one grid then feeds both pictures and
 * the map overlay, while the CSV, the summary and the track are taken straight from the survey,
 * untouched by the grid's ping screening. The pictures, CSV and summary are written in turn and
 * the first failure ends the run. The map exports come last and report their failures as entries
 * of the list.
 */
#include "multibeam/multibeam_products.hpp"

#include "export/output_paths.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/json_writer.hpp"
#include "model/length_unit.hpp"
#include "model/number_text.hpp"
#include "model/saturating_cast.hpp"
#include "model/text_utf8.hpp"
#include "multibeam/bathymetry_exports.hpp"
#include "multibeam/multibeam_grid.hpp"
#include "raster/encoding.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <utility>

namespace kestrune {
namespace {

constexpr std::uint64_t kDefaultGridCap = 4096;
// Memory grows with the square of this limit: 8192 x 8192 is about 67 million cells, and gridding
// holds some 28 bytes for each in sums, counts and means, before the pictures.
constexpr std::uint64_t kLargestGridCap = 8192;
constexpr std::size_t kCsvBufferBytes = 8 * 1024;

// A file name need not be valid UTF-8, while this stem also goes into the exports as the survey
// name; an unusable one is replaced by a fixed word.
std::string run_stem(const std::filesystem::path& input) {
    const std::string stem = input.stem().native();
    if (stem.empty() || !is_valid_utf8(stem)) {
        return "multibeam";
    }
    return stem;
}

std::filesystem::path base_folder(const std::filesystem::path& input,
                                  const MultibeamOptions& options) {
    if (options.output_dir) {
        return std::filesystem::path(*options.output_dir);
    }
    // A bare file name such as "line7.kmall" has an empty parent path; "." stands in for it, so
    // that there is a folder to create and to join names to.
    std::filesystem::path folder = input.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The sounding nearest the nadir: the least absolute across-track offset, the first on a tie;
// an offset that is not a number counts only when no sounding has another.
float nadir_depth(const MultibeamPing& ping) {
    if (ping.soundings.empty()) {
        // A ping without soundings shows up in the track with a depth of 0.
        return 0.0F;
    }
    const MultibeamSounding* nearest = &ping.soundings.front();
    // Starting at infinity with a strict comparison settles the special cases: a NaN offset never
    // compares less, and an equal one does not replace the earlier sounding. Offsets -3, 0.5 and
    // -0.5 pick the second.
    float best = std::numeric_limits<float>::infinity();
    for (const MultibeamSounding& s : ping.soundings) {
        const float offset = std::fabs(s.across_m);
        if (offset < best) {
            best = offset;
            nearest = &s;
        }
    }
    return nearest->depth_m;
}

// Writes the soundings of every ping, including pings that the grid leaves out as depth outliers,
// so the CSV can hold points with no part in the pictures.
Status write_soundings_csv(const std::filesystem::path& path, const MultibeamSurvey& survey) {
    AtomicFileWriter file(path, kCsvBufferBytes);
    file.append("longitude,latitude,depth_m,backscatter_db\n");
    // One string serves all lines and keeps its capacity between them, which spares an allocation
    // per sounding.
    std::string line;
    for (const MultibeamPing& ping : survey.pings) {
        for (const MultibeamSounding& s : ping.soundings) {
            line.clear();
            // Seven decimals of a degree resolve about a centimetre on the ground, in step with
            // the two decimals of the depth.
            line += fixed_text(s.longitude, 7);
            line += ',';
            line += fixed_text(s.latitude, 7);
            line += ',';
            line += fixed_text(s.depth_m, 2);
            line += ',';
            line += fixed_text(s.backscatter_db, 1);
            line += '\n';
            file.append(line);
        }
        // Checked once per ping to stop early on a large survey. The loop is only left, not the
        // function, so commit still delivers the status.
        if (file.failed()) {
            break;
        }
    }
    return file.commit();
}

// A product of the run folder: written whole, or the run ends with the writer's error.
Status write_product(std::vector<OutputArtifact>& artifacts, Status written, Product product,
                     const std::filesystem::path& path, std::string details) {
    // The write is an argument of the call and has already run here; on failure no entry is added
    // and the caller returns the error.
    if (!written) {
        return written;
    }
    artifacts.push_back(written_product(product, path_display_text(path), std::move(details)));
    return {};
}

} // namespace

std::uint64_t multibeam_run_grid_cap(std::optional<std::uint64_t> requested) {
    // A request of 20000 becomes 8192. Small requests pass unchanged, and the frame choice of the
    // grid later treats anything under 64 as 64.
    return requested ? std::min(*requested, kLargestGridCap) : kDefaultGridCap;
}

std::string write_multibeam_summary_json(const MultibeamSurvey& survey) {
    JsonWriter json(JsonLayout::pretty);
    json.begin_object();
    json.key("format").string(survey.format);
    json.key("echoSounderId").integer(survey.echo_sounder_id);
    json.key("pings").begin_array();
    // Only position and attitude go into the list; the soundings themselves are left to the CSV. A
    // survey without pings gives an empty array.
    for (const MultibeamPing& ping : survey.pings) {
        json.begin_object();
        json.key("time_s").f64(ping.time_s);
        json.key("latitude").f64(ping.latitude);
        json.key("longitude").f64(ping.longitude);
        json.key("heading_deg").f32(ping.heading_deg);
        json.key("transducer_depth_m").f32(ping.transducer_depth_m);
        json.end_object();
    }
    json.end_array();
    json.key("soundingCount").integer(survey.sounding_count);
    json.key("rejectedCount").integer(survey.rejected_count);
    json.key("skippedPartitioned").integer(survey.skipped_partitioned);
    json.key("depthMinM").f32(survey.depth_min_m);
    json.key("depthMaxM").f32(survey.depth_max_m);
    json.key("west").f64(survey.west);
    json.key("south").f64(survey.south);
    json.key("east").f64(survey.east);
    json.key("north").f64(survey.north);
    json.end_object();
    return json.take();
}

SonarLog multibeam_track_log(const MultibeamSurvey& survey) {
    SonarLog log;
    log.records_parsed = survey.pings.size();
    log.generation = kNotGarmin;
    log.pings.reserve(survey.pings.size());
    for (std::size_t i = 0; i < survey.pings.size(); ++i) {
        const MultibeamPing& source = survey.pings[i];
        SonarPing ping;
        ping.encoding = "multibeam";
        ping.heading_deg = source.heading_deg;
        // Seconds become whole milliseconds: 12.5 s is stored as 12500.
        ping.time_ms = saturating_cast<std::uint64_t>(source.time_s * 1000.0);
        ping.latitude = source.latitude;
        ping.longitude = source.longitude;
        // The index is limited before it is narrowed, so past the 32-bit range the sequence stays
        // at its maximum and does not start again from 0.
        ping.sequence = static_cast<std::uint32_t>(
            std::min<std::size_t>(i, std::numeric_limits<std::uint32_t>::max()));
        // One nadir value supplies the depth in both units and the altitude, so they are all 0 for
        // a ping without soundings.
        ping.depth_m = nadir_depth(source);
        ping.depth_ft = ping.depth_m * kFeetPerMetre;
        ping.altitude_m = ping.depth_m;
        log.pings.push_back(std::move(ping));
    }
    return log;
}

Result<ProductRun> write_multibeam_outputs(const std::filesystem::path& input,
                                           const MultibeamSurvey& survey,
                                           const MultibeamOptions& options) {
    const std::string stem = run_stem(input);
    const std::filesystem::path base = base_folder(input, options);
    // The base has to exist before the run's own folder can be created inside it.
    if (Status made = with_create_context(kestrune::create_directories(base), base); !made) {
        return fail(std::move(made.error()));
    }
    auto created = create_unique_output_dir(base, stem);
    if (!created) {
        return fail(std::move(created.error().error));
    }
    const std::filesystem::path folder = std::move(*created);

    ProductRun result;
    result.output_dir = path_display_text(folder);
    std::vector<OutputArtifact>& artifacts = result.artifacts;

    // Both pictures and the overlay come from this one grid, so their pixels cover the same cells.
    const MultibeamGrid grid =
        grid_multibeam_soundings(survey, multibeam_run_grid_cap(options.max_grid_dim));
    // The survey's depth range colours the picture only when fewer than 100 cells hold a depth.
    // The details text below quotes that range in either case, so it can be wider than the range
    // of the colours.
    RgbaPicture bathymetry = render_viridis_grid(grid, survey.depth_min_m, survey.depth_max_m);
    const std::filesystem::path bathymetry_path = folder / "bathymetry.png";
    const LengthUnit unit = length_unit_of(options.unit_system);
    if (Status written = write_product(
            artifacts, write_png_file(bathymetry_path, bathymetry), Product::bathymetry,
            bathymetry_path,
            fmt::format("Shaded bathymetry · {}×{} px · {}/px · depth {}–{}", uint_text(grid.cols),
                        uint_text(grid.rows), length_text(grid.ground_cell_m, unit, 1),
                        length_figure(survey.depth_min_m, unit, 1),
                        length_text(survey.depth_max_m, unit, 1)));
        !written) {
        return fail(std::move(written.error()));
    }

    const std::filesystem::path backscatter_path = folder / "backscatter.png";
    // A cell with a value is painted at least 1, so a picture of zeros alone means there was
    // nothing to show.
    const GrayPicture backscatter = render_backscatter_grid(grid);
    // Soundings without a backscatter value (or only below the floor) leave every cell black.
    if (std::ranges::none_of(backscatter.pixels, [](std::uint8_t v) { return v != 0; })) {
        // The skip is recorded as an entry, so the list still accounts for the picture and the run
        // goes on.
        artifacts.push_back(skipped_product(Product::backscatter,
                                            path_display_text(backscatter_path),
                                            "Skipped — no backscatter value in the soundings"));
    } else if (Status written = write_product(
                   artifacts, write_png_file(backscatter_path, backscatter), Product::backscatter,
                   backscatter_path, "Seabed backscatter on the same grid · 2–98 % stretch");
               !written) {
        return fail(std::move(written.error()));
    }

    const std::filesystem::path csv_path = folder / "soundings.csv";
    if (Status written = write_product(
            artifacts, write_soundings_csv(csv_path, survey), Product::soundings, csv_path,
            fmt::format("{} soundings from {} pings (lon, lat, depth, backscatter) · {} rejected "
                        "by the echosounder left out",
                        uint_text(survey.sounding_count), uint_text(survey.pings.size()),
                        uint_text(survey.rejected_count)));
        !written) {
        return fail(std::move(written.error()));
    }

    const std::filesystem::path json_path = folder / "multibeam.json";
    if (Status written = write_product(
            artifacts, write_file_atomic(json_path, write_multibeam_summary_json(survey)),
            Product::multibeam_summary, json_path,
            fmt::format("{} · EM {} · bounds, depth range and ping list", survey.format,
                        uint_text(survey.echo_sounder_id)));
        !written) {
        return fail(std::move(written.error()));
    }

    // Takes the pixels out of bathymetry without copying them, so this must stay after the PNG is
    // written.
    const BathymetryOverlay overlay = bathymetry_overlay(grid, std::move(bathymetry));
    // The survey name is the plain stem, even when the folder had to take a suffix such as _2.
    std::vector<OutputArtifact> exports =
        write_bathymetry_exports(folder, multibeam_track_log(survey), overlay, stem, options);
    // No status is checked, because a failed export is itself one of these entries; the run
    // succeeds regardless.
    artifacts.insert(artifacts.end(), std::make_move_iterator(exports.begin()),
                     std::make_move_iterator(exports.end()));
    return result;
}

} // namespace kestrune
