/*
 * Runs the KML and KMZ products on one synthetic survey and checks the files, the artifact lines
 * and the progress texts. Two tests go through run_output_pipeline as a user's run would; the
 * others call the steps directly on a StepFixture, which lets them block a path or change the
 * layout first. The KMZ is built from the run's own KML, so write_kmz_step writes that file itself
 * when no earlier step has done so. Reading the archive back with libzip shows what went into it.
 */
#include "export/kml.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "model/file_io.hpp"
#include "pipeline/outputs/driver.hpp"
#include "pipeline/outputs/product_steps.hpp"
#include "pipeline/run_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <zip.h>

namespace kestrune {
namespace {

using test::no_products;
using test::RecordingSink;
using test::TempFolder;
namespace fs = std::filesystem;
using Reports = std::vector<std::pair<std::string, int>>;

// Built on the first call and shared by the tests, which must not depend on changing it. The 120
// positions with two channels give the 240 depth placemarks expected below.
const SonarLog& survey() {
    static const SonarLog log = [] {
        fixtures::MosaicSurveySpec spec;
        spec.positions = 120;
        return fixtures::mosaic_survey_log(spec);
    }();
    return log;
}

// Member names of a ZIP archive in archive order.
std::vector<std::string> archive_names(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    std::vector<std::string> names;
    if (archive == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return names;
    }
    // libzip counts entries in a signed type but takes an unsigned index, hence the cast. The
    // names belong to the archive, so they are copied into strings before it is closed.
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        names.emplace_back(zip_get_name(archive, static_cast<zip_uint64_t>(i), 0));
    }
    // Closes without writing anything back, which suits an archive opened for reading.
    zip_discard(archive);
    return names;
}

// Gives an empty string when the archive or its doc.kml cannot be opened, without recording a
// failure. A search that expects to find nothing would pass on that, so callers also look for text
// that must be there.
std::string doc_kml_of(const fs::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        return {};
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    std::string text;
    if (zip_stat(archive, "doc.kml", 0, &stat) == 0) {
        // The size in the entry's record is the unpacked one, so the buffer holds the whole
        // document.
        text.resize(stat.size);
        zip_file_t* file = zip_fopen(archive, "doc.kml", 0);
        if (file != nullptr) {
            zip_fread(file, text.data(), text.size());
            zip_fclose(file);
        }
    }
    zip_discard(archive);
    return text;
}

TEST(KmlSteps, RunWritesTheKmlThenTheKmzFromIt) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.kml = options.kmz = true;
    options.segments = false; // no pass layers
    options.stitch_layout_id = "auto";
    RecordingSink sink;
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("line.jsf", survey(), options, &sink);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    // The KML text has to precede the KMZ text, since the second product is made from the first.
    EXPECT_EQ(test::rising_report_texts(sink.reports),
              (std::vector<std::string>{"Building Geographic Mosaic...", "Generating KML...",
                                        "Generating KMZ Map...", "Complete"}));
    const fs::path folder = outputs->output_dir;
    const std::vector<OutputArtifact> expected = {
        written_product(Product::track_kml, (folder / "track.kml").string(),
                        "Trackline + 240 depth placemarks \u00b7 styled \u00b7 LookAt camera"),
        written_product(Product::track_kmz, (folder / "track.kmz").string(),
                        "Google Earth KMZ \u00b7 seamless tiled mosaic (Region LOD) + trackline")};
    EXPECT_EQ(outputs->artifacts, expected);
    const std::vector<std::string> names = archive_names(folder / "track.kmz");
    // Guards the two index accesses below; an archive without mosaic tiles would hold doc.kml
    // alone.
    ASSERT_GE(names.size(), 2U);
    EXPECT_EQ(names[0], "doc.kml");
    EXPECT_TRUE(names[1].starts_with("mosaic/L0_")) << names[1];
    EXPECT_NE(doc_kml_of(folder / "track.kmz").find("<name>line \u00b7 Kestrune</name>"),
              std::string::npos);
}

// A KMZ requested without the KML still leaves track.kml in the folder, but the user did not ask
// for it, so the artifacts name the KMZ alone.
TEST(KmlSteps, KmzAloneWritesItsKmlWithoutALine) {
    TempFolder temp;
    PipelineOptions options = no_products(temp.path());
    options.kmz = true;
    options.stitch_layout_id = "auto";
    const Result<PipelineOutputs> outputs =
        run_output_pipeline("line.jsf", survey(), options, nullptr);
    ASSERT_TRUE(outputs) << outputs.error().full_text();
    ASSERT_EQ(outputs->artifacts.size(), 1U);
    EXPECT_EQ(outputs->artifacts[0].kind, "kmz");
    EXPECT_TRUE(outputs->artifacts[0].details.starts_with("Google Earth KMZ"))
        << outputs->artifacts[0].details;
    EXPECT_TRUE(fs::is_regular_file(fs::path(outputs->output_dir) / "track.kml"));
}

// A run's state on a folder of the test's own, before any product.
struct StepFixture {
    explicit StepFixture(PipelineOptions options)
        : run(prepare_run("line.jsf", survey(), options)), state(run, temp.path(), nullptr) {}
    // The folder in these options is a placeholder for preparing the run; the steps write to
    // temp.path(), which is handed to the state.
    StepFixture() : StepFixture(no_products(fs::temp_directory_path())) {}

    fs::path kml() const { return temp.path() / "track.kml"; }
    fs::path kmz() const { return temp.path() / "track.kmz"; }

    // Members are built in this order whatever the initialiser list says: the state needs both the
    // folder and the prepared run, so it must stay last. Destruction runs the other way, with the
    // folder going last.
    TempFolder temp;
    PreparedRun run;
    RunState state;
};

TEST(KmlSteps, FailedKmlIsTriedAgainThenTheKmzIsSkipped) {
    StepFixture fixture;
    // Gives the KMZ something to overlay. Without a pair or a mosaic it would be skipped for that
    // reason and the failed KML would not show.
    fixture.state.layout.pair = {0U, 1U};
    fs::create_directory(fixture.kml()); // nothing can be written there
    write_track_kml_step(fixture.state);
    write_kmz_step(fixture.state);
    // The KMZ step tries the KML again and fails again, yet adds no second KML line: one failed
    // line and one skipped line remain.
    ASSERT_EQ(fixture.state.artifacts.size(), 2U);
    const OutputArtifact& kml = fixture.state.artifacts[0];
    EXPECT_EQ(kml.kind, "kml");
    EXPECT_EQ(kml.status, ArtifactStatus::failed);
    EXPECT_EQ(kml.path, fixture.kml().string());
    // The text ends in a colon and a space because the cause, which depends on the system, follows
    // and is not compared.
    EXPECT_TRUE(
        kml.details.starts_with("ERROR: Failed to write KML: " + fixture.kml().string() + ": "))
        << kml.details;
    EXPECT_EQ(fixture.state.artifacts[1],
              skipped_product(Product::track_kmz, fixture.kmz().string(),
                              "Skipped \u2014 KML prerequisite failed"));
    EXPECT_FALSE(fs::exists(fixture.kmz()));
}

// An existing track.kml does not prove that this run wrote it. The step has to replace the stale
// text, or the archive would carry a document cut off in the middle.
TEST(KmlSteps, KmzIsBuiltFromThisRunsKmlNeverAnOldFile) {
    StepFixture fixture;
    fixture.state.layout.pair = {0U, 1U};
    // Left from elsewhere and incomplete: the KMZ step writes the run's own KML first.
    ASSERT_TRUE(write_file_atomic(fixture.kml(), std::string_view("<kml><Document>stale")));
    write_kmz_step(fixture.state);
    ASSERT_EQ(fixture.state.artifacts.size(), 1U);
    // No geographic mosaic in this run: the KMZ holds strips and says so.
    EXPECT_EQ(fixture.state.artifacts[0].details,
              "Google Earth KMZ \u00b7 swath strips + trackline");
    const Result<std::string> kml = read_file_text(fixture.kml());
    ASSERT_TRUE(kml);
    // Compared with a document built afresh from the survey, so any remainder of the old file
    // would show.
    EXPECT_EQ(*kml, track_kml_document(survey(), kml_document_name(fixture.kml())).text);
    const std::string doc = doc_kml_of(fixture.kmz());
    EXPECT_NE(doc.find("xmlns:gx="), std::string::npos);
    EXPECT_NE(doc.find("Swath strips (per segment)"), std::string::npos);
    EXPECT_EQ(doc.find("stale"), std::string::npos);
}

TEST(KmlSteps, NothingToOverlayIsRecordedAsSkipped) {
    // The KML needs no side-scan data and still gets its line, at index 0; the KMZ alone is
    // skipped.
    StepFixture fixture; // no side-scan pair and no mosaic
    write_track_kml_step(fixture.state);
    write_kmz_step(fixture.state);
    ASSERT_EQ(fixture.state.artifacts.size(), 2U);
    EXPECT_EQ(fixture.state.artifacts[1],
              skipped_product(Product::track_kmz, fixture.kmz().string(),
                              "Skipped \u2014 nothing to overlay"));
    EXPECT_FALSE(fs::exists(fixture.kmz()));
}

// While the layout choice is open, this KML is an extra: success adds a line that says so, and
// failure adds nothing instead of a failed line.
TEST(KmlSteps, PendingLayoutKmlLeavesALineOnlyWhenWritten) {
    StepFixture written;
    write_pending_layout_kml_step(written.state);
    EXPECT_EQ(written.state.artifacts,
              (std::vector<OutputArtifact>{
                  written_product(Product::track_kml, written.kml().string(),
                                  "Trackline + 240 depth placemarks (layout pick pending)")}));

    StepFixture failed;
    // A folder under the file's own name makes the write fail on any system user, where taking
    // away permissions would not stop an administrator.
    fs::create_directory(failed.kml());
    write_pending_layout_kml_step(failed.state);
    EXPECT_TRUE(failed.state.artifacts.empty());
}

} // namespace
} // namespace kestrune
