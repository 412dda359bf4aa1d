/*
 * Runs api_run_pipeline on small inputs built in temporary folders and checks where each one is
 * routed, what progress it reports, which error comes back and what lands in the output folder.
 * Refused inputs come first, then magnetometer, multibeam and NMEA files, and last a sonar
 * recording that goes on to the output driver. Expected errors are compared as full text in most
 * places, so the wording is part of what is tested. The output folder test also changes HOME and
 * the working folder, which belong to the whole process.
 */
#include "app/app_api/run_pipeline.hpp"
#include "app_test_support.hpp"
#include "fixtures/all_products.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/dvs_builder.hpp"
#include "fixtures/kmall_builder.hpp"
#include "fixtures/mag_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "fixtures/unreadable_inputs.hpp"
#include "pipeline/outputs/driver.hpp"
#include "readers/format_dispatcher.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using fixtures::write_text_file;
using Reports = std::vector<std::pair<std::string, int>>;

// Copies by iterator range, so zero bytes inside a datagram survive and binary content can go
// through the text file helper.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Every input that ends before the output driver runs: the routing, the progress reported on
// the way and the answer's text. Each case runs once with a sink and once without one.
TEST(ApiRunPipeline, RoutingTable) {
    fixtures::TemporaryFolder folder;
    // Returns the full path as text, because the cases need it twice: as the input and inside the
    // expected message.
    const auto file = [&](const char* name, const std::string& content) {
        write_text_file(folder / name, content);
        return (folder / name).string();
    };
    // Named like a multibeam file but holding plain text: the name alone sends it to the multibeam
    // reader, whose own error is then expected.
    const std::string not_kmall = file("survey.kmall", "this text is not a multibeam file at all");
    fixtures::KmallPingSpec ping;
    ping.soundings = fixtures::kmall_swath(5, 10.0F);
    for (auto& sounding : ping.soundings) {
        sounding.detection_type = 2; // rejected: the file reads, but holds nothing to grid
    }
    // The reverse case: the name says nothing, and the datagram at the start is enough to reach
    // the multibeam reader.
    const std::string kmall_renamed =
        file("swath.bin", bytes_text(fixtures::kmall_mrz_datagram(ping)));
    const std::string mag_log = file("mag.txt", test::mag_log_with_nmea());
    // Two empty files, one with an extension that names no format and one with a sonar extension.
    // Both must give "File is empty" and report no progress.
    const std::string empty_unknown = file("empty.xyz", "");
    const std::string empty_lowrance = file("log.sl2", "");
    fs::create_directories(folder / "recording");
    const std::string a_folder = (folder / "recording").string();
    const std::string missing = (folder / "missing.rsd").string();

    // The folder is named but not created, and the check at the end of the test relies on that.
    PipelineOptions with_folder;
    with_folder.output_dir = (folder / "out").string();

    // The reports are the exact list in order. An empty list means the input was refused before a
    // reader announced itself.
    struct Case {
        std::string input;
        PipelineOptions options;
        std::string error;
        Reports reports;
    };
    const auto options_with_dir = [](std::optional<std::string> dir) {
        PipelineOptions options;
        options.output_dir = std::move(dir);
        return options;
    };
    const std::string choose = "Choose an output folder for the demo survey.";
    const std::vector<Case> cases = {
        {"demo:Survey", with_folder, "File not found: demo:Survey", {}},
        {" demo:survey", with_folder, "File not found:  demo:survey", {}},
        {"demo:survey ", with_folder, "File not found: demo:survey ", {}},
        {"demo:survey", options_with_dir(std::nullopt), choose, {}},
        {"demo:survey", options_with_dir(""), choose, {}},
        {"demo:survey-downscan", options_with_dir(" \t\u3000\n"), choose, {}},
        {missing, with_folder, "File not found: " + missing, {}},
        {not_kmall,
         with_folder,
         "Multibeam read failed: not a KMALL file (no '#...' datagram at the start)",
         {{"Reading multibeam soundings...", 20}}},
        {kmall_renamed,
         with_folder,
         "Multibeam read failed: no soundings found (no readable #MRZ datagrams)",
         {{"Reading multibeam soundings...", 20}}},
        {mag_log,
         with_folder,
         "Magnetometer read failed: no magnetometer readings: no reading header found",
         {{"Reading magnetometer export...", 20}}},
        {empty_unknown, with_folder, "Cannot read " + empty_unknown + ": File is empty", {}},
        {empty_lowrance, with_folder, "Cannot read " + empty_lowrance + ": File is empty", {}},
        {a_folder, with_folder, "Cannot read " + a_folder + ": Is a directory (os error 21)", {}},
    };
    for (const Case& c : cases) {
        // A fresh sink for each case, or reports from earlier rows would pile up in the
        // comparison.
        test::RecordingSink sink;
        const Result<PipelineResult> with_sink = api_run_pipeline(c.input, c.options, &sink);
        ASSERT_FALSE(with_sink) << c.input;
        EXPECT_EQ(with_sink.error().full_text(), c.error) << c.input;
        // full_text() and message() agree only if the error carries no further causes, so this
        // checks that they were folded into one message.
        EXPECT_EQ(with_sink.error().message(), c.error) << "one message, as the page shows it";
        EXPECT_EQ(sink.reports, c.reports) << c.input;

        // Progress is optional: a null sink must be accepted and must not change the error.
        const Result<PipelineResult> without_sink = api_run_pipeline(c.input, c.options, nullptr);
        ASSERT_FALSE(without_sink) << c.input;
        EXPECT_EQ(without_sink.error(), with_sink.error()) << c.input;
    }
    EXPECT_FALSE(fs::exists(folder / "out")) << "nothing was written for any of them";
}

// What is not a regular file with content is refused at once with its own cause: a named pipe
// would block the run, /dev/zero would be read without end, and a symlink loop is there, only
// unreadable ("File not found" would send the user looking for a missing file).
TEST(ApiRunPipeline, RefusesInputsThatAreNotRegularFiles) {
    fixtures::TemporaryFolder folder;
    PipelineOptions options;
    options.output_dir = (folder / "out").string();
    for (const fixtures::UnreadableInput& input : fixtures::make_unreadable_inputs(folder)) {
        const Result<PipelineResult> run = api_run_pipeline(input.path, options, nullptr);
        ASSERT_FALSE(run) << input.path;
        // The same form as for empty files and folders in the table above: the path as given, then
        // the cause.
        EXPECT_EQ(run.error().full_text(), "Cannot read " + input.path + ": " + input.cause);
    }
    EXPECT_FALSE(fs::exists(folder / "out"));
}

// A magnetometer export runs the survey: products in a folder named after the input, the two
// progress steps, and a write failure under "Pipeline failed: ".
TEST(ApiRunPipeline, MagnetometerExportRunsTheSurvey) {
    fixtures::TemporaryFolder folder;
    const fs::path input = folder / "survey.txt";
    write_text_file(input, fixtures::mag_log_text(fixtures::mag_line_rows(40)));
    PipelineOptions options;
    options.output_dir = (folder / "runs").string();
    test::RecordingSink sink;
    const Result<PipelineResult> run = api_run_pipeline(input.string(), options, &sink);
    ASSERT_TRUE(run) << run.error().full_text();
    // The run folder is the chosen folder plus the input's name without its extension, so
    // survey.txt gives runs/survey.
    EXPECT_EQ(run->outputs.output_dir, (folder / "runs" / "survey").string());
    EXPECT_EQ(sink.reports, (Reports{{"Reading magnetometer export...", 20},
                                     {"Cleaning, levelling and mapping...", 60}}));
    // Stops here if the list is empty, since front() below needs an element.
    ASSERT_FALSE(run->outputs.artifacts.empty());
    EXPECT_EQ(run->outputs.artifacts.front().kind, "mag_cleaned_csv");
    // The survey's own lines end with its report page; the default options' sonar products
    // follow, each skipped.
    const auto report =
        std::ranges::find(run->outputs.artifacts, Product::mag_report, &OutputArtifact::product);
    ASSERT_NE(report, run->outputs.artifacts.end());
    EXPECT_EQ(report->kind, "report");
    // std::next is valid because report was just checked against the end. The lines after it may
    // have any reason, but their status must be skipped.
    EXPECT_TRUE(
        std::all_of(std::next(report), run->outputs.artifacts.cend(),
                    [](const OutputArtifact& a) { return a.status == ArtifactStatus::skipped; }));
    EXPECT_FALSE(run->layout_confirmation_required);

    // A regular file stands where a parent folder is needed, so creating occupied/runs must fail
    // even though the input itself reads well.
    write_text_file(folder / "occupied", "a file where the output folder should go");
    options.output_dir = (folder / "occupied" / "runs").string();
    const Result<PipelineResult> blocked = api_run_pipeline(input.string(), options, nullptr);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().full_text().starts_with("Pipeline failed: create "))
        << blocked.error().full_text();
}

// Every box ticked on an input that is not a sonar recording: the family's own products, then
// one line for each ticked product it cannot make, naming no file, with the reason. A box left
// unticked leaves no line.
TEST(ApiRunPipeline, TickedProductsAnInputCannotMakeAreSkippedWithTheReason) {
    fixtures::TemporaryFolder folder;
    std::vector<std::uint8_t> kmall;
    // Twelve pings of 21 soundings, each moved 2e-5 degrees north of the last, about 2.2 m, so the
    // swaths cover an area instead of lying on one line. The datagrams are simply appended to make
    // the file.
    for (int i = 0; i < 12; ++i) {
        fixtures::KmallPingSpec ping;
        ping.latitude = 59.0 + 2e-5 * i;
        ping.soundings = fixtures::kmall_swath(21, 20.0F);
        const auto datagram = fixtures::kmall_mrz_datagram(ping);
        kmall.insert(kmall.end(), datagram.begin(), datagram.end());
    }
    fixtures::write_file(folder / "swath.kmall", kmall);
    fixtures::MixedLogSpec log;
    log.seconds = 30;
    write_text_file(folder / "harbour.nmea", fixtures::mixed_log_text(log));
    write_text_file(folder / "mag.txt", fixtures::mag_log_text(fixtures::mag_line_rows(40)));

    using P = Product;
    // Products that all three inputs below must skip. The order counts, because the collected keys
    // are compared as a list.
    const std::vector<P> sonar_only = {P::waterfall, P::geographic_mosaic, P::pass_alignment,
                                       P::mbtiles};
    // Puts the input's own skipped products after the shared ones, in the order the answer is
    // expected to list them.
    const auto with = [&](std::vector<P> tail) {
        std::vector<P> keys = sonar_only;
        keys.insert(keys.end(), tail.begin(), tail.end());
        return keys;
    };
    // A product absent from a row is one that input is not expected to skip: the multibeam row has
    // no track_kmz or viewer, and the magnetometer row has no survey_report.
    const struct {
        const char* input;
        std::vector<P> skipped;
        const char* reason_end;
    } cases[] = {
        {"swath.kmall", with({P::vireon, P::arcgis, P::video, P::detections, P::survey_report}),
         "; this is a multibeam survey"},
        {"harbour.nmea",
         with({P::track_kmz, P::vireon, P::arcgis, P::viewer, P::video, P::detections,
               P::survey_report}),
         "; this is an NMEA log"},
        {"mag.txt", with({P::track_kmz, P::vireon, P::arcgis, P::viewer, P::video, P::detections}),
         "; this is a magnetometer survey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        PipelineOptions options = fixtures::all_products((folder / "runs").string(), "plain");
        // pass_alignment is in the shared list, so its box must be ticked for the line to appear.
        options.align_passes = true;
        const Result<PipelineResult> run =
            api_run_pipeline((folder / c.input).string(), options, nullptr);
        ASSERT_TRUE(run) << run.error().full_text();
        std::vector<P> skipped;
        for (const OutputArtifact& a : run->outputs.artifacts) {
            // An empty path marks a product the input cannot make. Lines with a path belong to the
            // input's own products and must come first, so one that follows a pathless line fails.
            // Their file must exist exactly when the status is written.
            if (!a.path.empty()) {
                EXPECT_TRUE(skipped.empty()) << "the family's own lines come first: " << a.path;
                EXPECT_EQ(fs::exists(a.path), a.status == ArtifactStatus::written) << a.path;
                continue;
            }
            ASSERT_EQ(a.status, ArtifactStatus::skipped) << a.details;
            skipped.push_back(a.product);
            // A skipped line still carries the kind listed for its product, so it can be matched
            // without reading the details.
            EXPECT_EQ(a.kind, product_row(a.product).kind);
            EXPECT_TRUE(a.details.starts_with("Skipped \u2014 ")) << a.details;
            EXPECT_TRUE(a.details.ends_with(c.reason_end)) << a.details;
        }
        // Comparing the whole list also catches a product that is missing, repeated or out of
        // order.
        EXPECT_EQ(skipped, c.skipped);

        // Nothing ticked that the input cannot make: no such line.
        options.waterfall = options.mosaic = options.align_passes = options.mbtiles = false;
        options.kmz = options.vireon = options.arcgis = options.web_viewer = false;
        options.video = options.report_page = false;
        // Detections are switched by a mode word, not a flag, so "off" is what unticks them.
        options.detection_mode = "off";
        const Result<PipelineResult> plain =
            api_run_pipeline((folder / c.input).string(), options, nullptr);
        ASSERT_TRUE(plain) << plain.error().full_text();
        // Looks at pathless lines alone; a line of the input's own that was skipped but names a
        // path does not count.
        EXPECT_TRUE(std::ranges::none_of(plain->outputs.artifacts, [](const OutputArtifact& a) {
            return a.status == ArtifactStatus::skipped && a.path.empty();
        }));
    }
}

// The output folder as typed: "~" is the home folder, as in a shell, and a relative folder is
// refused before anything is read or made, since it would land in the program's start folder.
TEST(ApiRunPipeline, OutputFolderIsFullOrFromHome) {
    fixtures::TemporaryFolder folder;
    const fs::path home = folder / "home";
    fs::create_directories(home);
    // The "~" rows need HOME inside the temporary folder, so that their products do not land in
    // the real home folder. The last argument, 1, replaces a value already set.
    ASSERT_EQ(setenv("HOME", home.c_str(), 1), 0);
    const fs::path input = folder / "survey.txt";
    write_text_file(input, fixtures::mag_log_text(fixtures::mag_line_rows(40)));

    struct Case {
        std::string typed;
        fs::path run_folder;
    };
    // "~//deep/er/" guards the join: appending "/deep/er/" to a std::filesystem path would replace
    // the home folder, because an absolute right-hand side wins. The expected result stays under
    // home.
    for (const Case& c : {Case{"~/surveys", home / "surveys" / "survey"},
                          Case{"~", home / "survey"}, Case{"~//deep/er/", home / "deep/er/survey"},
                          Case{(folder / "full").string(), folder / "full" / "survey"}}) {
        PipelineOptions options;
        options.output_dir = c.typed;
        const Result<PipelineResult> run = api_run_pipeline(input.string(), options, nullptr);
        ASSERT_TRUE(run) << c.typed << ": " << run.error().full_text();
        // Compared as paths, so a doubled separator in the text makes no difference.
        EXPECT_EQ(fs::path(run->outputs.output_dir), c.run_folder) << c.typed;
        EXPECT_TRUE(fs::is_directory(c.run_folder)) << c.typed;
    }

    const fs::path started_in = fs::current_path();
    // Moves into the temporary folder, so a relative folder made by mistake would appear where the
    // checks below look for it.
    fs::current_path(folder.path());
    // "~" stands for home when it is alone or followed by a slash. "~user/out" and "~~" are
    // therefore ordinary relative names and refused like the others.
    for (const char* typed : {"rel-out", "relative/out", "./here", "~user/out", "~~"}) {
        PipelineOptions options;
        options.output_dir = typed;
        test::RecordingSink sink;
        const Result<PipelineResult> run = api_run_pipeline(input.string(), options, &sink);
        ASSERT_FALSE(run) << typed;
        EXPECT_EQ(run.error().full_text(),
                  std::string("Output folder ") + typed +
                      " is not a full path. Give a folder that starts with / (or with ~/ for your "
                      "home folder).");
        EXPECT_TRUE(sink.reports.empty()) << "refused before the run starts";
    }
    // Moves back before the temporary folder is removed at the end of the test. The checks that
    // follow use paths built from folder and do not depend on the working folder.
    fs::current_path(started_in);
    // The first part of each typed path, which would have been created first: "relative/out" would
    // leave "relative".
    for (const char* made : {"rel-out", "relative", "here", "~user", "~~"}) {
        EXPECT_FALSE(fs::exists(folder / made)) << made;
    }
}

// A sonar recording is parsed afresh and handed to the output driver; the driver's failure
// comes back under "Pipeline failed: " with every cause.
TEST(ApiRunPipeline, SonarRecordingRunsTheDriver) {
    fixtures::TemporaryFolder folder;
    std::vector<fixtures::DvsRecordSpec> records(6);
    for (auto& r : records) {
        r.port = fixtures::dvs_echo(64, 20);
        r.starboard = fixtures::dvs_echo(64, 22);
    }
    const std::string recording = (folder / "line7.dvs").string();
    fixtures::write_file(recording, fixtures::encode_dvs(fixtures::DvsHeaderSpec{}, records));

    PipelineOptions options;
    // Switches these products off so the driver runs through with nothing to write.
    options.video = options.kml = options.kmz = options.mbtiles = options.mosaic = false;
    options.waterfall = options.arcgis = options.web_viewer = false;
    options.output_dir = (folder / "runs").string();
    test::RecordingSink sink;
    const Result<PipelineResult> run = api_run_pipeline(recording, options, &sink);
    ASSERT_TRUE(run) << run.error().full_text();
    // Nothing was written, so no folder is left.
    EXPECT_EQ(run->outputs.output_dir, "");
    // The chosen folder itself remains, but without a run folder in it. is_empty throws if the
    // path does not exist, so this also shows that runs was made.
    EXPECT_TRUE(fs::is_empty(folder / "runs"));
    EXPECT_FALSE(run->layout_confirmation_required);
    EXPECT_FALSE(run->video_rendering);
    // The answer repeats the driver's layout at its top level, and the two must agree.
    EXPECT_EQ(run->stitch_layout, run->outputs.stitch_layout);
    // No product step ran and the request adds nothing: only the run's end.
    EXPECT_EQ(sink.reports, (Reports{{"Complete", 100}}));

    write_text_file(folder / "occupied", "a file where the output folder should go");
    options.output_dir = (folder / "occupied" / "runs").string();
    // Calls the driver directly with the same recording and options to get the failure to expect,
    // so the system's wording need not be written into the test.
    const Result<PipelineOutputs> direct =
        run_output_pipeline(recording, open_sonar_log(recording).log, options, nullptr);
    ASSERT_FALSE(direct);
    // With a single cause the comparison below could not show that the whole chain is kept.
    ASSERT_GE(direct.error().chain().size(), 2U);
    const Result<PipelineResult> failed = api_run_pipeline(recording, options, nullptr);
    ASSERT_FALSE(failed);
    // message() is compared with the driver's full text: the chain arrives joined into one message
    // behind the prefix.
    EXPECT_EQ(failed.error().message(), "Pipeline failed: " + direct.error().full_text());
}

} // namespace
} // namespace kestrune
