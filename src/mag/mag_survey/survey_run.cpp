/*
 * Takes one log through processing and writes the survey's products into a new folder.
 * run_mag_survey creates the folder, processes the readings and passes both to
 * write_mag_survey_outputs, which writes tables, tracks, plots, maps, the summary and the page in
 * turn. A ProductState travels through the helpers and gathers the artifact list, picture captions
 * and profile paths; the page is written last because it shows what was gathered. The first failed
 * write ends the run with its error, and nothing here removes the files written before it.
 */
#include "mag/mag_survey/survey_run.hpp"

#include "export/output_paths.hpp"
#include "mag/mag_survey/maps.hpp"
#include "mag/mag_survey/plots.hpp"
#include "mag/mag_survey/process.hpp"
#include "mag/mag_survey/summary.hpp"
#include "mag/mag_survey/summary_page.hpp"
#include "mag/mag_survey/track_products.hpp"
#include "model/error_context.hpp"
#include "model/file_io.hpp"
#include "model/geodesy.hpp"
#include "model/number_text.hpp"
#include "model/text.hpp"
#include "model/text_utf8.hpp"

#include <cmath>
#include <numbers>

namespace kestrune {
namespace {

// What the writers leave behind for later steps. Pictures hold names relative to the page, while
// profiles hold the paths as the sheet writer returned them. map_text describes the whole-survey
// residual map and stays empty when no line maps are drawn.
struct ProductState {
    std::vector<OutputArtifact> artifacts;
    std::vector<MagPicture> pictures;
    std::vector<MagPicture> patch_pictures;
    std::vector<std::filesystem::path> profiles;
    std::string map_text;
};

// Writes the dense patches' maps; appends their artifacts and pictures.
Status write_patch_maps(const MagSurvey& survey, const std::filesystem::path& folder,
                        ProductState& state) {
    const std::vector<DensePatch> patches = find_dense_patches(survey);
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it spans half
    // the metres it does at the equator. One value taken at the reference latitude serves all the
    // patches.
    const double m_lon =
        std::cos(degrees_to_radians(survey.reference_lat)) * kSphereMetresPerDegree;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        const DensePatch& p = patches[i];
        // Block numbers start at 1 in titles, captions and file names, so index 0 becomes block1.
        const std::string n = uint_text(i + 1);
        // Eight lines with 12400 m of track in a patch of 600 by 400 m read "BLOCK 1 - 8 LINES -
        // 12.4 KM OF LINE - 600 X 400 M".
        const std::string heading = "BLOCK " + n + " - " + uint_text(p.lines) + " LINES - " +
                                    fixed_text(p.line_length_m / 1000.0, 1) + " KM OF LINE - " +
                                    fixed_text(p.x1 - p.x0, 0) + " X " +
                                    fixed_text(p.y1 - p.y0, 0) + " M";
        // The bounds are metres from the survey's reference point, so the middle is turned into
        // degrees and added to it: y from 200 to 400 puts the centre 300 m north of the reference.
        const double lat = survey.reference_lat + ((p.y0 + p.y1) / 2.0) / kSphereMetresPerDegree;
        const double lon = survey.reference_lon + ((p.x0 + p.x1) / 2.0) / m_lon;
        // Both x bounds come first, then both y bounds. They are plain numbers, so a mixed order
        // would compile and map the wrong area.
        const MapArea area{p.x0, p.x1, p.y0, p.y1};
        const std::string residual_name = "block" + n + "_residual_map.png";
        const std::string analytic_name = "block" + n + "_analytic_signal_map.png";
        // Only success matters here; the map statistics are used for the whole-survey residual map
        // alone.
        if (auto r = grid_mag_lines(survey, MapKind::Residual, "RESIDUAL (NT) " + heading,
                                    folder / residual_name, area);
            !r) {
            return std::unexpected(r.error());
        }
        // An artifact is recorded only after its file was written, so a failed map is not listed
        // as a product.
        push_output_artifact(state.artifacts, Product::residual_map, folder / residual_name,
                             "Dense patch " + n + " centred " + fixed_text(lat, 4) + ", " +
                                 fixed_text(lon, 4) + ": residual map");
        if (auto r =
                grid_mag_lines(survey, MapKind::AnalyticSignal, "ANALYTIC SIGNAL (NT) " + heading,
                               folder / analytic_name, area);
            !r) {
            return std::unexpected(r.error());
        }
        push_output_artifact(state.artifacts, Product::analytic_signal_map, folder / analytic_name,
                             "Dense patch " + n + ": analytic signal map");
        // The captions wait until both maps of the patch exist. They carry the bare file name
        // because the page lies in the same folder.
        state.patch_pictures.emplace_back("Dense patch " + n + " residual (centre " +
                                              fixed_text(lat, 4) + ", " + fixed_text(lon, 4) + ")",
                                          residual_name);
        state.patch_pictures.emplace_back("Dense patch " + n + " analytic signal", analytic_name);
    }
    return {};
}

// Called only for a survey with lines. The whole-survey maps come first, then the patches, then
// the profile sheets, and a failure in one leaves out those after it.
Status write_line_products(const MagSurvey& survey, std::string_view display_name,
                           const std::filesystem::path& folder, ProductState& state) {
    const std::string upper = ascii_uppered(display_name);
    // The missing area asks for the whole survey, where the patch maps pass their own bounds. This
    // is the one map whose statistics are kept.
    Result<MapStats> residual =
        grid_mag_lines(survey, MapKind::Residual, "RESIDUAL MAP (NT)  " + upper,
                       folder / "residual_map.png", std::nullopt);
    if (!residual) {
        return std::unexpected(residual.error());
    }
    // filled_fraction runs from 0 to 1, so 0.123 reads as 12.3 %. The text is stored because the
    // details of mag_summary.json repeat it much later.
    state.map_text = "cell " + fixed_text(residual->cell_m, 0) + " m, " +
                     fixed_text(residual->filled_fraction * 100.0, 1) +
                     " % of the image area filled";
    push_output_artifact(state.artifacts, Product::residual_map, folder / "residual_map.png",
                         "Residual map: " + state.map_text +
                             "; empty where lines are too far apart; not diurnally corrected");
    state.pictures.emplace_back("Residual map (picks marked with a cross)", "residual_map.png");
    if (auto r =
            grid_mag_lines(survey, MapKind::AnalyticSignal, "ANALYTIC SIGNAL MAP (NT)  " + upper,
                           folder / "analytic_signal_map.png", std::nullopt);
        !r) {
        return std::unexpected(r.error());
    }
    push_output_artifact(state.artifacts, Product::analytic_signal_map,
                         folder / "analytic_signal_map.png",
                         "Analytic signal map (amplitude of the residual and its Hilbert pair)");
    state.pictures.emplace_back("Analytic signal map", "analytic_signal_map.png");
    if (Status patches = write_patch_maps(survey, folder, state); !patches) {
        return patches;
    }
    Result<std::vector<std::string>> sheets = write_profile_sheets(folder, survey);
    if (!sheets) {
        return std::unexpected(sheets.error());
    }
    for (const std::string& sheet : *sheets) {
        // The sheet names are used without the folder in front, unlike the map names, so
        // write_profile_sheets has to return paths that already include it.
        state.profiles.emplace_back(sheet);
        push_output_artifact(
            state.artifacts, Product::line_profiles, sheet,
            "Per-line profiles: residual and analytic signal against distance, picks ticked");
    }
    return {};
}

} // namespace

// Names the output folder after the input file without its last extension: data/line7.csv gives
// line7 and a.b.csv gives a.b. A path that ends in a separator, or a stem that is not valid UTF-8,
// gives "mag". The UTF-8 test matters because the name is also used as text in titles when the log
// has no survey name.
std::string mag_folder_name(const std::filesystem::path& input_path) {
    if (!input_path.has_filename()) {
        return "mag";
    }
    const std::string stem = input_path.stem().string();
    if (stem.empty() || !is_valid_utf8(stem)) {
        return "mag";
    }
    return stem;
}

// For files that are already written, so call it after the write was checked. Products left out on
// purpose go through skipped_product instead.
void push_output_artifact(std::vector<OutputArtifact>& artifacts, Product product,
                          const std::filesystem::path& path, std::string details) {
    artifacts.push_back(written_product(product, path_display_text(path), std::move(details)));
}

// Returns the artifacts in the order they were produced. On failure only the error comes back, and
// the list gathered so far is lost with the local state.
Result<std::vector<OutputArtifact>>
write_mag_survey_outputs(const std::filesystem::path& input_path, const MagLog& log,
                         const MagSurvey& survey, const std::filesystem::path& output_folder) {
    // The namespace is spelled out because the path argument would otherwise also bring in
    // std::filesystem::create_directories through argument-dependent lookup.
    if (Status made =
            with_create_context(kestrune::create_directories(output_folder), output_folder);
        !made) {
        return std::unexpected(made.error());
    }
    const std::string folder_name = mag_folder_name(input_path);
    // The track files and map titles use this name. The page receives folder_name instead and
    // makes the same choice between the two itself.
    const std::string display_name = log.survey ? *log.survey : folder_name;
    const std::filesystem::path& dir = output_folder;
    ProductState state;
    const std::string label(kMagPickLabel);

    // Written even when no reading was kept; the count in its details is then 0.
    if (Status s = write_mag_cleaned_csv(dir / "mag_cleaned.csv", survey, log); !s) {
        return std::unexpected(s.error());
    }
    push_output_artifact(state.artifacts, Product::mag_cleaned, dir / "mag_cleaned.csv",
                         uint_text(survey.samples.size()) +
                             " readings kept after the quality step; slow part, residual and "
                             "analytic signal per reading");
    // The tracks and the time plot need at least one sample and are passed over without an entry
    // when there is none.
    if (!survey.samples.empty()) {
        // The track is drawn along the survey lines: readings that make no line and no pick
        // leave the layers without a feature, which is no map.
        if (residual_track_segments(survey).empty() && survey.anomalies.empty()) {
            // Nothing is written here, yet both files are listed as skipped under the paths they
            // would have had, so the list explains their absence. Both conditions must hold: picks
            // without a track segment still make a map.
            for (const auto& [product, name] :
                 {std::pair{Product::residual_track_geojson, "track_residual.geojson"},
                  std::pair{Product::residual_track_kml, "track_residual.kml"}}) {
                state.artifacts.push_back(
                    skipped_product(product, path_display_text(dir / name),
                                    "Skipped — no survey line or pick to draw"));
            }
        } else {
            if (Status s = write_residual_track_geojson(dir / "track_residual.geojson",
                                                        display_name, survey);
                !s) {
                return std::unexpected(s.error());
            }
            push_output_artifact(state.artifacts, Product::residual_track_geojson,
                                 dir / "track_residual.geojson",
                                 "Track coloured by residual (nT) with the picks");
            if (Status s =
                    write_residual_track_kml(dir / "track_residual.kml", display_name, survey);
                !s) {
                return std::unexpected(s.error());
            }
            push_output_artifact(state.artifacts, Product::residual_track_kml,
                                 dir / "track_residual.kml",
                                 "Track coloured by residual for Google Earth");
        }
        // Needs samples only, so it is drawn even when both tracks were skipped. Its picture is
        // the first one added and so leads the page.
        if (Status s = write_field_over_time(dir / "field_over_time.png", survey.samples); !s) {
            return std::unexpected(s.error());
        }
        push_output_artifact(state.artifacts, Product::field_over_time, dir / "field_over_time.png",
                             "Field, residual and analytic signal over time");
        state.pictures.emplace_back("Field, residual and analytic signal over time",
                                    "field_over_time.png");
    }
    // Without lines there is nothing to grid or profile, and the picture and profile lists simply
    // stay shorter.
    if (!survey.lines.empty()) {
        if (Status s = write_line_products(survey, display_name, dir, state); !s) {
            return std::unexpected(s.error());
        }
    }
    // Puts the patch pictures behind those of the whole survey. This has to happen before the page
    // is built, since the page reads only `pictures`.
    state.pictures.insert(state.pictures.end(), state.patch_pictures.begin(),
                          state.patch_pictures.end());

    // All four pick tables are written even when they have no picks. The last argument is false
    // for the two lines-only tables and true for the two that also hold off-line stretches.
    if (Status s = write_pick_table(dir / "picks.csv", survey, survey.anomalies, false); !s) {
        return std::unexpected(s.error());
    }
    push_output_artifact(state.artifacts, Product::picks, dir / "picks.csv",
                         label + ": " + uint_text(survey.anomalies.size()) + " picks");
    if (Status s =
            write_line_pick_table(dir / "picks_by_line.csv", survey, survey.line_picks, false);
        !s) {
        return std::unexpected(s.error());
    }
    push_output_artifact(state.artifacts, Product::picks_by_line, dir / "picks_by_line.csv",
                         label + ": each line's own pick, " + uint_text(survey.line_picks.size()) +
                             " rows");
    // anomalies_all is a list of its own, not an extension of anomalies, so the details quote both
    // counts to keep a reader from mixing up the two files.
    if (Status s = write_pick_table(dir / "picks_all.csv", survey, survey.anomalies_all, true);
        !s) {
        return std::unexpected(s.error());
    }
    push_output_artifact(state.artifacts, Product::picks_all, dir / "picks_all.csv",
                         label + ": " + uint_text(survey.anomalies_all.size()) +
                             " picks on lines and off-line stretches (turns, curves: lower "
                             "confidence); picks.csv stays the lines-only list (" +
                             uint_text(survey.anomalies.size()) + " picks)");
    if (Status s = write_line_pick_table(dir / "picks_all_by_line.csv", survey,
                                         survey.line_picks_all, true);
        !s) {
        return std::unexpected(s.error());
    }
    push_output_artifact(state.artifacts, Product::picks_all_by_line, dir / "picks_all_by_line.csv",
                         label + ": each stretch's own pick, lines and off-line, " +
                             uint_text(survey.line_picks_all.size()) + " rows");

    // Built once and used twice, for the JSON file and for the data block on the page, so the two
    // cannot differ.
    const nlohmann::json summary = build_mag_summary(input_path, log, survey);
    if (Status s = write_file_atomic(dir / "mag_summary.json", render_summary_json(summary)); !s) {
        return std::unexpected(s.error());
    }
    push_output_artifact(state.artifacts, Product::mag_summary, dir / "mag_summary.json",
                         uint_text(survey.quality.rows_read) + " rows, " +
                             uint_text(survey.samples.size()) + " kept, " +
                             uint_text(survey.lines.size()) + " lines, " +
                             uint_text(survey.anomalies.size()) + " picks; " + state.map_text);
    // Comes after the other products because it links the pictures and profiles they registered; a
    // picture added after this point would be missing from the page.
    if (Status s = write_mag_summary_html(dir / "mag_report.html", folder_name, log, survey,
                                          summary, state.pictures, state.profiles);
        !s) {
        return std::unexpected(s.error());
    }
    push_output_artifact(state.artifacts, Product::mag_report, dir / "mag_report.html",
                         "Self-contained summary page (open with the images beside it)");
    // A member of a local is not moved by a plain return, so without std::move the whole list
    // would be copied into the result.
    return std::move(state.artifacts);
}

// The folder is created before the readings are processed, so an output location that cannot be
// used is reported before the longer work starts. Should a later write fail, the new folder stays
// behind.
Result<ProductRun> run_mag_survey(const std::filesystem::path& input_path, const MagLog& log,
                                  const MagOptions& options,
                                  const std::optional<std::string>& output_dir) {
    const std::string folder_name = mag_folder_name(input_path);
    std::filesystem::path base;
    if (output_dir) {
        base = *output_dir;
    } else {
        // Without a chosen folder the results go beside the input file.
        base = input_path.parent_path();
    }
    // A bare file name such as line7.csv has an empty parent path, and the given folder may be an
    // empty string too; both then mean the current directory.
    if (base.empty()) {
        base = ".";
    }
    // A folder of its own, created exclusively, so two runs never share one.
    auto created = create_unique_output_dir(base, folder_name);
    if (!created) {
        // The failure holds an error together with the path it concerns. with_create_context works
        // on a result, so the error is wrapped in one to add that path and then taken out again.
        Result<void> failure = std::unexpected(created.error().error);
        return std::unexpected(
            with_create_context(std::move(failure), created.error().path).error());
    }
    const MagSurvey survey = process_mag_survey(log.readings, options, log.column_names);
    Result<std::vector<OutputArtifact>> artifacts =
        write_mag_survey_outputs(input_path, log, survey, *created);
    if (!artifacts) {
        return std::unexpected(artifacts.error());
    }
    // Reports the folder that was really created, which need not be named exactly like the input
    // file.
    return ProductRun{path_display_text(*created), std::move(*artifacts)};
}

} // namespace kestrune
