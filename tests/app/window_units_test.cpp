/*
 * Runs the same recordings once with imperial and once with metric units and compares the texts a
 * user would read, character by character. The test writes one multibeam file and two NMEA logs
 * into a temporary folder; window_texts then collects a preview note and the product lines of each
 * run under short names. The mosaic line comes from a sonar log built in memory. The table of
 * cases uses those same names to find each text, so a name changed in one place must change in the
 * other.
 */
#include "app/app_api/previews.hpp"
#include "app/app_api/run_pipeline.hpp"
#include "fixtures/byte_builder.hpp"
#include "fixtures/kmall_builder.hpp"
#include "fixtures/mosaic_survey_builder.hpp"
#include "fixtures/nmea_builder.hpp"
#include "fixtures/temporary_folder.hpp"
#include "pipeline/outputs/driver.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>

// Every length a product line or a preview note gives reads in the window's units: feet, and
// nautical miles for a long track, in an imperial window; metres in a metric one.
namespace kestrune {
namespace {

namespace fs = std::filesystem;

// 252 soundings from 20 to 21.1 m deep.
std::vector<std::uint8_t> kmall_survey() {
    return fixtures::kmall_deepening_survey(12);
}

// Three RMC fixes a minute apart along a meridian, `degrees` of latitude from first to last.
std::string two_fix_log(double degrees) {
    std::string text;
    const double start = 1709294400.0;
    for (int i = 0; i < 3; ++i) {
        const double t = start + 60.0 * i;
        // The fixes lie at none, half and all of `degrees`: for 0.02 the latitudes are 50.00,
        // 50.01 and 50.02. Longitude stays fixed, so the track length depends on latitude alone.
        text += fixtures::nmea_sentence("GPRMC," + fixtures::nmea_time_text(t) + ",A," +
                                        fixtures::nmea_latitude_text(50.0 + degrees * i / 2.0) +
                                        "," + fixtures::nmea_longitude_text(-4.0) + ",3.0,0.0," +
                                        fixtures::nmea_date_text(t) + ",,,A") +
                "\r\n";
    }
    return text;
}

// Gives the first line of the product as a reference into `lines`, so the vector must outlive its
// use. With no such line the test is marked as failed, but a reference to an empty static artifact
// still comes back, which lets the caller read its details and carry on with the other texts.
const OutputArtifact& line_of(const std::vector<OutputArtifact>& lines, Product product) {
    for (const OutputArtifact& line : lines) {
        if (line.product == product) {
            return line;
        }
    }
    ADD_FAILURE() << "no line for " << product_row(product).key;
    static const OutputArtifact none;
    return none;
}

// The texts a user reads in a window of the given units, by what they describe.
std::map<std::string, std::string> window_texts(const fs::path& folder, const std::string& units) {
    PipelineOptions options;
    options.unit_system = units;
    // Each unit system writes to a folder of its own, so the second set of runs does not mix with
    // the products of the first.
    options.output_dir = (folder / units).string();
    options.video = options.kml = options.kmz = options.mbtiles = false;
    options.waterfall = options.arcgis = options.web_viewer = false;
    options.report_page = false;
    options.detection_mode.clear();
    std::map<std::string, std::string> texts;

    const std::string kmall = (folder / "line.kmall").string();
    const Result<PreviewResult> preview = api_render_preview(kmall, options, true, false, 512);
    // EXPECT is used throughout this function because gtest's fatal ASSERT macros only work in
    // functions returning void. That is why each result is tested again before it is read.
    EXPECT_TRUE(preview && preview->notes.size() == 1U);
    if (preview && !preview->notes.empty()) {
        texts["preview note"] = preview->notes[0];
    }
    const Result<PipelineResult> multibeam = api_run_pipeline(kmall, options, nullptr);
    EXPECT_TRUE(multibeam);
    if (multibeam) {
        texts["bathymetry"] = line_of(multibeam->outputs.artifacts, Product::bathymetry).details;
    }
    // The file name doubles as the key of the text, and the cases look it up by that name.
    for (const char* log : {"short.nmea", "long.nmea"}) {
        const Result<PipelineResult> nmea =
            api_run_pipeline((folder / log).string(), options, nullptr);
        EXPECT_TRUE(nmea) << log << ": " << (nmea ? "" : nmea.error().full_text());
        if (nmea) {
            texts[log] = line_of(nmea->outputs.artifacts, Product::nmea_track_geojson).details;
        }
    }

    // Set only now, so that these two choices apply to the sonar log and not to the runs above.
    options.mosaic = true;
    options.stitch_layout_id = "auto";
    // The log is handed over directly; no survey.xtf is written to the folder.
    const Result<PipelineOutputs> sonar = run_output_pipeline(
        "survey.xtf", fixtures::mosaic_survey_log(fixtures::MosaicSurveySpec{}), options, nullptr);
    EXPECT_TRUE(sonar);
    if (sonar) {
        texts["mosaic"] = line_of(sonar->artifacts, Product::geographic_mosaic).details;
    }
    return texts;
}

TEST(WindowUnits, ProductLinesAndNotesInTheWindowsUnits) {
    fixtures::TemporaryFolder folder;
    // The three inputs must be in place under these names before window_texts is called, since it
    // opens them by name.
    fixtures::write_file(folder / "line.kmall", kmall_survey());
    // 111 m and 2224 m of track on a sphere of 6371 km
    fixtures::write_text_file(folder / "short.nmea", two_fix_log(0.001));
    fixtures::write_text_file(folder / "long.nmea", two_fix_log(0.02));
    struct Case {
        const char* what;
        const char* imperial;
        const char* metric;
    };
    // The imperial figures follow from the metric ones: 20 m / 0.3048 = 65.6 ft and 21.1 m gives
    // 69.2 ft. The short track of 111.2 m becomes 365 ft, while the long one, 2223.9 m / 1852 =
    // 1.20, is given in nautical miles. The comparison is exact, so it also holds the number of
    // digits: the preview note writes 20 where the product line writes 20.0.
    const Case cases[] = {
        {"preview note",
         "Multibeam: 252 soundings, depth 65.6–69.2 ft. The export colours the bathymetry by "
         "depth.",
         "Multibeam: 252 soundings, depth 20–21.1 m. The export colours the bathymetry by depth."},
        {"bathymetry", "Shaded bathymetry · 12×26 px · 3.3 ft/px · depth 65.6–69.2 ft",
         "Shaded bathymetry · 12×26 px · 1.0 m/px · depth 20.0–21.1 m"},
        {"short.nmea", "Track · 3 fixes · 365 ft", "Track · 3 fixes · 111 m"},
        {"long.nmea", "Track · 3 fixes · 1.20 nm", "Track · 3 fixes · 2224 m"},
        {"mosaic", "Geographic Mosaic (engine) · 1083x802 px · 0.46ft/px · TVG+EGN+SRC",
         "Geographic Mosaic (engine) · 1083x802 px · 0.14m/px · TVG+EGN+SRC"},
    };
    std::map<std::string, std::string> imperial = window_texts(folder.path(), "imperial");
    std::map<std::string, std::string> metric = window_texts(folder.path(), "metric");
    for (const Case& c : cases) {
        // operator[] yields an empty string for a text that was never collected, so a failed run
        // shows up here as a mismatch under its name.
        EXPECT_EQ(imperial[c.what], c.imperial) << c.what;
        EXPECT_EQ(metric[c.what], c.metric) << c.what;
    }
}

} // namespace
} // namespace kestrune
