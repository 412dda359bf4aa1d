/*
 * Turns one processing request into a PipelineResult or an error text ready for the user. The
 * input name and the output folder are settled first, then the kind of input picks one of five
 * branches. Each branch opens its input, hands it to the writer for that kind and wraps what comes
 * back. The multibeam, magnetometer and NMEA branches also list requested products their family
 * cannot make, while the demo and sonar branches share run_output_pipeline. Reader notes are
 * attached last, once the result exists.
 */
#include "app/app_api/run_pipeline.hpp"

#include "app/app_api/input_kind.hpp"
#include "app/recording_cache.hpp"
#include "mag/mag_survey/survey_run.hpp"
#include "model/input_notes.hpp"
#include "multibeam/multibeam_products.hpp"
#include "nav/nmea_values.hpp"
#include "nmea_products/nmea_products.hpp"
#include "pipeline/host_profile.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/product_families.hpp"
#include "platform/home_folder.hpp"
#include "readers/format_dispatcher.hpp"
#include "readers/mag_csv/export.hpp"

#include <filesystem>
#include <span>
#include <string>

namespace kestrune {
namespace {

constexpr std::string_view kPipelineFailed = "Pipeline failed: ";
constexpr std::string_view kDemoFileName = "DemoSurvey.RSD";

// A null sink means nobody is listening, so the branches can report without testing the pointer
// themselves.
void report(ProgressSink* progress, std::string_view text, std::uint8_t percent) {
    if (progress != nullptr) {
        progress->report(text, percent);
    }
}

// Marks a failure that came after the input was opened; the branches word their opening errors
// separately.
std::unexpected<Error> pipeline_failed(const Error& error) {
    return fail(std::string(kPipelineFailed) + error.full_text());
}

// The reader's notes about the input go with the result.
PipelineResult with_input_notes(PipelineResult result, std::span<const std::string> notes) {
    // Assigned, not appended: it replaces any notes already in the result, so a step that adds
    // notes of its own must come after this one.
    result.notes = input_notes_for_user(notes);
    return result;
}

// The multibeam, magnetometer and NMEA branches answer PipelineResult{.outputs = ...}: no
// stitch layout, no layout confirmation, no video.

// The family's products, then a line for each product asked for that the family cannot make.
ProductRun with_unmade(ProductRun run, ProductFamily family, const PipelineOptions& options) {
    std::vector<OutputArtifact> unmade = products_beyond_family(family, options);
    run.artifacts.insert(run.artifacts.end(), std::make_move_iterator(unmade.begin()),
                         std::make_move_iterator(unmade.end()));
    return run;
}

// A read error goes out with the reader's own text; only the gridding and writing stage gets the
// pipeline prefix.
Result<PipelineResult> run_multibeam_request(const std::filesystem::path& path,
                                             const PipelineOptions& options,
                                             ProgressSink* progress) {
    report(progress, "Reading multibeam soundings...", 20);
    Result<MultibeamSurvey> survey = read_multibeam_input(path);
    if (!survey) {
        return fail(std::move(survey.error()));
    }
    report(progress, "Gridding bathymetry...", 60);
    // The writer gets options narrowed to multibeam, but with_unmade below needs the full set, or
    // it could not tell which other products were asked for.
    Result<ProductRun> written = write_multibeam_outputs(path, *survey, multibeam_options(options));
    if (!written) {
        return pipeline_failed(written.error());
    }
    return pipeline_result_from(
        with_unmade(std::move(*written), ProductFamily::multibeam, options));
}

// The log stays in scope to the end because its notes are read after the survey has been written.
// Unlike the multibeam and NMEA branches, this one puts its own prefix on a read error.
Result<PipelineResult> run_magnetometer_request(const std::filesystem::path& path,
                                                const PipelineOptions& options,
                                                ProgressSink* progress) {
    report(progress, "Reading magnetometer export...", 20);
    Result<MagLog> log = read_mag_export(path);
    if (!log) {
        return fail("Magnetometer read failed: " + log.error().full_text());
    }
    report(progress, "Cleaning, levelling and mapping...", 60);
    Result<ProductRun> written = run_mag_survey(path, *log, options.mag, options.output_dir);
    if (!written) {
        return pipeline_failed(written.error());
    }
    return with_input_notes(pipeline_result_from(with_unmade(std::move(*written),
                                                             ProductFamily::magnetometer, options)),
                            log->notes);
}

// The decoder is used twice: process_nmea_log writes the products from it, and feed_padding_note
// then asks it for a possible extra note.
Result<PipelineResult> run_nmea_request(const std::filesystem::path& path,
                                        const PipelineOptions& options, ProgressSink* progress) {
    report(progress, "Reading NMEA log...", 20);
    Result<FeedDecoder> decoder = read_nmea_log_input(path);
    if (!decoder) {
        return fail(std::move(decoder.error()));
    }
    report(progress, "Writing track, series and profiles...", 60);
    Result<ProductRun> written = process_nmea_log(path, *decoder, nmea_log_options(options));
    if (!written) {
        return pipeline_failed(written.error());
    }
    PipelineResult result =
        pipeline_result_from(with_unmade(std::move(*written), ProductFamily::nmea_log, options));
    // Appended, so notes that pipeline_result_from may have set are kept; without a padding note
    // the list stays as it is.
    if (std::optional<std::string> note = feed_padding_note(*decoder)) {
        result.notes.push_back(std::move(*note));
    }
    return result;
}

Result<PipelineResult> run_demo_request(std::string_view name, const PipelineOptions& options,
                                        ProgressSink* progress) {
    // A blank folder passes with_output_folder_resolved untouched, so the demo has to refuse it
    // here. This comes before the recording is opened, so a missing folder costs no work.
    if (!options.output_dir || trim_white_space(*options.output_dir).empty()) {
        return fail("Choose an output folder for the demo survey.");
    }
    Result<SharedRecording> recording = open_recording_cached(name);
    if (!recording) {
        return fail(std::move(recording.error()));
    }
    // The pipeline gets the fixed demo file name, not the name asked for, so every demo name runs
    // under the same one.
    Result<PipelineOutputs> outputs =
        run_output_pipeline(kDemoFileName, (*recording)->raw, options, progress);
    if (!outputs) {
        return pipeline_failed(outputs.error());
    }
    return with_input_notes(pipeline_result_from(std::move(*outputs)), (*recording)->raw.notes);
}

Result<PipelineResult> run_sonar_request(std::string_view name, const std::filesystem::path& path,
                                         const PipelineOptions& options, ProgressSink* progress) {
    // Parsed afresh, not through the recording cache: a run holds its own copy only while it
    // lasts.
    const OpenedSonarLog opened = open_sonar_log(path);
    // open_sonar_log returns a plain value, not a Result, so an empty ping list is the sign of
    // failure here. The whole opened value goes into the message.
    if (opened.log.pings.empty()) {
        return fail(no_pings_message(name, opened));
    }
    Result<PipelineOutputs> outputs = run_output_pipeline(name, opened.log, options, progress);
    if (!outputs) {
        return pipeline_failed(outputs.error());
    }
    return with_input_notes(pipeline_result_from(std::move(*outputs)), opened.log.notes);
}

// The output folder as the user typed it: "~" and "~/..." are the home folder, as in a shell;
// any other folder must be a full path, since a relative one would land in whatever folder the
// program was started from. No folder (or a blank one) is left to each kind of run.
Result<PipelineOptions> with_output_folder_resolved(const PipelineOptions& options) {
    // Trimming only decides whether the text is blank; the folder itself is used as typed. "   "
    // counts as no folder, while " /data" keeps its space and is refused below as not a full path.
    if (!options.output_dir || trim_white_space(*options.output_dir).empty()) {
        return options;
    }
    const std::string& text = *options.output_dir;
    // Only the user's own home is expanded. "~bob/out" does not match, reaches the full-path test
    // and is refused.
    if (text == "~" || text.starts_with("~/")) {
        const std::optional<std::filesystem::path> home = platform::home_folder();
        if (!home) {
            return fail("Output folder " + text +
                        " starts with ~, but the home folder is not known.");
        }
        PipelineOptions resolved = options;
        // Skips every slash after the tilde: "~//a/b" gives rest = 3 and joins "a/b" to the home
        // folder, while "~" and "~/" give npos and mean the home folder itself. The slashes must
        // go, because joining a path that starts with "/" would replace the home folder instead of
        // extending it.
        const std::size_t rest = text.find_first_not_of('/', 1);
        resolved.output_dir =
            rest == std::string::npos ? home->string() : (*home / text.substr(rest)).string();
        return resolved;
    }
    if (!std::filesystem::path(text).is_absolute()) {
        return fail("Output folder " + text +
                    " is not a full path. Give a folder that starts with / (or with ~/ for your "
                    "home folder).");
    }
    return options;
}

} // namespace

// Checks run from cheap to costly: name, folder, worker pool, then the branch that reads the
// input. Demo names skip the file check, since they are served from the recording cache.
Result<PipelineResult> api_run_pipeline(std::string_view input_name,
                                        const PipelineOptions& requested, ProgressSink* progress) {
    const std::filesystem::path path{std::string(input_name)};
    // Refused before anything is read: a named pipe would block the run and a device would be
    // read without end.
    if (!is_demo_name(input_name)) {
        if (auto checked = check_named_input(input_name); !checked) {
            return fail(std::move(checked.error()));
        }
    }
    Result<PipelineOptions> resolved = with_output_folder_resolved(requested);
    if (!resolved) {
        return fail(std::move(resolved.error()));
    }
    // The branches must get these options, not `requested`, or a folder typed with "~" would reach
    // the writers unexpanded. The reference stays valid because `resolved` lives until the
    // function returns.
    const PipelineOptions& options = *resolved;
    ensure_worker_pool();
    switch (input_kind(input_name)) {
    case InputKind::multibeam:
        return run_multibeam_request(path, options, progress);
    case InputKind::magnetometer:
        return run_magnetometer_request(path, options, progress);
    case InputKind::nmea_log:
        return run_nmea_request(path, options, progress);
    case InputKind::demo:
        return run_demo_request(input_name, options, progress);
    // Sonar leaves the switch for the return below, which also takes any value without a case.
    // With no default label, a compiler that checks enum switches can point out a newly added
    // kind.
    case InputKind::sonar:
        break;
    }
    return run_sonar_request(input_name, path, options, progress);
}

} // namespace kestrune
